#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/env.hpp"

namespace shell {

inline constexpr std::string_view RELEASE_MANIFEST_FILE = "release-manifest.json";

// A manifest names the entries of one folder level. A text beyond this size is taken for no
// manifest: parsing 100 MB of JSON would hold the start for many seconds on every read.
inline constexpr std::size_t RELEASE_MANIFEST_MAX_BYTES = 16 * 1024 * 1024;

// The parsed "release-manifest.json" at the path, or nothing when it is missing, not a regular
// file, larger than RELEASE_MANIFEST_MAX_BYTES, unreadable, not UTF-8 or not one JSON value (a
// byte-order mark included). Its top level may be any JSON value.
std::optional<nlohmann::json> read_release_manifest(platform::Env& env, const std::string& path);

// The manifest's "files" member when it is an object; nothing otherwise.
const nlohmann::json* manifest_files(const std::optional<nlohmann::json>& manifest);

// The manifest's "buildId" when it is a string; the empty text otherwise.
std::string manifest_build_id(const std::optional<nlohmann::json>& manifest);

}  // namespace shell
