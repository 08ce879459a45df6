#pragma once

// The command line of a new process, written so that the C runtime's (and CommandLineToArgvW's)
// splitting gives back every argument unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// One argument, quoted when it is empty or holds a blank or a quote; backslashes are doubled
// only where a quote follows them.
std::wstring quote_argument(std::wstring_view argument);

// The program (its first element follows other rules: quotes toggle, backslashes stay) and the
// arguments, separated by single spaces.
std::wstring build_command_line(std::wstring_view program,
                                const std::vector<std::wstring>& arguments);

}  // namespace platform::windows
