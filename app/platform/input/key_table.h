// The keys an operator can type: 81 physical key code names, each identified by its Windows
// virtual-key code. The code is the portable identity of a key; every platform injector maps it to
// its own key for the same physical position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmor::platform::input {

struct KeyEntry {
  std::string_view name;
  uint16_t virtualKey;
};

inline constexpr size_t kKeyTableSize = 81;

// Every entry, letters first, in a fixed order.
std::span<const KeyEntry> keyTable();

// The key's virtual-key code, or nothing for names outside the table (the numeric keypad, Insert,
// Caps Lock, Print Screen, media keys, ...), which are never injected.
std::optional<uint16_t> virtualKeyForName(std::string_view name);

}  // namespace velmor::platform::input
