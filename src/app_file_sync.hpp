#pragma once

#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace shell {

inline constexpr std::string_view RETIREMENT_FOLDER = ".retired-app";

// Brings the target folder's copy of the application files in step with the source folder:
// copies every eligible entry whose content differs and moves files that the target's manifest
// listed and the source's manifest dropped into a new folder under ".retired-app". Deletes nothing.
// The first error is returned unchanged; nothing done before it is undone.
platform::Status sync_app_files(platform::Env& env, const std::string& source,
                                const std::string& target);

// Whether a key that the installed release dropped names a file to move away (the clock and the
// file itself are tested separately): one plain name without NUL, not hidden, with a page or
// script extension.
bool is_retirable_key(std::string_view key);

}  // namespace shell
