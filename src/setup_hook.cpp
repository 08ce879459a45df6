#include "src/setup_hook.hpp"

namespace shell {

// Until the start-up sequence exists the window simply stays hidden.
platform::Status setup_hook(framework::Application&) { return {}; }

}  // namespace shell
