/*
 * The environment is created once and never destroyed, so it outlives static destructors.
 */
#include "platform/windows/windows_env.hpp"

namespace platform {

Env& default_env() {
  static windows::WindowsEnv* const env = new windows::WindowsEnv();
  return *env;
}

}  // namespace platform
