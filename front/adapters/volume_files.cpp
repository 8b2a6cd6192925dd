#include "adapters/volume_files.h"

#include <utility>

#include "adapters/own_files.h"

namespace quil {

bool VolumeFiles::File::write(std::span<const std::uint8_t> bytes) {
  return platform::write_file(handle, bytes.data(), bytes.size());
}

void VolumeFiles::File::expect(std::uint64_t size) { platform::reserve_file(handle, size); }

std::span<std::uint8_t> VolumeFiles::File::room() {
  std::size_t size = 0;
  void* at = platform::write_room(handle, size);
  return {static_cast<std::uint8_t*>(at), at ? size : 0};
}

bool VolumeFiles::File::commit(std::size_t count) { return platform::commit_write(handle, count); }

VolumeFiles::~VolumeFiles() {
  for (const platform::Placement& volume : volumes_) platform::remove_registered_file(volume.cleanup);
  platform::release_lock(lock_);
}

// One lock for every volume of a base name: two runs that would write the same names never
// interleave, and runs with different names go ahead side by side.
bool VolumeFiles::lock(std::string_view first_volume) {
  std::string name = kOwnFilePrefix;
  name += first_volume.substr(0, first_volume.find('.'));
  name += ".lock";
  lock_ = platform::take_lock(name.c_str());
  return lock_ != platform::kNoLock;
}

ByteSink* VolumeFiles::begin_volume(std::string_view name) {
  const bool first = !begun_;
  begun_ = true;
  if (first && !lock(name)) return nullptr;
  current_name_ = name;
  // A directory under the name could not be replaced at the end: the run stops here instead.
  if (platform::entry_is_directory(current_name_.c_str())) return nullptr;
  current_.handle = platform::create_unnamed_file("", kOwnFilePrefix);
  if (current_.handle == platform::kInvalidHandle) return nullptr;
  return &current_;
}

VolumeOutcome VolumeFiles::keep_volume() {
  const platform::Handle handle = std::exchange(current_.handle, platform::kInvalidHandle);
  if (!platform::flush_file(handle)) {
    platform::close_file(handle);  // unnamed, so it is gone
    return VolumeOutcome::cannot_write;
  }
  platform::Placement volume;
  const std::string prefix = kOwnFilePrefix + current_name_ + "-";
  volume.temporary = platform::name_file_uniquely(handle, prefix.c_str(), &volume.cleanup);
  if (volume.temporary.empty()) {
    platform::close_file(handle);
    return VolumeOutcome::cannot_create;
  }
  volume.name = current_name_;
  if (!platform::close_file(handle)) {
    platform::remove_registered_file(volume.cleanup);
    return VolumeOutcome::cannot_write;
  }
  volumes_.push_back(std::move(volume));
  return VolumeOutcome::written;
}

void VolumeFiles::drop_volume() {
  platform::close_file(std::exchange(current_.handle, platform::kInvalidHandle));  // unnamed, so it is gone
}

std::optional<std::string> VolumeFiles::place_volumes() {
  const std::ptrdiff_t failed = platform::place_files(volumes_);
  if (failed >= 0) return volumes_[static_cast<std::size_t>(failed)].name;
  volumes_.clear();
  return std::nullopt;
}

}  // namespace quil
