#include "unquil/unquil.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "front/password.h"
#include "platform/platform.h"
#include "unquil/restore.h"

namespace quil::unquil {
namespace {

constexpr char kUsageText[] =
    "Usage: unquil <volume> [more volumes] [/t] [/y] [/o<dir>] [/f<name>] [/r [/n] [/p] [/l]]\n";
constexpr char kWrongLineText[] = "Wrong command line parameter: ";
constexpr char kCannotOpenText[] = "Unable to open: ";
constexpr char kCannotReadText[] = "Unable to read: ";
constexpr char kNoDirectoryText[] = "Output directory not found: ";
constexpr char kBadNameText[] = "No usable file name in ";
constexpr char kExistsText[] = "Target file exists: ";
constexpr char kCannotCreateText[] = "Unable to create target file: ";
constexpr char kCannotWriteText[] = "Unable to write target file: ";
constexpr char kPasswordText[] = "Enter password: ";
constexpr char kTooShortText[] = "\nPassword too short!\n";
constexpr char kTargetText[] = "Target file: ";
constexpr char kDoneText[] = "\nDone!\n";
constexpr char kTestedText[] = "\nAll checks passed; nothing written.\n";

// Reads through the platform layer in large pieces: each byte of a volume is read twice, once
// to check and once to decode, and nothing of a volume is held beyond one piece.
// A piece of the platform's buffer size goes straight to the kernel without a copy.
constexpr std::size_t kPieceSize = 1 << 18;
std::uint8_t piece[kPieceSize];

void say(std::string_view text) { platform::console_write(text); }

struct Options {
  std::vector<std::string> inputs;
  bool test = false;      // /T: check everything, write nothing
  bool replace = false;   // /Y: an existing output file may be replaced
  bool raw = false;       // /R: volumes without header and trailer lines
  bool numbered = false;  // /N, /P, /L: how raw volumes were made
  bool crypt = false;
  bool pack = false;
  std::optional<std::string> directory;  // /O<dir>
  std::optional<std::string> name;       // /F<name>
};

[[noreturn]] void wrong_command_line(const char* argument) {
  say(kWrongLineText);
  say(argument);
  say("\n");
  say(kUsageText);
  platform::exit_process(kWrongCommandLine);
}

// Switches begin with "/" and may come in either case and any order. Unlike quil, the tool
// keeps the case of its arguments: input names are matched ignoring case anyway, and the output
// directory and name must stay as typed on a file system that tells case apart.
Options parse_options(int argc, char** argv) {
  Options options;
  std::set<char> seen;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '/') {
      options.inputs.emplace_back(argument);
      continue;
    }
    const char letter = static_cast<char>(argument[1] >= 'a' && argument[1] <= 'z' ? argument[1] - 32 : argument[1]);
    if (!seen.insert(letter).second) wrong_command_line(argument);
    const char* value = argument[1] ? argument + 2 : argument + 1;
    switch (letter) {
      case 'T': options.test = true; break;
      case 'Y': options.replace = true; break;
      case 'R': options.raw = true; break;
      case 'N': options.numbered = true; break;
      case 'P': options.crypt = true; break;
      case 'L': options.pack = true; break;
      case 'O':
        if (!*value) wrong_command_line(argument);
        options.directory = value;
        break;
      case 'F':
        if (!*value) wrong_command_line(argument);
        options.name = value;
        break;
      default: wrong_command_line(argument);
    }
  }
  // With headers the volumes say how they were made; only raw volumes need telling.
  if (!options.raw && (options.numbered || options.crypt || options.pack)) {
    wrong_command_line(options.numbered ? "/N without /R" : options.crypt ? "/P without /R" : "/L without /R");
  }
  if (options.inputs.empty()) wrong_command_line("no volume named");
  return options;
}

