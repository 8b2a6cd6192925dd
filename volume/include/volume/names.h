// The names of a run's volumes: the source's file-name part in the header, and NAME.000,
// NAME.001, ... after its base name.
#pragma once

#include <cstring>

namespace quil {

// The names and the marker of the volume being written; they move on together.
struct VolumeNames {
  // The file-name part of the source path, as strip_directory makes it.
  char source_name[13] = {};
  // The base name (up to the first ".", at most 8 characters), "." and the volume's three digits.
  char target_name[13] = {};
  // ":" and the volume's three digits, as the header and trailer lines carry it.
  char volume_marker[5] = ":000";
  char* volume_number() { return volume_marker + 1; }
  char* target_digits() { return std::strchr(target_name, '.') + 1; }
};

// The names of the first volume of a run whose source is `source_path`.
VolumeNames first_volume_names(const char* source_path);

// The file-name part of a path: what follows its last '\' or '/' (a drive prefix such as A:
// stays part of it), shortened to 8.3 form when it is longer than the format can carry, with
// every byte that is no printable ASCII character (below 0x20, 0x7F and above) made '_', so that
// the header line can always be read back. `destination` holds at most 12 characters and a
// terminator.
int strip_directory(char* destination, const char* path);

// Advances three ASCII digits by one; false, with the digits as they were, when they are 999.
bool next_volume_number(char* digits);

}  // namespace quil
