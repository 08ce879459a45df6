#pragma once

#include "framework/access_control.hpp"

namespace config {

// The manifests of the framework's ten built-in command groups, and nothing of our own.
framework::PermissionManifests built_in_permission_manifests();

// Nothing allowed, nothing denied, no scope, application commands unchecked.
framework::PermissionGrant empty_permission_grant();

}  // namespace config
