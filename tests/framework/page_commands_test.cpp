// How a page's call of a host command is answered.

#include "framework/page_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

const char key[] = "0123456789abcdef0123456789abcdef";

framework::PageMessage message(std::string address, std::string message_key = key) {
  nlohmann::json json{{"key", message_key}, {"address", address}, {"args", nullptr}};
  return {json.dump(), {"main", "main", "http://localhost:8091"}};
}

TEST(PageCommands, WithNothingGrantedEveryGroupCallIsRefusedAndApplicationCallsAreNotHandled) {
  auto authority = framework::new_access_authority({}, {});
  const std::pair<const char*, const char*> cases[] = {
      {"core:window|is_visible", "Command is_visible not allowed by ACL"},
      {"core:event|listen", "Command listen not allowed by ACL"},
      {"core:no-such-group|anything", "Command anything not allowed by ACL"},
      {"|bare", "Command bare not allowed by ACL"},  // an empty group is still a group
      {"core:window|", "Command  not allowed by ACL"},
      {"core:window|a|b", "Command a|b not allowed by ACL"},
      {"greet", "Command greet not handled"},
      {"core:window", "Command core:window not handled"},
  };
  for (const auto& [address, answer] : cases) {
    EXPECT_EQ(framework::answer_page_message(message(address), key, authority.get()), answer)
        << address;
  }
  // Without an authority nothing addressed to a group gets through either.
  EXPECT_EQ(framework::answer_page_message(message("core:app|name"), key, nullptr),
            "Command name not allowed by ACL");
}

TEST(PageCommands, AGrantedGroupCommandFindsNoImplementationHere) {
  framework::PermissionGrant grant;
  grant.allowed_commands["core:window|title"] = {{{"*"}, {"*"}, {"*"}}};
  auto authority = framework::new_access_authority({}, grant);
  EXPECT_EQ(framework::answer_page_message(message("core:window|title"), key, authority.get()),
            "Command title not handled");
}

TEST(PageCommands, CheckedApplicationCommandsGoToTheAuthority) {
  framework::PermissionGrant grant;
  grant.check_application_commands = true;
  grant.allowed_commands["allowed"] = {{{"*"}, {"*"}, {"*"}}};
  auto authority = framework::new_access_authority({}, grant);
  EXPECT_EQ(framework::answer_page_message(message("greet"), key, authority.get()),
            "Command greet not allowed by ACL");
  EXPECT_EQ(framework::answer_page_message(message("allowed"), key, authority.get()),
            "Command allowed not handled");
}

TEST(PageCommands, MessagesWithoutTheRunsKeyOrInAnotherShapeAreRefused) {
  auto authority = framework::new_access_authority({}, {});
  EXPECT_EQ(framework::answer_page_message(message("greet", "wrong"), key, authority.get()),
            "invalid invoke key");
  for (const char* json : {"", "null", "[]", "\"greet\"", "{\"address\":\"greet\"}",
                           "{\"key\":\"0123456789abcdef0123456789abcdef\",\"address\":7}"}) {
    framework::PageMessage bad{json, {"main", "main", "null"}};
    EXPECT_EQ(framework::answer_page_message(bad, key, authority.get()), "invalid command message")
        << json;
  }
}

TEST(PageOrigin, IsSchemeHostAndPort) {
  EXPECT_EQ(framework::page_origin("http://localhost:8091/index.html#overview"),
            "http://localhost:8091");
  EXPECT_EQ(framework::page_origin("https://example.org/a"), "https://example.org");
  EXPECT_EQ(framework::page_origin("about:blank"), "null");
  EXPECT_EQ(framework::page_origin("not a url"), "null");
}

}  // namespace
