// Names: either slash, the case-blind resolution of open_read, and directories.
#include "platform/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_internal.h"

namespace quil::platform {
namespace {

// How the directory `resolved` (empty for the current one, else ending in '/') spells `part`:
// as it is when an entry has that name (and "." and ".." as they are), else as the one entry that
// matches it ignoring case; nothing when none or several do.
std::optional<std::string> spelling_in(const std::string& resolved, const std::string& part) {
  if (part == "." || part == ".." || exists_exactly(resolved + part)) return part;
  const std::string directory = resolved.empty() ? "." : resolved;
  std::optional<std::string> found;
  for (std::string& entry : list_directory(directory.c_str())) {
    if (!same_ignoring_case(entry, part)) continue;
    if (found) return std::nullopt;
    found = std::move(entry);
  }
  return found;
}

}  // namespace

std::string with_slashes(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool exists_exactly(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> resolve_name(const char* name) {
  const std::string path = with_slashes(name);
  if (path.empty()) return std::nullopt;
  if (exists_exactly(path)) return path;
  // Component by component, each spelt as its directory spells it; empty components (doubled or
  // trailing slashes) add nothing.
  std::string resolved = path.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::optional<std::string> spelt = spelling_in(resolved, part);
    if (!spelt) return std::nullopt;
    resolved += *spelt;
    if (end != path.size()) resolved += '/';
  }
  return resolved;
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

bool path_exists(const char* name) { return exists_exactly(with_slashes(name)); }

std::optional<std::uint64_t> file_size(const char* name) {
  const std::optional<std::string> path = resolve_name(name);
  struct stat st;
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_directory(const char* name) {
  struct stat st;
  return ::stat(with_slashes(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_is_directory(const char* name) {
  struct stat st;
  return ::lstat(with_slashes(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_directory(const char* directory) {
  std::vector<std::string> entries;
  DIR* dir = ::opendir(with_slashes(directory).c_str());
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  ::closedir(dir);
  return entries;
}

std::string temporary_directory() {
  const char* variable = std::getenv("TMPDIR");
  if (variable && *variable && is_directory(variable)) return variable;
  return "/tmp";
}

}  // namespace quil::platform
