// The environment block, walked in the order the process received it.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern "C" char** environ;

namespace host {

template <typename Visit>
bool ForEachEnvironmentEntry(Visit visit) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) continue;
    if (visit(std::string_view(text, static_cast<std::size_t>(equals - text)),
              std::string_view(equals + 1))) {
      return true;
    }
  }
  return false;
}

inline std::optional<std::string> SettingValue(std::string_view name) {
  std::optional<std::string> text;
  ForEachEnvironmentEntry([&](std::string_view entry, std::string_view value) {
    if (entry != name) return false;
    if (!value.empty()) text.emplace(value);
    return true;
  });
  return text;
}

}  // namespace host
