/*
 * Checks how the shell decides a page's call: `decide_call` weighs a command name against the
 * permission catalogue and the commands registered services add, and `answer_call` first decodes
 * the call's JSON text and then decides it. The local `decide` helper passes the application's
 * catalogue and no extra commands. The last test pins the catalogue's order and its two combined
 * sets.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/permission_table.h"
#include "shell/notification_service.h"
#include "bridge.h"

namespace korrid::shell {
namespace {

using Kind = CallDecision::Kind;

// Used only by the catalogue test, to show that notify is among the notification set's commands.
constexpr const char* kNotify = "plugin:notification|notify";

// With an empty list of service commands, only names in the catalogue count as known.
CallDecision decide(std::string_view command) {
  auto catalogue = app::permission_catalogue();
  return decide_call(catalogue, {}, command);
}

// Every command of every set is refused with the ACL message, so the application's table grants
// nothing. It follows that `plugin:channel|fetch`, carried out below, is not one of the
// catalogue's commands.
TEST(PageCalls, TheApplicationsEmptyTableRefusesEveryServiceCommand) {
  for (const auto& set : app::permission_catalogue())
    for (const auto& command : set.commands)
      EXPECT_EQ(decide(command),
                (CallDecision{Kind::NotAllowed, "Command " + command + " not allowed by ACL"}))
          << command;
}

// Names are matched exactly and with case: the upper-case notify is not found. A known name that
// is not granted is NotAllowed, and only the channel fetch is carried out, with an empty message.
TEST(PageCalls, AnswersUnknownNamesAsNotFoundAndCarriesOutTheChannelFetch) {
  struct Case {
    std::string command;
    CallDecision expected;
  };
  const Case cases[] = {
      {"greet", {Kind::NotFound, "Command greet not found"}},
      {"plugin:notification|nope", {Kind::NotFound, "Command plugin:notification|nope not found"}},
      {"PLUGIN:NOTIFICATION|NOTIFY", {Kind::NotFound, "Command PLUGIN:NOTIFICATION|NOTIFY not found"}},
      {"plugin:window|start_dragging",
       {Kind::NotAllowed, "Command plugin:window|start_dragging not allowed by ACL"}},
      {"plugin:notification|request_permission",
       {Kind::NotAllowed, "Command plugin:notification|request_permission not allowed by ACL"}},
      {"plugin:channel|fetch", {Kind::CarryOut, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.command), c.expected) << c.command;
}

// A command given only in the known list is found, though refused. Without that list the same name
// is not found, since the catalogue is empty.
TEST(PageCalls, ARegisteredServicesCommandsAreKnownWithoutTheCatalogue) {
  const std::vector<std::string> known = {"plugin:extra|run"};
  EXPECT_EQ(decide_call({}, known, "plugin:extra|run").kind, Kind::NotAllowed);
  EXPECT_EQ(decide_call({}, {}, "plugin:extra|run").kind, Kind::NotFound);
}

// What both backends hand the page: the text of its call decoded, then
// decided over the catalogue and the commands the services added.
TEST(PageCalls, AnswersTheCallTextAsThePageSentIt) {
  // The notification commands reach the decision here only through the extension, since this
  // catalogue is `builtin_permission_sets()`. That is why notify and `is_permission_granted` are
  // refused rather than not found.
  const std::vector<PageExtension> extensions = {{.script = {}, .commands = notification_commands()}};
  const auto catalogue = builtin_permission_sets();
  struct Case {
    const char* text;
    CallAnswer expected;
  };
  // A carried-out fetch answers the JSON text "null" with no error. Text without "cmd", or text
  // that is not an object, never reaches the decision.
  const Case cases[] = {
      {R"({"cmd":"plugin:channel|fetch","args":{"id":1}})", {"null", ""}},
      {R"({"cmd":"plugin:notification|notify","args":{"title":"x"}})",
       {std::nullopt, "Command plugin:notification|notify not allowed by ACL"}},
      {R"({"cmd":"plugin:notification|is_permission_granted"})",
       {std::nullopt, "Command plugin:notification|is_permission_granted not allowed by ACL"}},
      {R"({"cmd":"plugin:window|close"})",
       {std::nullopt, "Command plugin:window|close not allowed by ACL"}},
      {R"({"cmd":"greet"})", {std::nullopt, "Command greet not found"}},
      {R"({"args":1})", {std::nullopt, "invalid bridge call: no command"}},
      {"[]", {std::nullopt, "invalid bridge call: not a JSON object"}},
  };
  for (const auto& c : cases) {
    auto answer = answer_call(catalogue, extensions, c.text);
    EXPECT_EQ(answer.json, c.expected.json) << c.text;
    EXPECT_EQ(answer.error, c.expected.error) << c.text;
  }
}

TEST(PermissionCatalogue, HasEachBuiltInServiceTheDefaultSetAndNotifications) {
  auto catalogue = app::permission_catalogue();
  std::vector<std::string> ids;
  for (const auto& set : catalogue) ids.push_back(set.identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"core:app", "core:event", "core:image", "core:menu",
                                           "core:path", "core:resources", "core:tray",
                                           "core:webview", "core:window", "core:default",
                                           "notification:default"}));
  // Index 9 is "core:default", which must hold every command of the nine service sets before it.
  // Index 10 is "notification:default".
  const auto& all = catalogue[9].commands;
  for (std::size_t i = 0; i < 9; ++i)
    for (const auto& command : catalogue[i].commands)
      EXPECT_NE(std::ranges::find(all, command), all.end()) << command;
  // The notification set must list exactly what `notification_commands()` returns.
  EXPECT_EQ(catalogue[10].commands, notification_commands());
  EXPECT_NE(std::ranges::find(catalogue[10].commands, kNotify), catalogue[10].commands.end());
}

}  // namespace
}  // namespace korrid::shell
