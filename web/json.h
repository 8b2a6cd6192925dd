// The module's answers to the page are JSON texts; these make their parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quil::web {

// A JSON string of `text`'s bytes; the page reads them as UTF-8.
std::string json_string(std::string_view text);
std::string json_strings(const std::vector<std::string>& texts);
inline const char* json_bool(bool value) { return value ? "true" : "false"; }

// {"key": value, ...} built one member at a time; each value is JSON already.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view json_value);
  JsonObject& text(std::string_view key, std::string_view value) { return add(key, json_string(value)); }
  JsonObject& flag(std::string_view key, bool value) { return add(key, json_bool(value)); }
  JsonObject& number(std::string_view key, std::uint64_t value) { return add(key, std::to_string(value)); }
  std::string done() const { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

}  // namespace quil::web
