#pragma once

// The two scripts that carry a page's calls to the host, injected into the top frame of every
// page before any page script runs.
//
// The host's handler exists only in a script world of the channel's own, where no page script
// ever runs: no page can post to it, read the run's key or touch the built-ins the channel uses,
// and sub-frames have no channel at all. The page's world gets window.belvorin.invoke, which
// hands each call to the channel's world as a DOM event of the top document; the channel adds
// the key and that document's origin, posts the call and hands the answer back the same way.

#include <string>
#include <string_view>

namespace framework::gtk {

inline constexpr char page_channel_world[] = "belvorin-channel";
// The handler's name in that world (window.webkit.messageHandlers.NAME).
inline constexpr char page_channel_name[] = "belvorinHost";

// For the page's world: window.belvorin.invoke(address, args) gives a promise of the answer.
std::string page_bridge_script();

// For the channel's world.
std::string page_channel_script(std::string_view invoke_key);

}  // namespace framework::gtk
