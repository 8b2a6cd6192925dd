// The volumes of a run as files in the current directory. Each is written where no name refers
// to it and, once complete, kept under a name of the run's own; only when all are complete do
// they take their names, together, replacing older volumes. A lock per volume base name keeps
// another run from writing volumes of the same names meanwhile. What is still here when the
// object goes (the run failed) is removed, and older volumes stay as they were.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "volume/writer.h"

namespace quil {

class VolumeFiles : public VolumeSinks {
 public:
  VolumeFiles() = default;
  VolumeFiles(const VolumeFiles&) = delete;
  VolumeFiles& operator=(const VolumeFiles&) = delete;
  ~VolumeFiles() override;

  ByteSink* begin_volume(std::string_view name) override;
  VolumeOutcome keep_volume() override;
  void drop_volume() override;
  std::optional<std::string> place_volumes() override;

 private:
  class File : public ByteSink {
   public:
    platform::Handle handle = platform::kInvalidHandle;
    bool write(std::span<const std::uint8_t> bytes) override;
    void expect(std::uint64_t size) override;
    std::span<std::uint8_t> room() override;
    bool commit(std::size_t count) override;
  };

  bool lock(std::string_view first_volume);

  File current_;
  std::string current_name_;
  std::vector<platform::Placement> volumes_;
  platform::Lock lock_ = platform::kNoLock;
  bool begun_ = false;
};

}  // namespace quil
