// The names of the volumes: the header's file-name part in 8.3 form, and the volume numbers.
#include "volume/names.h"

#include <algorithm>
#include <string>

namespace quil {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

VolumeNames first_volume_names(const char* source_path) {
  VolumeNames names;
  strip_directory(names.source_name, source_path);
  const std::size_t base = std::min<std::size_t>(std::strcspn(names.source_name, "."), 8);
  std::memcpy(names.target_name, names.source_name, base);
  std::memcpy(names.target_name + base, ".000", 5);
  return names;
}

int strip_directory(char* destination, const char* path) {
  const char* part = path;
  for (const char* p = path; *p; ++p) {
    if (is_separator(*p)) part = p + 1;
  }
  std::string name = part;
  const std::size_t dot = name.find('.');
  const std::size_t base = dot == std::string::npos ? name.size() : dot;
  // Longer names than the header's 8.3 field are cut, not refused: the base to 8 characters,
  // what follows the first "." to 3.
  if (name.size() > 12 || base > 8) {
    std::string shortened = name.substr(0, std::min<std::size_t>(base, 8));
    if (dot != std::string::npos) {
      shortened.push_back('.');
      shortened.append(name, dot + 1, 3);
    }
    name = shortened;
  }
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '_';
  }
  std::memcpy(destination, name.c_str(), name.size() + 1);
  return 0;
}

bool next_volume_number(char* digits) {
  if (std::equal(digits, digits + 3, "999")) return false;
  for (int i = 2; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return true;
}

}  // namespace quil
