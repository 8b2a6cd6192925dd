// The volume format's fixed texts, for the writer and for every reader of volumes.
//
//   letsgo:NAME.EXT:000[:S][:P][:L][:N:size]   header (left out with /R)
//   body lines of 64 safe characters, 68 with /N; only the run's very last line may be short
//   :stopnow:000                               trailer (left out with /R)
//
// Every line ends with CR LF; the flags always stand in the order S, P, L, N.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quil {

inline constexpr std::string_view kHeaderMarker = "letsgo:";
inline constexpr std::string_view kTrailerMarker = ":stopnow";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kSplitFlag = ":S";
inline constexpr std::string_view kCryptFlag = ":P";
inline constexpr std::string_view kPackFlag = ":L";
inline constexpr std::string_view kSizeFlag = ":N:";

// Three digits number the volumes 000 to 999.
inline constexpr std::uint32_t kMaxVolumes = 1000;

// A volume number as the format writes it: three digits with leading zeros.
constexpr std::array<char, 3> three_digits(std::uint32_t number) {
  return {static_cast<char>('0' + number / 100 % 10), static_cast<char>('0' + number / 10 % 10),
          static_cast<char>('0' + number % 10)};
}

}  // namespace quil
