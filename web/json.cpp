/*
 * Builds JSON text by appending: strings are quoted and escaped here, and arrays and objects are
 * joined from parts that are already JSON.
 */
#include "web/json.h"

namespace quil::web {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // Bytes from 0x80 up pass through unchanged, which keeps UTF-8 sequences whole.
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + json_string(texts[i]);
  return out + "]";
}

JsonObject& JsonObject::add(std::string_view key, std::string_view json_value) {
  // out_ starts as "{", so a length above 1 means a member precedes this one.
  if (out_.size() > 1) out_ += ',';
  out_ += json_string(key);
  out_ += ':';
  out_ += json_value;
  return *this;
}

}  // namespace quil::web
