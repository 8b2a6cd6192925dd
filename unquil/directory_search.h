// The directory search on the file system: lists the directories the session's search names,
// compares the files found for one volume and reads the new ones into the session.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "input_files.h"
#include "restore/session.h"

namespace quil::unquil {

class DirectorySearch {
 public:
  DirectorySearch(RestoreSession& session, InputFiles& files) : session_(session), files_(files) {}

  // Finds the other volume files of the run and reads them into the session. A file that cannot
  // be read is taken as not there (its message is printed).
  void search(std::size_t run);

 private:
  void list_candidates(VolumeSearch& search);
  const std::vector<std::string>& listing(const std::string& directory);
  void compare_copies(std::size_t run, int number, const std::vector<std::string>& paths);
  void read_found(std::size_t run, int number, const std::string& path);

  RestoreSession& session_;
  InputFiles& files_;
  std::map<std::string, std::vector<std::string>> listings_;  // each directory listed once, sorted
};

}  // namespace quil::unquil
