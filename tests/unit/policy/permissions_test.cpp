#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/permissions.h"
#include "shell/notification.h"

namespace korrid::shell {
namespace {

using Kind = CallDecision::Kind;

constexpr const char* kNotify = "plugin:notification|notify";
constexpr const char* kServer = "https://korrid.example.org";

const Caller kMain{"main", "main", kServer};
const Caller kW1{"w1", "w1", kServer};
const Caller kOtherOrigin{"main", "main", "https://evil.example.org"};

PermissionTable table_of(std::map<std::string, PermissionScope> granted,
                         std::map<std::string, PermissionScope> denied = {}) {
  PermissionTable table;
  table.granted = std::move(granted);
  table.denied = std::move(denied);
  return table;
}

CallDecision decide(const PermissionTable& table, std::string_view command, const Caller& caller) {
  auto catalogue = app::permission_catalogue();
  return decide_call(table, catalogue, {}, command, caller);
}

TEST(PageCalls, TheApplicationsEmptyTableRefusesEveryServiceCommand) {
  const auto table = app::permission_table();
  EXPECT_TRUE(table.empty());
  for (const auto& set : app::permission_catalogue())
    for (const auto& command : set.commands)
      for (const auto* caller : {&kMain, &kW1, &kOtherOrigin})
        EXPECT_EQ(decide(table, command, *caller),
                  (CallDecision{Kind::NotAllowed, "Command " + command + " not allowed by ACL"}))
            << command << " from " << caller->window;
}

TEST(PageCalls, AnswersUnknownNamesAsNotFoundAndCarriesOutTheChannelFetch) {
  const PermissionTable empty;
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
  for (const auto& c : cases) EXPECT_EQ(decide(empty, c.command, kMain), c.expected) << c.command;
}

TEST(PageCalls, AGrantCarriesOutOnlyForWhomItNamesAndADenialWins) {
  auto scope = [](std::set<std::string> windows, std::set<std::string> webviews,
                  std::set<std::string> origins) {
    return PermissionScope{std::move(windows), std::move(webviews), std::move(origins)};
  };
  struct Case {
    const char* name;
    PermissionTable table;
    Caller caller;
    Kind expected;
    std::string command = kNotify;
  };
  const PermissionScope only_main = scope({"main"}, {"main"}, {kServer});
  const PermissionScope anyone = scope({"*"}, {"*"}, {"*"});
  const Case cases[] = {
      {"granted to main on the server", table_of({{kNotify, only_main}}), kMain, Kind::CarryOut},
      {"not to another window", table_of({{kNotify, only_main}}), kW1, Kind::NotAllowed},
      {"not to another origin", table_of({{kNotify, only_main}}), kOtherOrigin, Kind::NotAllowed},
      {"not to another webview", table_of({{kNotify, scope({"main"}, {"other"}, {kServer})}}),
       kMain, Kind::NotAllowed},
      {"wildcards cover every caller", table_of({{kNotify, anyone}}), kOtherOrigin,
       Kind::CarryOut},
      {"an empty set names nobody", table_of({{kNotify, scope({"*"}, {}, {"*"})}}), kMain,
       Kind::NotAllowed},
      {"a denial wins over a grant",
       table_of({{kNotify, anyone}}, {{kNotify, scope({"main"}, {"*"}, {"*"})}}), kMain,
       Kind::NotAllowed},
      {"a denial for others leaves the grant",
       table_of({{kNotify, anyone}}, {{kNotify, scope({"w1"}, {"*"}, {"*"})}}), kMain,
       Kind::CarryOut},
      {"a grant of another command does not carry", table_of({{"plugin:window|close", anyone}}),
       kMain, Kind::NotAllowed},
      {"the channel fetch is exempt from denials",
       table_of({}, {{"plugin:channel|fetch", anyone}}), kMain, Kind::CarryOut,
       "plugin:channel|fetch"},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.table, c.command, c.caller).kind, c.expected) << c.name;

  // A grant of a name no service has does not make it a command.
  PermissionTable unknown = table_of({{"greet", scope({"*"}, {"*"}, {"*"})}});
  EXPECT_EQ(decide(unknown, "greet", kMain).kind, Kind::NotFound);
}

TEST(PageCalls, ARegisteredServicesCommandsAreKnownWithoutTheCatalogue) {
  const std::vector<std::string> known = {"plugin:extra|run"};
  EXPECT_EQ(decide_call({}, {}, known, "plugin:extra|run", kMain).kind, Kind::NotAllowed);
  EXPECT_EQ(decide_call({}, {}, {}, "plugin:extra|run", kMain).kind, Kind::NotFound);
}

TEST(PermissionCatalogue, HasEachBuiltInServiceTheDefaultSetAndNotifications) {
  auto catalogue = app::permission_catalogue();
  std::vector<std::string> ids;
  for (const auto& set : catalogue) ids.push_back(set.identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"core:app", "core:event", "core:image", "core:menu",
                                           "core:path", "core:resources", "core:tray",
                                           "core:webview", "core:window", "core:default",
                                           "notification:default"}));
  const auto& all = catalogue[9].commands;
  for (std::size_t i = 0; i < 9; ++i)
    for (const auto& command : catalogue[i].commands)
      EXPECT_NE(std::ranges::find(all, command), all.end()) << command;
  EXPECT_EQ(catalogue[10].commands, notification_commands());
  EXPECT_NE(std::ranges::find(catalogue[10].commands, kNotify), catalogue[10].commands.end());
}

}  // namespace
}  // namespace korrid::shell