std::string directory_part(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string file_part(const std::string& path) { return path.substr(directory_part(path).size()); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

// "NAME.123" gives 123; anything else nothing.
std::optional<int> volume_number_of(const std::string& file_name) {
  if (file_name.size() < 5 || file_name[file_name.size() - 4] != '.') return std::nullopt;
  int number = 0;
  for (std::size_t i = file_name.size() - 3; i < file_name.size(); ++i) {
    if (file_name[i] < '0' || file_name[i] > '9') return std::nullopt;
    number = number * 10 + (file_name[i] - '0');
  }
  return number;
}

std::string without_extension(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

// The base that quil gives the volumes of a source: the name part up to its first ".", at most
// 8 characters.
std::string volume_base_of(const std::string& source_name) {
  const std::string name = safe_file_name(source_name).value_or("");
  return name.substr(0, std::min<std::size_t>(8, name.find('.')));
}

// One run's files and volumes as they are found.
class Restore {
 public:
  explicit Restore(const Options& options) : options_(options) {}
  int run();

 private:
  int scan(const std::string& name, bool wanted_by_search, int wanted_number);
  void search_directory();
  RunCheck check();
  std::string missing_name(int number) const;
  int restore(const RunCheck& run, const ProblemList& problems);
  bool decode_volumes(const RunCheck& run, RunDecoder& decoder, ProblemList& problems);
  int report(const ProblemList& problems);
  std::optional<std::string> output_name(const RunIdentity& identity);

  const Options& options_;
  std::vector<std::string> files_;
  std::vector<ScannedVolume> volumes_;
  ProblemList problems_;
  std::map<std::string, std::string> directory_entries_;  // upper-cased entry -> entry
  bool listed_ = false;
};

// Scans one file and adds what it holds. A file read only because the directory search hoped
// it was the run's next volume is dropped unless it is. Returns an exit status, 0 to go on.
int Restore::scan(const std::string& name, bool wanted_by_search, int wanted_number) {
  const platform::Handle handle = platform::open_read(name.c_str());
  if (handle == platform::kInvalidHandle) {
    if (wanted_by_search) return 0;
    say(kCannotOpenText);
    say(name);
    say("\n");
    return kCannotOpen;
  }
  ScanSettings settings;
  if (options_.raw) {
    settings.raw = true;
    settings.raw_identity.numbered = options_.numbered;
    settings.raw_identity.crypt = options_.crypt;
    settings.raw_identity.pack = options_.pack;
    const std::optional<int> number = volume_number_of(file_part(name));
    if (!number && options_.inputs.size() > 1) {
      platform::close_file(handle);
      problems_.add(name, 0, "cannot tell which volume this is (raw volumes are named NAME.000, NAME.001, ...)");
      files_.push_back(name);
      return 0;
    }
    settings.raw_number = number.value_or(0);
  }
  VolumeScanner scanner{name, static_cast<int>(files_.size()), settings};
  for (;;) {
    const std::ptrdiff_t count = platform::read_file(handle, piece, kPieceSize);
    if (count < 0) {
      platform::close_file(handle);
      say(kCannotReadText);
      say(name);
      say("\n");
      return kCannotOpen;
    }
    if (count == 0) break;
    scanner.feed(std::span<const std::uint8_t>(piece, static_cast<std::size_t>(count)));
  }
  scanner.finish();
  platform::close_file(handle);

  if (wanted_by_search && wanted_number >= 0) {
    const bool useful = std::any_of(scanner.volumes.begin(), scanner.volumes.end(), [&](const ScannedVolume& v) {
      return v.number == wanted_number && (volumes_.empty() || v.identity == volumes_.front().identity);
    });
    if (!useful) return 0;
  }
  files_.push_back(name);
  if (scanner.volumes.empty() && !options_.raw) {
    scanner.problems.add(name, 0,
                         scanner.stray_body_lines > 0 && scanner.problems.empty()
                             ? "no volume found (its lines look like raw volumes: give /R)"
                             : "no volume found");
  }
  problems_.append(scanner.problems);
  for (ScannedVolume& v : scanner.volumes) volumes_.push_back(std::move(v));
  return 0;
}

RunCheck Restore::check() {
  return check_run(volumes_, files_, options_.raw, [this](int n) { return missing_name(n); });
}

std::string Restore::missing_name(int number) const {
  std::string base;
  if (!options_.raw && !volumes_.empty()) base = volume_base_of(volumes_.front().identity.source_name);
  if (base.empty()) base = without_extension(file_part(options_.inputs.front()));
  std::string digits = std::to_string(number);
  digits.insert(0, 3 - digits.size(), '0');
  return directory_part(options_.inputs.front()) + base + "." + digits;
}

// Looks in the first file's directory for the volumes the run still lacks, by the names quil
// gives them (base name plus three digits, case ignored).
void Restore::search_directory() {
  const std::string directory = directory_part(options_.inputs.front());
  std::set<std::string> tried;
  for (const std::string& f : files_) tried.insert(f);
  for (int round = 0; round < 1000; ++round) {
    const RunCheck run = check();
    if (!run.found) return;
    std::vector<int> wanted = run.missing;
    if (run.next_candidate >= 0) wanted.push_back(run.next_candidate);
    if (wanted.empty()) return;
    if (!listed_) {
      listed_ = true;
      for (const std::string& entry : platform::list_directory(directory.empty() ? "." : directory.c_str())) {
        std::string key = entry;
        for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        directory_entries_.emplace(key, entry);
      }
    }
    std::vector<std::string> bases;
    if (!options_.raw) bases.push_back(volume_base_of(volumes_.front().identity.source_name));
    bases.push_back(without_extension(file_part(options_.inputs.front())));
    bool scanned_any = false;
    for (int n : wanted) {
      for (const std::string& base : bases) {
        std::string key = base + "." + (n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n);
        for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        const auto it = directory_entries_.find(key);
        if (it == directory_entries_.end()) continue;
        const std::string path = directory + it->second;
        if (!tried.insert(path).second) continue;
        if (std::any_of(files_.begin(), files_.end(), [&](const std::string& f) { return same_ignoring_case(f, path); })) continue;
        const bool probe = n == run.next_candidate;
        scan(path, true, probe ? n : -1);
        scanned_any = true;
      }
    }
    if (!scanned_any) return;
  }
}

std::optional<std::string> Restore::output_name(const RunIdentity& identity) {
  if (options_.name) return safe_file_name(*options_.name);
  if (options_.raw) return safe_file_name(without_extension(file_part(options_.inputs.front())));
  return safe_file_name(identity.source_name);
}

int Restore::report(const ProblemList& problems) {
  for (const Problem& p : problems.kept) {
    say(format_problem(p));
    say("\n");
  }
  if (problems.total > problems.kept.size()) {
    say("... and " + std::to_string(problems.total - problems.kept.size()) + " more\n");
  }
  say("\n");
  say(std::to_string(problems.total));
  say(problems.total == 1 ? " problem found; nothing written.\n" : " problems found; nothing written.\n");
  return kDamaged;
}

// The second pass: every volume of the run in order, from its header line on, through the
// decoder. A volume that follows the one before in the same file is read on without a seek.
bool Restore::decode_volumes(const RunCheck& run, RunDecoder& decoder, ProblemList& problems) {
  platform::Handle handle = platform::kInvalidHandle;
  int open_file = -1;
  std::uint64_t piece_offset = 0, piece_length = 0;
  int previous = -1;
  const std::uint64_t width = run.identity.numbered ? kNumberedLineChars : kLineChars;
  const bool damaged = !problems.empty();
  std::string last_file;
  std::uint64_t last_line = 0;
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const ScannedVolume& v = volumes_[run.order[k]];
    const std::string& name = files_[v.file];
    decoder.begin_volume(v.number != previous + 1);
    previous = v.number;
    if (v.line_count == 0) continue;
    if (open_file != v.file) {
      if (handle != platform::kInvalidHandle) platform::close_file(handle);
      handle = platform::open_read(name.c_str());
      open_file = v.file;
      piece_length = 0;
      if (handle == platform::kInvalidHandle) {
        problems.add(name, 0, "cannot be opened again");
        open_file = -1;
        continue;
      }
    }
    std::uint32_t remaining = v.line_count;
    bool header = !options_.raw;
    bool changed = false;
    const bool last_volume = k + 1 == run.order.size();
    auto on_line = [&](const Line& line) {
      if (line.length == 0) return true;
      if (header) {
        header = false;
        return true;
      }
      const bool fits = line.length == line.text.size() &&
                        (line.length == width || (width == kLineChars && is_short_line_length(line.length)));
      if (!fits) {
        // Already reported by the first pass; a clean first pass means the file has changed.
        if (!damaged) {
          changed = true;
          return false;
        }
        decoder.skip_line();
        --remaining;
        return remaining > 0;
      }
      --remaining;
      decoder.line(line.text, name, line.number, last_volume && remaining == 0);
      last_file = name;
      last_line = line.number;
      return remaining > 0 && !decoder.sink_failed();
    };
    // Batches of whole lines come after the header; the decoder takes them all at once, up to
    // the volume's last line.
    auto on_batch = [&](const LineBatch& batch) {
      if (header) return LineSplitter::each_line(batch, on_line);
      LineBatch part = batch;
      part.count = std::min<std::size_t>(batch.count, remaining);
      const std::size_t taken = decoder.lines(part, name, last_volume && part.count == remaining);
      remaining -= static_cast<std::uint32_t>(taken);
      last_file = name;
      last_line = part.number + taken - 1;
      return BatchTaken{taken, remaining > 0 && !decoder.sink_failed()};
    };
    LineSplitter splitter(v.start_offset, options_.raw ? 1 : v.header_line);
    splitter.expect_width(width);
    std::span<const std::uint8_t> bytes;
    if (piece_length > 0 && v.start_offset >= piece_offset && v.start_offset < piece_offset + piece_length) {
      bytes = std::span<const std::uint8_t>(piece + (v.start_offset - piece_offset),
                                            static_cast<std::size_t>(piece_offset + piece_length - v.start_offset));
    } else {
      piece_offset = v.start_offset;
      piece_length = 0;
      if (!platform::seek_file(handle, v.start_offset)) changed = true;
    }
    while (!changed && !splitter.stopped()) {
      if (bytes.empty()) {
        piece_offset += piece_length;
        const std::ptrdiff_t count = platform::read_file(handle, piece, kPieceSize);
        if (count <= 0) {
          piece_length = 0;
          break;
        }
        piece_length = static_cast<std::uint64_t>(count);
        bytes = std::span<const std::uint8_t>(piece, static_cast<std::size_t>(count));
      }
      splitter.feed(bytes, on_line, on_batch);
      bytes = {};
    }
    if (!splitter.stopped() && !changed) splitter.finish(on_line);
    if (decoder.sink_failed()) break;
    if (changed || remaining > 0) problems.add(name, 0, "changed while it was being read");
  }
  if (handle != platform::kInvalidHandle) platform::close_file(handle);
  decoder.finish(last_file, last_line);
  return !decoder.sink_failed();
}

int Restore::restore(const RunCheck& run, const ProblemList& found) {
  const RunIdentity& id = run.identity;
  const bool clean = found.empty();
  ProblemList problems = found;
  const bool write = !options_.test;

  std::string target, temporary;
  platform::CleanupToken temporary_cleanup = platform::kNoCleanup;
  platform::Handle output = platform::kInvalidHandle;
  if (clean && write) {
    const std::optional<std::string> name = output_name(id);
    if (!name) {
      say(kBadNameText);
      say(options_.name ? "/F: " + *options_.name : options_.raw ? options_.inputs.front() : "the header: " + id.source_name);
      say(" (give /F<name>)\n");
      return kCannotWrite;
    }
    std::string directory;
    if (options_.directory) {
      directory = *options_.directory;
      if (!platform::is_directory(directory.c_str())) {
        say(kNoDirectoryText);
        say(directory);
        say("\n");
        return kCannotWrite;
      }
      if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    }
    target = directory + *name;
    if (!options_.replace && platform::path_exists(target.c_str())) {
      say(kExistsText);
      say(target);
      say(" (give /Y to replace it)\n");
      return kCannotWrite;
    }
    // The data goes to a new file beside the target and takes the target's name only when every
    // check has passed, so a failed run never leaves a half-restored file under the real name.
    for (int i = 0; i < 100 && output == platform::kInvalidHandle; ++i) {
      temporary = directory + "UNQUIL" + (i < 10 ? "0" : "") + std::to_string(i) + ".$$$";
      output = platform::create_new_file(temporary.c_str());
    }
    if (output == platform::kInvalidHandle) {
      say(kCannotCreateText);
      say(temporary);
      say("\n");
      return kCannotWrite;
    }
    temporary_cleanup = platform::register_cleanup_file(temporary.c_str());
  }
  DecodeSettings settings;
  settings.numbered = id.numbered;
  settings.crypt = id.crypt;
  settings.pack = id.pack;
  settings.raw = options_.raw;
  // Only a packed stream can be checked by decoding; a test of other volumes needs no decoding.
  settings.decode = clean && (write || id.pack);
  if (id.numbered && !options_.raw) settings.size = id.size;
  if (!settings.decode && !id.numbered) {
    if (!problems.empty()) return report(problems);
    say(kTestedText);
    return kRestored;
  }

  RunDecoder decoder(settings, problems, [&](std::span<const std::uint8_t> bytes) {
    return output == platform::kInvalidHandle || platform::write_file(output, bytes.data(), bytes.size());
  });
  if (settings.decode && id.crypt) {
    say(kPasswordText);
    PasswordEntry entry{};
    read_password(entry);
    say("\n");
    if (std::strlen(entry.data()) < static_cast<std::size_t>(kMinPasswordChars)) {
      say(kTooShortText);
      platform::exit_process(kPasswordTooShort);
    }
    decoder.set_password(entry.data());
    entry.fill(0);
  }

  bool written = decode_volumes(run, decoder, problems);
  if (output != platform::kInvalidHandle) {
    written = platform::close_file(output) && written;
    output = platform::kInvalidHandle;
  }
  auto drop_temporary = [&] {
    if (temporary.empty()) return;
    platform::delete_file(temporary.c_str());
    platform::release_cleanup_file(temporary_cleanup);
  };
  if (!written) {
    drop_temporary();
    say(kCannotWriteText);
    say(target);
    say("\n");
    return kCannotWrite;
  }
  if (!problems.empty()) {
    drop_temporary();
    return report(problems);
  }
  if (!write) {
    say(kTestedText);
    return kRestored;
  }
  const bool renamed = options_.replace ? platform::rename_replace(temporary.c_str(), target.c_str())
                                        : platform::rename_new(temporary.c_str(), target.c_str());
  if (!renamed) {
    drop_temporary();
    say(platform::path_exists(target.c_str()) && !options_.replace ? kExistsText : kCannotCreateText);
    say(target);
    say("\n");
    return kCannotWrite;
  }
  platform::release_cleanup_file(temporary_cleanup);
  say(kTargetText);
  say(target);
  say("\n");
  say(kDoneText);
  return kRestored;
}

int Restore::run() {
  for (const std::string& name : options_.inputs) {
    if (const int status = scan(name, false, -1)) return status;
  }
  search_directory();
  const RunCheck run = check();
  ProblemList problems = problems_;
  problems.append(run.problems);
  if (!run.found) return report(problems);

  for (std::size_t index : run.order) {
    const ScannedVolume& v = volumes_[index];
    std::string digits = std::to_string(v.number);
    digits.insert(0, 3 - digits.size(), '0');
    say("Volume " + digits + ": " + files_[v.file]);
    if (v.header_line > 0) say(" line " + std::to_string(v.header_line));
    say("\n");
  }
  // Without line numbers and a size, a run whose last volume found is full looks the same as
  // one whose later volumes are lost.
  if (run.split && run.next_candidate >= 0 && problems.empty()) {
    say("Note: the last volume found is full, so a missing volume after it could not be told.\n");
  }
  return restore(run, problems);
}

}  // namespace

int unquil_main(int argc, char** argv) {
  platform::install_exit_guards();
  if (argc <= 1) {
    say(kUsageText);
    return kNothingToDo;
  }
  const Options options = parse_options(argc, argv);
  Restore restore(options);
  return restore.run();
}

}  // namespace quil::unquil
