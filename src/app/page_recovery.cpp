#include "app/page_recovery.h"

#include <memory>
#include <string_view>

#include "app/origin_policy.h"
#include "app/product.h"

namespace korrid::app {

namespace {

// The characters that mean something in markup, text and attribute values
// alike, and the references that stand for them there.
constexpr std::string_view kMarkup = "&<>\"'";
constexpr std::string_view kReferences[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (auto at = kMarkup.find(c); at != std::string_view::npos) out += kReferences[at];
    else out += c;
  }
  return out;
}

}  // namespace

shell::AfterWebProcessEnded PageRecovery::on_ended(const shell::WebProcessEnded& event) {
  using Action = shell::AfterWebProcessEnded::Action;
  if (event.cause == shell::WebProcessEnded::Cause::Unresponsive) {
    if (!hang_since_ || event.at - *hang_reported_ > kHangReportGap) hang_since_ = event.at;
    hang_reported_ = event.at;
    if (event.at - *hang_since_ < kHangLimit) return {.action = Action::Wait, .page = {}};
  }
  // Whatever comes next is another process.
  hang_since_.reset();
  hang_reported_.reset();
  bool quick = last_end_ && event.at - *last_end_ < kQuickRepeat;
  last_end_ = event.at;
  if (!quick || !event.address) return {.action = Action::LoadAgain, .page = {}};
  return {.action = Action::ShowPage, .page = stopped_page(*event.address)};
}

namespace {

// A page of the application's own that says what happened and offers to
// try again. No script: the page does nothing but offer the link.
std::string local_page(std::string_view heading, std::string_view text, const url::Url& address) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>)" + std::string(kDisplayName) + R"(</title>
<style>
body { font: 16px system-ui, sans-serif; color: #222; background: #f4f4f2; margin: 0;
       display: flex; align-items: center; justify-content: center; height: 100vh; }
main { max-width: 32em; text-align: center; margin-bottom: 8em; }
h1 { font-size: 1.4em; font-weight: 600; }
/* In the middle of the window, where a click is sure to find it. */
a { position: fixed; left: 50%; top: 50%; transform: translate(-50%, -50%);
    padding: .8em 2em; border-radius: 6px; background: #2a5db0; color: #fff;
    text-decoration: none; }
a:focus { outline: 3px solid #9bbcf0; }
</style></head><body><main>
<h1>)" + html_escaped(heading) + R"(</h1>
<p>)" + html_escaped(text) + R"(</p>
<a id="again" href=")" + html_escaped(address.href()) + R"(" autofocus>)" +
         std::string(kTryAgain) + R"(</a>
</main></body></html>
)";
}

}  // namespace

std::string stopped_page(const url::Url& address) {
  return local_page(kStoppedHeading, kStoppedText, address);
}

std::string unreachable_page(const url::Url& address) {
  std::string text = std::string(kDisplayName) + " could not reach " +
                     std::string(address.host_and_port()) + ". " + std::string(kUnreachableAdvice);
  return local_page(kUnreachableHeading, text, address);
}

bool shows_unreachable_page(const shell::LoadFailed& failed, const url::Url& server) {
  using Domain = shell::LoadFailed::Domain;
  // Stopped on purpose (another navigation, the page, us), stopped by the
  // engine (a download, a refused load, a type it cannot show), or failed
  // for a reason that another try cannot mend: the window keeps its page.
  if (failed.cancelled || (failed.domain != Domain::Network && failed.domain != Domain::Tls))
    return false;
  // "Try again" leads back to the address, so it must be one of the
  // server's own; a local address (about, data, blob) is nothing to reach.
  if (!failed.address || !is_allowed_url(*failed.address, server)) return false;
  std::string_view scheme = failed.address->scheme();
  return scheme != "about" && scheme != "data" && scheme != "blob";
}

shell::LoadFailedHook load_failed_hook(url::Url server) {
  return [server = std::move(server)](const shell::LoadFailed& failed) -> std::optional<std::string> {
    if (!shows_unreachable_page(failed, server)) return std::nullopt;
    return unreachable_page(*failed.address);
  };
}

shell::WebProcessHook web_process_hook() {
  auto recovery = std::make_shared<PageRecovery>();
  return [recovery](const shell::WebProcessEnded& event) { return recovery->on_ended(event); };
}

}  // namespace korrid::app
