// How a page's call of a host command is answered.

#include "framework/page_commands.hpp"

#include <gtest/gtest.h>

namespace {

// The run's key that every call is checked against. message() sends it too unless a case passes
// another.
const char key[] = "0123456789abcdef0123456789abcdef";

// Builds a call with a given address, key and argument text, where the default "null" is valid
// JSON. Every call gets the same caller triple.
framework::PageMessage message(std::string address, std::string message_key = key,
                               std::string args = "null") {
  return {
      message_key, std::move(address), std::move(args), {"main", "main", "http://localhost:8091"}};
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += text;
  return all;
}

// An address with a '|' is checked by the ACL, and the answer names everything after the first
// '|', so "core:window|a|b" gives "a|b". An address without '|' is an application command. With
// nothing granted, such a command skips the ACL and finds no handler.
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

// A wildcard grant gets the command past the ACL, but answer_page_message has no implementation
// for it, so the answer is "not handled".
TEST(PageCommands, AGrantedGroupCommandFindsNoImplementationHere) {
  framework::PermissionGrant grant;
  grant.allowed_commands["core:window|title"] = {{{"*"}, {"*"}, {"*"}}};
  auto authority = framework::new_access_authority({}, grant);
  EXPECT_EQ(framework::answer_page_message(message("core:window|title"), key, authority.get()),
            "Command title not handled");
}

// With check_application_commands set, addresses without '|' go through the ACL too. "greet" is
// refused, while the granted "allowed" reaches the missing handler.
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

TEST(PageCommands, CallsWithoutTheRunsKeyAreRefused) {
  auto authority = framework::new_access_authority({}, {});
  // The last key differs from the run's key only in the case of its final letter, which shows the
  // comparison is exact.
  for (const char* other : {"wrong", "", "0123456789abcdef0123456789abcdeF"}) {
    EXPECT_EQ(framework::answer_page_message(message("greet", other), key, authority.get()),
              "invalid invoke key")
        << other;
  }
}

// The bound is on the page's part of a call, its address and arguments, counted in UTF-8 bytes.
TEST(PageCommands, ACallOverOneMebibyteIsRefusedWhateverItHolds) {
  auto authority = framework::new_access_authority({}, {});
  const std::string address = "core:window|title";
  // The address is 17 bytes, so room is 1048576 - 17 = 1048559. Address plus args at the bound is
  // then exactly 1 MiB.
  const std::size_t room = 1024 * 1024 - address.size();
  struct Case {
    const char* name;
    std::string args;
    std::string message_key;
    std::string answer;
  };
  // The two-byte case uses room / 2 = 524279 repeats, which is 1048558 bytes plus 2 quotes, so
  // 1048577 bytes with the address: one over the bound. The last case shows size is checked before
  // the key, because a wrong key still gets "too large".
  const Case cases[] = {
      {"at_the_bound", std::string(room, ' '), key, "Command title not allowed by ACL"},
      {"one_byte_over", std::string(room + 1, ' '), key, "command message too large"},
      // Half as many characters as the bound, twice as many bytes.
      {"over_in_bytes_not_in_characters", "\"" + repeated("\xC3\xA9", room / 2) + "\"", key,
       "command message too large"},
      {"over_without_the_key", std::string(room + 1, ' '), "wrong", "command message too large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::answer_page_message(message(address, c.message_key, c.args), key,
                                             authority.get()),
              c.answer)
        << c.name;
  }
}

// However long the command's name, the answer repeats at most 1 KiB of it, cut at the start of a
// character.
TEST(PageCommands, AnAnswerRepeatsAtMostOneKibibyteOfThePagesText) {
  auto authority = framework::new_access_authority({}, {});
  // Each repeat is three bytes, so 400 repeats make 1200 bytes. 1024 = 341 × 3 + 1 lands one byte
  // into the 342nd character, so only 1023 bytes, 341 whole characters, are kept.
  const std::string euros = repeated("\xE2\x82\xAC", 400);  // 1024 falls inside a character
  struct Case {
    std::string address;
    std::string answer;
  };
  // Exactly 1024 bytes are repeated whole, with no "...". At 1025 bytes the text is cut to 1024
  // and "..." is added. The last case shows the same bound on "not handled" answers.
  const Case cases[] = {
      {"core:window|" + std::string(1024, 'a'),
       "Command " + std::string(1024, 'a') + " not allowed by ACL"},
      {"core:window|" + std::string(1025, 'a'),
       "Command " + std::string(1024, 'a') + "... not allowed by ACL"},
      {"core:window|" + euros, "Command " + euros.substr(0, 1023) + "... not allowed by ACL"},
      {std::string(1025, 'g'), "Command " + std::string(1024, 'g') + "... not handled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::answer_page_message(message(c.address), key, authority.get()), c.answer)
        << c.address.substr(0, 40);
  }
}

}  // namespace
