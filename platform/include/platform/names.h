// Names as the programs spell them. Both '\' and '/' separate directories. The programs upper-case
// the names they are given, so a name that does not exist as spelt is found component by component
// among the directory entries, with a to z and A to Z taken as the same letters, and refused when
// a component matches several entries, since the intended one cannot be told. open_read (files.h)
// finds its file so; the functions here take a name as spelt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quil::platform {

// A to Z for a to z, every other byte as it is.
char upper_ascii(char c);
// Whether two names are the same when a to z and A to Z are the same letters.
bool same_ignoring_case(std::string_view a, std::string_view b);

// Whether any entry stands under the name (a dangling link included).
bool path_exists(const char* name);
// Whether the name is a directory or a link to one.
bool is_directory(const char* name);
// The size of the regular file that open_read would open under the name; nothing for anything
// else.
std::optional<std::uint64_t> file_size(const char* name);
// Whether `name` itself (a link not followed) is a directory.
bool entry_is_directory(const char* name);
// The entries of a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> list_directory(const char* directory);
// Where files of the moment belong: $TMPDIR when it names a directory, else /tmp.
std::string temporary_directory();

}  // namespace quil::platform
