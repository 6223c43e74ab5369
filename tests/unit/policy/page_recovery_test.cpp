#include "app/page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrid::app {
namespace {

using namespace std::chrono_literals;
using Action = shell::AfterWebProcessEnded::Action;

TEST(PageRecovery, LoadsAgainOnceThenShowsTheStoppedPageWhenItEndsAgainSoon) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // since the first
    std::vector<Action> actions;
  };
  const Case cases[] = {
      {"once", {0ms}, {Action::LoadAgain}},
      {"again at once", {0ms, 1ms}, {Action::LoadAgain, Action::ShowPage}},
      {"again just inside the time", {0ms, 29999ms}, {Action::LoadAgain, Action::ShowPage}},
      {"again just after it", {0ms, 30000ms}, {Action::LoadAgain, Action::LoadAgain}},
      // The stopped page's own process ending keeps the stopped page.
      {"three quick ends", {0ms, 1000ms, 2000ms}, {Action::LoadAgain, Action::ShowPage, Action::ShowPage}},
      // Each end is measured from the one before, not from the first.
      {"40 s, then 20 s apart", {0ms, 40000ms, 60000ms}, {Action::LoadAgain, Action::LoadAgain, Action::ShowPage}},
  };
  const auto start = std::chrono::steady_clock::time_point() + 1000h;
  const auto address = *url::parse("https://korrid.example/doc/1?x=\"<b>&y#top");
  for (const auto& c : cases) {
    PageRecovery recovery;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      auto answer = recovery.on_ended({.cause = shell::WebProcessEnded::Cause::Crashed,
                                       .at = start + c.ends[i],
                                       .address = address});
      EXPECT_EQ(answer.action, c.actions[i]) << c.name << ", end " << i;
      EXPECT_EQ(answer.page.empty(), answer.action == Action::LoadAgain) << c.name;
    }
  }
}

// A process that stopped answering is reported every few seconds while it
// does not answer; the window waits for it, up to a limit, and then treats
// it as ended.
TEST(PageRecovery, WaitsForAnUnresponsivePageUpToTheLimitThenCountsItAsEnded) {
  using Cause = shell::WebProcessEnded::Cause;
  struct Report {
    std::chrono::milliseconds at;  // since the first
    Cause cause;
    Action action;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"recovers before the limit", {{0ms, Cause::Unresponsive, Action::Wait}, {5000ms, Cause::Unresponsive, Action::Wait}}},
      {"hangs past the limit",
       {{0ms, Cause::Unresponsive, Action::Wait},
        {10000ms, Cause::Unresponsive, Action::Wait},
        {19999ms, Cause::Unresponsive, Action::Wait},
        {20000ms, Cause::Unresponsive, Action::LoadAgain}}},
      // The limit counts from the first report of one hang, not of the run.
      {"two hangs apart",
       {{0ms, Cause::Unresponsive, Action::Wait},
        {10000ms, Cause::Unresponsive, Action::Wait},
        {26000ms, Cause::Unresponsive, Action::Wait},
        {40000ms, Cause::Unresponsive, Action::Wait},
        {46000ms, Cause::Unresponsive, Action::LoadAgain}}},
      // The page loaded again hangs at once: the stopped page, as for a crash.
      {"hangs again after its reload",
       {{0ms, Cause::Unresponsive, Action::Wait},
        {10000ms, Cause::Unresponsive, Action::Wait},
        {20000ms, Cause::Unresponsive, Action::LoadAgain},
        {25000ms, Cause::Unresponsive, Action::Wait},
        {35000ms, Cause::Unresponsive, Action::Wait},
        {45000ms, Cause::Unresponsive, Action::ShowPage}}},
      {"a crash after a hang that recovered",
       {{0ms, Cause::Unresponsive, Action::Wait}, {5000ms, Cause::Crashed, Action::LoadAgain}}},
      {"a hang soon after a crash",
       {{0ms, Cause::Crashed, Action::LoadAgain},
        {1000ms, Cause::Unresponsive, Action::Wait},
        {11000ms, Cause::Unresponsive, Action::Wait},
        {21000ms, Cause::Unresponsive, Action::ShowPage}}},
  };
  const auto start = std::chrono::steady_clock::time_point() + 1000h;
  const auto address = *url::parse("https://korrid.example/doc/1");
  for (const auto& c : cases) {
    PageRecovery recovery;
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      const auto& r = c.reports[i];
      auto answer = recovery.on_ended({.cause = r.cause, .at = start + r.at, .address = address});
      EXPECT_EQ(answer.action, r.action) << c.name << ", report " << i;
      EXPECT_EQ(answer.page.empty(), answer.action != Action::ShowPage) << c.name;
    }
  }
}

