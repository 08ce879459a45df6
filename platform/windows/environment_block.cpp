/*
 * Builds the sorted, double-NUL-terminated environment block for a new process by merging
 * inherited entries with overriding additions, and reads the running process's own entries in the
 * same "NAME=value" form to serve as the inherited list.
 */
#include "platform/windows/environment_block.hpp"

#include <algorithm>

#include "platform/windows/win32.hpp"

namespace platform::windows {

namespace {

// The name of "NAME=value"; a leading "=" belongs to the name (the per-drive "=C:" entries).
std::wstring_view entry_name(std::wstring_view entry) {
  // Searching from index 1 keeps "=C:=C:\dir" named "=C:"; an entry with no "=" is all name.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  // Maps CompareStringOrdinal's 1, 2 and 3 (less, equal, greater, case ignored) to -1, 0 and 1.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

}  // namespace

std::wstring build_environment_block(
    const std::vector<std::wstring>& inherited,
    const std::vector<std::pair<std::wstring, std::wstring>>& additions) {
  std::vector<std::wstring> entries;
  for (const std::wstring& entry : inherited) {
    const bool replaced = std::any_of(additions.begin(), additions.end(), [&](const auto& add) {
      return compare_names(entry_name(entry), add.first) == 0;
    });
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + L"=" + value);
  // Stable, so entries whose names compare equal keep their relative order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return compare_names(entry_name(a), entry_name(b)) < 0;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs two NULs.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::vector<std::wstring> current_environment_entries() {
  std::vector<std::wstring> entries;
  wchar_t* const strings = GetEnvironmentStringsW();
  if (strings == nullptr) return entries;
  for (const wchar_t* p = strings; *p != L'\0';) {
    std::wstring entry(p);
    // Steps past the entry and its own NUL; an empty string then ends the list.
    p += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(strings);
  return entries;
}

}  // namespace platform::windows
