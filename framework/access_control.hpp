#pragma once

// Page-to-host command access: the manifests of the built-in command groups, a resolved grant,
// and the authority the framework consults for every command a page addresses to a group.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> allowed_scopes;  // JSON texts
  std::optional<std::vector<std::string>> denied_scopes;   // JSON texts
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // ordered
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<std::string> global_scope_schema;  // JSON text
};

// Group name ("core:window") to its manifest.
using PermissionManifests = std::map<std::string, PermissionManifest>;

// Which windows, web views and page origins one grant entry covers.
struct GrantEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> origins;
};

struct PermissionGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed_commands;  // "group|command" keys
  std::map<std::string, std::vector<GrantEntry>> denied_commands;
  std::map<std::string, std::vector<std::string>> command_scopes;  // JSON texts
  std::map<std::string, std::vector<std::string>> global_scopes;   // JSON texts
  bool check_application_commands = false;
};

// Who makes a call.
struct CommandCaller {
  std::string window;
  std::string webview;
  std::string origin;
};

class AccessAuthority {
 public:
  AccessAuthority(PermissionManifests manifests, PermissionGrant grant);
  // True only when the grant allows the command of that group for that caller and denies it not.
  bool allows(std::string_view group, std::string_view command, const CommandCaller& caller) const;
  const PermissionManifests& manifests() const { return manifests_; }
  const PermissionGrant& grant() const { return grant_; }

 private:
  PermissionManifests manifests_;
  PermissionGrant grant_;
};

// Takes both inputs over; cannot fail.
std::unique_ptr<AccessAuthority> new_access_authority(PermissionManifests manifests,
                                                      PermissionGrant grant);

// The refusal text a page's call fails with.
std::string command_not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace framework
