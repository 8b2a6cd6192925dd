/*
 * Pure string functions that turn names from headers, switches and paths into parts the rest of
 * the restore can use. header_file_name and volume_base_of both build on safe_file_name, so its
 * stripping and refusals apply to them too. No state is shared, and each result is a fresh copy.
 */
#include "restore/file_names.h"

#include <algorithm>
#include <cstdint>

#include "restore/ascii.h"

namespace quil::unquil {

std::optional<std::string> safe_file_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> header_file_name(std::string_view name) {
  // Checks the whole name before anything is stripped, so a bad byte in the directory part also
  // refuses it.
  for (char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
  }
  std::optional<std::string> file = safe_file_name(name);
  if (file && (file->front() == '.' || file->front() == '-')) return std::nullopt;
  return file;
}

std::string shown(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::string directory_part(std::string_view path) {
  // Unlike safe_file_name, ':' does not cut here; directory_part and file_part joined give the
  // path back.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string file_part(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<int> volume_number_of(std::string_view file_name) {
  // The size test comes first because size() - 4 would wrap on shorter names; it also refuses a
  // bare ".001".
  if (file_name.size() < 5 || file_name[file_name.size() - 4] != '.') return std::nullopt;
  const std::string_view digits = file_name.substr(file_name.size() - 3);
  if (!all_ascii_digits(digits)) return std::nullopt;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

std::string without_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot));
}

std::string volume_base_of(std::string_view source_name) {
  const std::string name = safe_file_name(source_name).value_or("");
  // Without a dot, find gives npos and min picks 8: "LONGFILENAME" becomes "LONGFILE". A refused
  // name gives "".
  return name.substr(0, std::min<std::size_t>(8, name.find('.')));
}

}  // namespace quil::unquil
