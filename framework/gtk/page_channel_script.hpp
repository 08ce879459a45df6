#pragma once

#include <string>
#include <string_view>

namespace framework::gtk {

// The name pages' calls are posted to (window.webkit.messageHandlers.NAME).
inline constexpr char page_channel_name[] = "belvorinHost";

// The script injected into every page: window.belvorin.invoke(address, args) posts one call and
// gives a promise of the host's answer. The run's key stays inside the script's closure.
std::string page_channel_script(std::string_view invoke_key);

}  // namespace framework::gtk
