/*
 * Decides whether a page may call a group's command by matching the caller against the grant's
 * allow and deny maps. allows builds the map key from group and command and looks it up in both
 * maps. It accepts when some allow entry covers the caller and no deny entry does. The manifests
 * are only stored and read back.
 */
#include "framework/access_control.hpp"

#include <algorithm>

namespace framework {

namespace {

// An empty list names nothing, so an entry with any empty list covers no caller.
bool names(const std::vector<std::string>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return entry == "*" || entry == value; });
}

// An entry covers a caller when it names the caller's window, web view and origin (or "*").
bool covers(const GrantEntry& entry, const CommandCaller& caller) {
  return names(entry.windows, caller.window) && names(entry.webviews, caller.webview) &&
         names(entry.origins, caller.origin);
}

bool granted(const std::map<std::string, std::vector<GrantEntry>>& commands, const std::string& key,
             const CommandCaller& caller) {
  auto found = commands.find(key);
  // A key absent from the allow map means refusal; absent from the deny map, it denies nothing.
  if (found == commands.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const GrantEntry& entry) { return covers(entry, caller); });
}

// Group "core:window" with command "show" gives "core:window|show"; an empty group leaves the bare
// command as the key.
std::string grant_key(std::string_view group, std::string_view command) {
  if (group.empty()) return std::string(command);
  return std::string(group) + "|" + std::string(command);
}

}  // namespace

AccessAuthority::AccessAuthority(PermissionManifests manifests, PermissionGrant grant)
    : manifests_(std::move(manifests)), grant_(std::move(grant)) {}

bool AccessAuthority::allows(std::string_view group, std::string_view command,
                             const CommandCaller& caller) const {
  auto key = grant_key(group, command);
  // Deny wins: a caller covered by both an allow entry and a deny entry is refused.
  return granted(grant_.allowed_commands, key, caller) &&
         !granted(grant_.denied_commands, key, caller);
}

std::unique_ptr<AccessAuthority> new_access_authority(PermissionManifests manifests,
                                                      PermissionGrant grant) {
  return std::make_unique<AccessAuthority>(std::move(manifests), std::move(grant));
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace framework
