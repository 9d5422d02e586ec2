#include "app/platform/input/key_table.h"

#include <array>
#include <string>
#include <unordered_map>

namespace velmor::platform::input {
namespace {

constexpr std::array<KeyEntry, kKeyTableSize> kKeys{{
    {"KeyA", 0x41},        {"KeyB", 0x42},         {"KeyC", 0x43},      {"KeyD", 0x44},
    {"KeyE", 0x45},        {"KeyF", 0x46},         {"KeyG", 0x47},      {"KeyH", 0x48},
    {"KeyI", 0x49},        {"KeyJ", 0x4A},         {"KeyK", 0x4B},      {"KeyL", 0x4C},
    {"KeyM", 0x4D},        {"KeyN", 0x4E},         {"KeyO", 0x4F},      {"KeyP", 0x50},
    {"KeyQ", 0x51},        {"KeyR", 0x52},         {"KeyS", 0x53},      {"KeyT", 0x54},
    {"KeyU", 0x55},        {"KeyV", 0x56},         {"KeyW", 0x57},      {"KeyX", 0x58},
    {"KeyY", 0x59},        {"KeyZ", 0x5A},         {"Digit0", 0x30},    {"Digit1", 0x31},
    {"Digit2", 0x32},      {"Digit3", 0x33},       {"Digit4", 0x34},    {"Digit5", 0x35},
    {"Digit6", 0x36},      {"Digit7", 0x37},       {"Digit8", 0x38},    {"Digit9", 0x39},
    {"F1", 0x70},          {"F2", 0x71},           {"F3", 0x72},        {"F4", 0x73},
    {"F5", 0x74},          {"F6", 0x75},           {"F7", 0x76},        {"F8", 0x77},
    {"F9", 0x78},          {"F10", 0x79},          {"F11", 0x7A},       {"F12", 0x7B},
    {"Enter", 0x0D},       {"Escape", 0x1B},       {"Backspace", 0x08}, {"Tab", 0x09},
    {"Space", 0x20},       {"Delete", 0x2E},       {"Home", 0x24},      {"End", 0x23},
    {"PageUp", 0x21},      {"PageDown", 0x22},     {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},
    {"ArrowRight", 0x27},  {"ArrowDown", 0x28},    {"ShiftLeft", 0xA0}, {"ShiftRight", 0xA1},
    {"ControlLeft", 0xA2}, {"ControlRight", 0xA3}, {"AltLeft", 0xA4},   {"AltRight", 0xA5},
    {"MetaLeft", 0x5B},    {"MetaRight", 0x5C},    {"Minus", 0xBD},     {"Equal", 0xBB},
    {"BracketLeft", 0xDB}, {"BracketRight", 0xDD}, {"Backslash", 0xDC}, {"Semicolon", 0xBA},
    {"Quote", 0xDE},       {"Comma", 0xBC},        {"Period", 0xBE},    {"Slash", 0xBF},
    {"Backquote", 0xC0},
}};

}  // namespace

std::span<const KeyEntry> keyTable() {
  return kKeys;
}

std::optional<uint16_t> virtualKeyForName(std::string_view name) {
  // Built once, on first use; read-only afterwards, so lookups from any thread are safe.
  static const std::unordered_map<std::string_view, uint16_t> byName = [] {
    std::unordered_map<std::string_view, uint16_t> m;
    for (const auto& k : kKeys) m.emplace(k.name, k.virtualKey);
    return m;
  }();
  const auto it = byName.find(name);
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmor::platform::input
