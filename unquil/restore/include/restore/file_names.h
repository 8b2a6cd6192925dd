// Names: of the restored file, of volume files, and as a terminal may show them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quil::unquil {

// ---- the restored file's name -----------------------------------------------------------------

// The file-name part of a name from a header or a switch: what follows the last '/', '\' and
// ':' (a directory or a drive prefix is stripped). Nothing when that is empty, "." or "..", or
// holds a control character: no volume can make the tool write outside its output directory.
std::optional<std::string> safe_file_name(std::string_view name);
// The same for a name that a volume's header gives, which nobody chose on this machine: also
// nothing when the name holds a byte outside printable ASCII, or its file-name part begins with
// "." (a hidden file such as .bashrc) or "-" (which a later command would take for an option).
std::optional<std::string> header_file_name(std::string_view name);

// A name as it may be shown on a terminal: bytes below 0x20 and 0x7F become '?'.
std::string shown(std::string_view name);

// ---- volume files -----------------------------------------------------------------------------

// A path's directory with its last '/' or '\' ("" when it has none), and the name after it.
std::string directory_part(std::string_view path);
std::string file_part(std::string_view path);
// "NAME.123" gives 123; anything else nothing.
std::optional<int> volume_number_of(std::string_view file_name);
// The name without its last "." and what follows (a name that begins with its only "." stays).
std::string without_extension(std::string_view file_name);
// The base that quil gives the volumes of a source: the name part up to its first ".", at most
// 8 characters.
std::string volume_base_of(std::string_view source_name);

}  // namespace quil::unquil