TEST(StoppedPage, LinksToTheAddressWithoutLettingItIntoTheMarkup) {
  auto page = stopped_page(*url::parse("https://korrid.example/a?q=\"><script>x</script>&r='1'#f"));
  EXPECT_NE(page.find(R"(href="https://korrid.example/a?q=%22%3E%3Cscript%3Ex%3C/script%3E&amp;r=%271%27#f")"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("Try again"), std::string::npos);
}

TEST(UnreachablePage, ShowsOnlyWhenTheServerItselfCouldNotBeReached) {
  using Domain = shell::LoadFailed::Domain;
  const auto server = *url::parse("https://korrid.example");
  struct Case {
    const char* name;
    const char* address;  // nullptr: the engine's address did not parse
    Domain domain;
    bool cancelled;
    bool shows;
  };
  const Case cases[] = {
      {"nothing listens, no such host, no answer", "https://korrid.example/", Domain::Network, false, true},
      {"a deeper page of the server", "https://korrid.example/doc/7?x=1#top", Domain::Network, false, true},
      {"the server's certificate fails", "https://korrid.example/", Domain::Tls, false, true},
      {"the explicit default port", "https://korrid.example:443/", Domain::Network, false, true},
      {"cancelled: another navigation, the page, us", "https://korrid.example/", Domain::Network, true, false},
      {"a response that became a download", "https://korrid.example/report.pdf", Domain::Policy, false, false},
      {"a refused or blocked load", "https://elsewhere.example/", Domain::Policy, false, false},
      {"a download's own failure", "https://korrid.example/f.bin", Domain::Download, false, false},
      {"something else", "https://korrid.example/", Domain::Other, false, false},
      {"another origin, unreachable", "https://elsewhere.example/", Domain::Network, false, false},
      {"another port", "https://korrid.example:8443/", Domain::Network, false, false},
      {"http against an https server", "http://korrid.example/", Domain::Network, false, false},
      {"a local address", "data:text/html,x", Domain::Network, false, false},
      {"the blank page", "about:blank", Domain::Network, false, false},
      {"no address", nullptr, Domain::Network, false, false},
  };
  for (const auto& c : cases) {
    shell::LoadFailed failed{.address = std::nullopt, .domain = c.domain,
                             .cancelled = c.cancelled};
    if (c.address) failed.address = *url::parse(c.address);
    EXPECT_EQ(shows_unreachable_page(failed, server), c.shows) << c.name;
    auto page = load_failed_hook(server)(failed);
    EXPECT_EQ(page.has_value(), c.shows) << c.name;
  }
}

TEST(UnreachablePage, NamesTheHostAndLinksBackWithoutLettingEitherIntoTheMarkup) {
  auto page = unreachable_page(*url::parse("http://127.0.0.1:8123/a?q=\"><b>&r='1'"));
  EXPECT_NE(page.find("Tarnowell Korrid could not reach 127.0.0.1:8123. "
                      "Check your connection, then try again."),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(R"(href="http://127.0.0.1:8123/a?q=%22%3E%3Cb%3E&amp;r=%271%27")"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<h1>Cannot reach Korrid</h1>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace korrid::app
