// The volumes of a run kept in memory, for a caller without files (a browser page, the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volume/writer.h"

namespace quil {

class MemoryVolumes : public VolumeSinks {
 public:
  struct Volume {
    std::string name;
    VectorSink bytes;
  };

  ByteSink* begin_volume(std::string_view name) override {
    volumes_.push_back({std::string(name), {}});
    return &volumes_.back().bytes;
  }
  VolumeOutcome keep_volume() override { return VolumeOutcome::written; }
  void drop_volume() override { volumes_.pop_back(); }
  std::optional<std::string> place_volumes() override {
    placed_ = true;
    return std::nullopt;
  }

  // The volumes kept, in order; they have their names once `placed` is true.
  const std::vector<Volume>& volumes() const { return volumes_; }
  bool placed() const { return placed_; }

 private:
  std::vector<Volume> volumes_;
  bool placed_ = false;
};

}  // namespace quil
