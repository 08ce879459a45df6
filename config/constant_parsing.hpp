#pragma once

// The configuration's constant texts parse; should one not, building the context cannot go on
// and the process ends with a fatal error.

#include <string_view>

#include "framework/application_context.hpp"

namespace config {

framework::Url parsed_constant_url(std::string_view text);
// A start address that must parse as a URL (not fall back to an asset path).
framework::WebviewUrl parsed_constant_start_address(std::string_view text);
framework::SemanticVersion parsed_constant_version(std::string_view text);

}  // namespace config
