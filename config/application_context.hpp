#pragma once

#include <memory>
#include <string_view>

#include "framework/application_context.hpp"

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "Belvorin Imaging Research";
inline constexpr std::string_view VERSION = "0.6.3";
inline constexpr std::string_view IDENTIFIER = "com.halvernworks.beta";
inline constexpr std::string_view FRONTEND_ADDRESS = "http://localhost:8091/";
inline constexpr std::string_view AUTHORS = "Ines Varga";
inline constexpr std::string_view DESCRIPTION =
    "Belvorin multimodality imaging research workstation";
inline constexpr std::string_view PACKAGE_NAME = "halvern-works-beta";

// The application context fixed at build time, from constants only. Takes the asset table over.
// A constant that does not parse is a fatal error.
framework::ApplicationContext build_application_context(
    std::unique_ptr<framework::EmbeddedAssets> embedded_assets);

}  // namespace config
