/*
 * A parsed semantic version: three unsigned 64-bit numbers plus pre-release and build lists, with
 * equality comparing every member, build metadata included.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace framework {

// Semantic Versioning 2.0.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build_metadata;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

platform::Result<SemanticVersion> parse_semver(std::string_view text);

}  // namespace framework
