#include "directory_search.h"

#include <algorithm>

namespace quil::unquil {

void DirectorySearch::search(std::size_t run) {
  VolumeSearch search = session_.search_for(run);
  list_candidates(search);
  // The files about to be read belong to the first pass's work as well.
  for (const auto& [number, paths] : search.files()) {
    if (search.is_named(paths.front())) continue;
    if (const std::optional<std::uint64_t> size = platform::file_size(paths.front().c_str()))
      platform::progress_expect(*size);
  }
  for (const auto& [number, paths] : search.files()) {
    compare_copies(run, number, paths);
    if (!search.is_named(paths.front())) read_found(run, number, paths.front());
  }
}

// Files for each number: the named ones first, then those of the directories in the order of
// their names.
void DirectorySearch::list_candidates(VolumeSearch& search) {
  for (const std::string& directory : search.directories()) {
    for (const std::string& entry : listing(directory)) {
      std::optional<VolumeFile> file = search.takes(directory, entry);
      if (file && !platform::is_directory(file->path.c_str())) search.add(std::move(*file));
    }
  }
}

const std::vector<std::string>& DirectorySearch::listing(const std::string& directory) {
  auto listed = listings_.find(directory);
  if (listed == listings_.end()) {
    std::vector<std::string> entries = platform::list_directory(directory.empty() ? "." : directory.c_str());
    std::sort(entries.begin(), entries.end());
    listed = listings_.emplace(directory, std::move(entries)).first;
  }
  return listed->second;
}

// The first file for a number is the one used; any other must hold the same bytes.
void DirectorySearch::compare_copies(std::size_t run, int number, const std::vector<std::string>& paths) {
  for (std::size_t k = 1; k < paths.size(); ++k) {
    if (!same_bytes(paths.front(), paths[k]))
      session_.add_differing_copy(run, number, paths.front(), paths[k]);
  }
}

// The file found for this number is read once, also when it is searched for several runs.
void DirectorySearch::read_found(std::size_t run, int number, const std::string& path) {
  const FoundInput found = session_.add_found_input(run, number, path);
  if (!found.wants_bytes) return;
  files_.add(InputFile{path, false});
  files_.read_into(session_, found.input);
}

}  // namespace quil::unquil
