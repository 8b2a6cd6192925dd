// Where the texts of a run go: the small interface through which the volume writer and the rest of
// quil's run report to the user without knowing whether a console or a page shows them, and its
// memory form.
#pragma once

#include <string>
#include <string_view>

namespace quil {

class ConsoleText {
 public:
  virtual ~ConsoleText() = default;
  // One of quil's own texts, as it stands; "\n" is a line end, whatever the console makes of it.
  virtual void text(std::string_view text) = 0;
  // A name or other text the user typed, which may hold any byte: shown so that none of them can
  // act on a terminal (control bytes as '?').
  virtual void name(std::string_view name) = 0;
};

// Keeps the texts in order, as the console shows them: "\n" as it stands, and each control byte
// of a name (below 0x20, and 0x7F) as '?'.
class ConsoleTranscript : public ConsoleText {
 public:
  void text(std::string_view text) override { all_ += text; }
  void name(std::string_view name) override {
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      all_ += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
  }
  const std::string& all() const { return all_; }

 private:
  std::string all_;
};

}  // namespace quil
