// Which files beside the named ones belong to a run: every file in a named volume's directory
// whose name is one of the run's base names, a dot and three digits (REPORT.000, report.001, ...,
// case ignored). So a volume missing anywhere shows, whichever volume was named, and so does one
// that is there twice with other bytes. This decides; listing the directories, comparing files
// and reading them is the tool's.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "restore/header.h"

namespace quil::unquil {

struct VolumeFile {
  int number = 0;
  std::string path;
};

class VolumeSearch {
 public:
  // A search for nothing.
  VolumeSearch() = default;
  // For the run of `identity`: `run_paths` are the paths of the named files that hold its
  // volumes, `named_paths` those of every named file.
  VolumeSearch(const RunIdentity& identity, bool raw, std::span<const std::string> run_paths,
               std::span<const std::string> named_paths);

  // The directories to list, each as the start of its entries' paths ("" for the current one).
  const std::set<std::string>& directories() const { return directories_; }
  // The file that `entry`, listed in `directory`, is for the search, or nothing: when its name
  // is none of the run's volume names, or it was named.
  std::optional<VolumeFile> takes(std::string_view directory, std::string_view entry) const;
  void add(VolumeFile file);
  // The files for each volume number: the named ones first, then the others in the order added.
  const std::map<int, std::vector<std::string>>& files() const { return files_; }
  bool is_named(const std::string& path) const { return named_.count(path) > 0; }

 private:
  std::optional<int> number_if_volume_name(std::string_view file_name) const;

  std::set<std::string> bases_;  // upper-cased
  std::set<std::string> directories_;
  std::set<std::string> named_;
  std::map<int, std::vector<std::string>> files_;
};

}  // namespace quil::unquil
