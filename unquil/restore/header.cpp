#include "restore/header.h"

#include <span>
#include <vector>

#include "restore/ascii.h"
#include "volume/format.h"

namespace quil::unquil {
namespace {

// A flag as a field of its own: the format's ":S" without its colon.
constexpr std::string_view field_of(std::string_view flag) { return flag.substr(1); }

// The size after N: at most ten digits, and within quil's 32-bit lengths.
std::optional<std::uint32_t> parse_size(std::string_view field) {
  if (!all_ascii_digits(field) || field.size() > 10) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : field) size = size * 10 + static_cast<std::uint64_t>(c - '0');
  if (size > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

// S, P, L and N:size in this order, each optional: all of `flags` must be used.
bool parse_flags(std::span<const std::string_view> flags, RunIdentity& identity) {
  std::size_t i = 0;
  auto take = [&](std::string_view flag, bool& on) {
    if (i < flags.size() && flags[i] == field_of(flag)) on = true, ++i;
  };
  take(kSplitFlag, identity.split);
  take(kCryptFlag, identity.crypt);
  take(kPackFlag, identity.pack);
  if (i + 1 < flags.size() && flags[i] == "N") {
    if (const std::optional<std::uint32_t> size = parse_size(flags[i + 1])) {
      identity.numbered = true;
      identity.size = *size;
      i += 2;
    }
  }
  return i == flags.size();
}

std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

int number_of(std::string_view digits) {
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

}  // namespace

std::string RunIdentity::describe() const {
  std::string text = source_name;
  if (split) text += kSplitFlag;
  if (crypt) text += kCryptFlag;
  if (pack) text += kPackFlag;
  if (numbered) text += std::string(kSizeFlag) + std::to_string(size);
  return text;
}

std::optional<HeaderLine> parse_header(std::string_view line) {
  if (!line.starts_with(kHeaderMarker)) return std::nullopt;
  const std::vector<std::string_view> fields = fields_of(line.substr(kHeaderMarker.size()));
  // The volume number is the first three-digit field after the name that only flags follow. A
  // field further right can also be three digits (a size such as 303), but then the real volume
  // number would have to be a flag; a field further left would leave it among the flags.
  for (std::size_t j = 1; j < fields.size(); ++j) {
    if (fields[j].size() != 3 || !all_ascii_digits(fields[j])) continue;
    HeaderLine header;
    if (!parse_flags(std::span(fields).subspan(j + 1), header.identity)) continue;
    std::string name;
    for (std::size_t k = 0; k < j; ++k) {
      if (k > 0) name += ':';
      name += fields[k];
    }
    if (name.empty()) return std::nullopt;
    header.identity.source_name = std::move(name);
    header.number = number_of(fields[j]);
    return header;
  }
  return std::nullopt;
}

std::optional<int> parse_trailer(std::string_view line) {
  if (line.size() != kTrailerMarker.size() + 4 || !line.starts_with(kTrailerMarker)) return std::nullopt;
  const std::string_view marker = line.substr(kTrailerMarker.size());
  if (marker[0] != ':' || !all_ascii_digits(marker.substr(1))) return std::nullopt;
  return number_of(marker.substr(1));
}

std::string number_text(int number) {
  const std::array<char, 3> digits = three_digits(static_cast<std::uint32_t>(number));
  return std::string(digits.data(), digits.size());
}

}  // namespace quil::unquil
