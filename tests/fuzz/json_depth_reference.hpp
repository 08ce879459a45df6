#pragma once

// How deeply a parsed value nests, walked without recursion: a scalar is 0, an array or object
// one more than its deepest member. The shell reads no JSON deeper than its limit.

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace fuzz {

inline std::size_t nesting_depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    if (!next->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& member : *next) pending.emplace_back(&member, depth + 1);
  }
  return deepest;
}

}  // namespace fuzz
