// The packed bytes of /L in a temporary of the run's own in the current directory: made where no
// existing file can be it, so that nothing stands in its way and it takes nothing with it, and
// gone as soon as it is closed, however the run ends (unnamed where the file system allows it,
// else under a fresh name that the run removes).
#pragma once

#include "adapters/file_input.h"
#include "front/kept_input.h"

namespace quil {

class PackedFile : public PackedStore {
 public:
  bool create() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  bool finish() override;
  KeptInput& packed() override { return file_; }
  void discard() override { file_.close(); }

 private:
  FileInput file_;
};

}  // namespace quil
