/*
 * Decides which directory entries may be further volumes of a run, by volume number and base name,
 * compared in upper case. The constructor gathers the base names and files the run's own paths by
 * number. An entry accepted by takes() is recorded only once it is handed to add(). For an unsplit
 * run that is not raw, no base is gathered, so no entry matches.
 */
#include "restore/volume_search.h"

#include "restore/ascii.h"
#include "restore/file_names.h"

namespace quil::unquil {

VolumeSearch::VolumeSearch(const RunIdentity& identity, bool raw, std::span<const std::string> run_paths,
                           std::span<const std::string> named_paths) {
  // A run of one volume needs no other file: it is here.
  if (!raw && !identity.split) return;
  if (!raw) bases_.insert(upper_cased(volume_base_of(identity.source_name)));
  for (const std::string& path : run_paths) {
    directories_.insert(directory_part(path));
    const std::string name = file_part(path);
    if (volume_number_of(name)) bases_.insert(upper_cased(without_extension(name)));
  }
  bases_.erase("");
  named_.insert(named_paths.begin(), named_paths.end());
  for (const std::string& path : run_paths) {
    // This needs the complete set of bases, hence a second loop over the same paths.
    if (const std::optional<int> number = number_if_volume_name(file_part(path)))
      files_[*number].push_back(path);
  }
}

std::optional<int> VolumeSearch::number_if_volume_name(std::string_view file_name) const {
  const std::optional<int> number = volume_number_of(file_name);
  if (!number || bases_.count(upper_cased(without_extension(file_name))) == 0) return std::nullopt;
  return number;
}

std::optional<VolumeFile> VolumeSearch::takes(std::string_view directory, std::string_view entry) const {
  const std::optional<int> number = number_if_volume_name(entry);
  if (!number) return std::nullopt;
  // No separator is inserted, so the directory must bring its own.
  std::string path = std::string(directory) + std::string(entry);
  if (is_named(path)) return std::nullopt;
  return VolumeFile{*number, std::move(path)};
}

void VolumeSearch::add(VolumeFile file) { files_[file.number].push_back(std::move(file.path)); }

}  // namespace quil::unquil
