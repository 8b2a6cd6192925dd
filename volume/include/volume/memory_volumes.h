// The volumes of a run kept in memory, for a caller without files (a browser page, the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "volume/writer.h"

namespace quil {

class MemoryVolumes : public VolumeSinks {
 public:
  struct Volume {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };

  ByteSink* begin_volume(std::string_view name) override {
    current_name_ = name;
    current_ = VectorSink{};
    return &current_;
  }
  VolumeOutcome keep_volume() override {
    volumes_.push_back({current_name_, std::move(current_.bytes())});
    return VolumeOutcome::written;
  }
  void drop_volume() override { current_ = VectorSink{}; }
  std::optional<std::string> place_volumes() override {
    placed_ = true;
    return std::nullopt;
  }

  // The volumes kept, in order; they have their names once `placed` is true.
  const std::vector<Volume>& volumes() const { return volumes_; }
  bool placed() const { return placed_; }

 private:
  std::string current_name_;
  VectorSink current_;
  std::vector<Volume> volumes_;
  bool placed_ = false;
};

}  // namespace quil
