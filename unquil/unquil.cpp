#include "unquil/unquil.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "password/password.h"
#include "platform/platform.h"
#include "unquil/restore.h"

#ifndef QUIL_VERSION
#define QUIL_VERSION "3.0"
#endif

namespace quil::unquil {
namespace {

constexpr char kUsageText[] =
    "Usage: unquil <volume|-> [more volumes] [/t] [/y] [/o<dir>] [/f<name>|/f-] [/r [/n] [/p] [/l]]\n";
constexpr char kHelpText[] =
    "Restores the file that quil encoded as text volumes. Name one volume (the others of its run\n"
    "are found beside it) or a file that holds volumes, such as a saved mail; - reads them from\n"
    "standard input. Every volume is checked before anything is written.\n"
    "\n"
    "  /t          test: check everything, write nothing\n"
    "  /y          replace an existing output file\n"
    "  /o<dir>     write into <dir>, which must exist; /o <dir> when its name holds a /\n"
    "  /f<name>    write the file as <name> instead of the name in the header (/f <name> too)\n"
    "  /f-         write the file to standard output, and every message to standard error\n"
    "  /r          raw volumes, made with quil /r; then give /n, /p, /l as they were given to quil\n"
    "  --          every argument after it is a volume, also when it begins with / or -\n"
    "  -h, --help, /?   this text\n"
    "  --version   the version\n"
    "\n"
    "Switch letters may be given in either case. An argument that begins with / and holds another\n"
    "/ is a file name (an absolute path), not a switch.\n"
    "\n"
    "Exit status: 0 restored (or /t found no problem), 1 nothing to do or the password dialogue\n"
    "was aborted, 2 an input cannot be read, 3 the output cannot be written, 4 damaged or\n"
    "incomplete volumes, 100 password too short, 112 wrong command line.\n";
constexpr char kVersionText[] = "unquil " QUIL_VERSION "\n";
constexpr char kWrongLineText[] = "Wrong command line parameter: ";
constexpr char kCannotOpenText[] = "Unable to open: ";
constexpr char kCannotReadText[] = "Unable to read: ";
constexpr char kNoDirectoryText[] = "Output directory not found: ";
constexpr char kBadNameText[] = "No usable file name in ";
constexpr char kExistsText[] = "Target file exists: ";
constexpr char kCannotCreateText[] = "Unable to create target file: ";
constexpr char kCannotWriteText[] = "Unable to write target file: ";
constexpr char kCannotSpoolText[] = "Unable to create a temporary file in ";
constexpr char kPasswordText[] = "Enter password: ";
constexpr char kTooShortText[] = "Password too short!\n";
constexpr char kAbortedText[] = "Aborted!\n";
constexpr char kNoTerminalText[] = "No terminal to ask for the password on.\n";
constexpr char kTargetText[] = "Target file: ";
constexpr char kDoneText[] = "\nDone!\n";
constexpr char kTestedText[] = "\nAll checks passed; nothing written.\n";
constexpr char kStandardInputName[] = "(standard input)";
constexpr char kStandardOutputName[] = "standard output";

// Reads through the platform layer in large pieces: each byte of a volume is read twice, once
// to check and once to decode, and nothing of a volume is held beyond one piece.
// A piece of the platform's buffer size goes straight to the kernel without a copy.
constexpr std::size_t kPieceSize = 1 << 18;
std::uint8_t piece[kPieceSize];

void say(std::string_view text) { platform::console_write(text); }

// The system's reason for the last failure, as " (reason)", or nothing.
std::string reason() {
  const std::string text = platform::last_error_text();
  return text.empty() ? std::string() : " (" + text + ")";
}

// ---- the command line -------------------------------------------------------------------------

struct Input {
  std::string name;  // as given; empty for standard input
  bool standard_input = false;
};

struct Options {
  std::vector<Input> inputs;
  bool test = false;      // /T: check everything, write nothing
  bool replace = false;   // /Y: an existing output file may be replaced
  bool raw = false;       // /R: volumes without header and trailer lines
  bool numbered = false;  // /N, /P, /L: how raw volumes were made
  bool crypt = false;
  bool pack = false;
  std::optional<std::string> directory;  // /O<dir>
  std::optional<std::string> name;       // /F<name>
  bool to_standard_output = false;       // /F-
};

struct CommandLine {
  enum class Action { restore, help, version, wrong };
  Action action = Action::restore;
  Options options;
  std::string wrong;  // what is wrong, for Action::wrong
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Switches are whole arguments: "/" and one letter in either case, and /O and /F with their value
// in the same argument or the next. An argument that begins with "/" and holds another "/" is a
// path, so that no absolute path is ever taken for a switch; "--" makes every later argument a
// name, and "-" stands for standard input.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  Options& options = line.options;
  std::set<char> seen;
  bool names_only = false;
  auto wrong = [&](std::string what) {
    if (line.action == CommandLine::Action::restore) {
      line.action = CommandLine::Action::wrong;
      line.wrong = std::move(what);
    }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-") {
      if (std::any_of(options.inputs.begin(), options.inputs.end(), [](const Input& in) { return in.standard_input; })) {
        wrong("- (standard input named twice)");
      }
      options.inputs.push_back({"", true});
      continue;
    }
    if (names_only) {
      options.inputs.push_back({argument, false});
      continue;
    }
    if (argument == "--") {
      names_only = true;
      continue;
    }
    if (argument == "-h" || argument == "--help" || argument == "/?") {
      line.action = CommandLine::Action::help;
      continue;
    }
    if (argument == "--version") {
      if (line.action != CommandLine::Action::help) line.action = CommandLine::Action::version;
      continue;
    }
    if (argument[0] == '-') {
      wrong(argument);
      continue;
    }
    if (argument[0] != '/' || argument.find('/', 1) != std::string::npos) {
      options.inputs.push_back({argument, false});
      continue;
    }
    const char letter = argument.size() > 1 ? upper(argument[1]) : '\0';
    if (!seen.insert(letter).second) {
      wrong(argument);
      continue;
    }
    switch (letter) {
      case 'T': case 'Y': case 'R': case 'N': case 'P': case 'L':
        if (argument.size() != 2) {
          wrong(argument);
          break;
        }
        if (letter == 'T') options.test = true;
        if (letter == 'Y') options.replace = true;
        if (letter == 'R') options.raw = true;
        if (letter == 'N') options.numbered = true;
        if (letter == 'P') options.crypt = true;
        if (letter == 'L') options.pack = true;
        break;
      case 'O':
      case 'F': {
        std::string value = argument.substr(2);
        if (value.empty()) {
          if (i + 1 == argc) {
            wrong(argument + (letter == 'O' ? " (a directory must follow)" : " (a name must follow)"));
            break;
          }
          value = argv[++i];
          if (value.empty()) {
            wrong(argument + " \"\"");
            break;
          }
        }
        if (letter == 'O') {
          options.directory = value;
        } else if (value == "-") {
          options.to_standard_output = true;
        } else {
          options.name = value;
        }
        break;
      }
      default:
        wrong(argument);
    }
  }
  // With headers the volumes say how they were made; only raw volumes need telling.
  if (!options.raw && (options.numbered || options.crypt || options.pack)) {
    wrong(options.numbered ? "/N without /R" : options.crypt ? "/P without /R" : "/L without /R");
  }
  if (options.to_standard_output && options.directory) wrong("/O with /F-");
  if (options.inputs.empty()) wrong("no volume named");
  return line;
}

// ---- names ------------------------------------------------------------------------------------

std::string directory_part(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string file_part(const std::string& path) { return path.substr(directory_part(path).size()); }

std::string upper_cased(std::string text) {
  for (char& c : text) c = upper(c);
  return text;
}

std::string three_digits(int number) {
  std::string digits = std::to_string(number);
  digits.insert(0, 3 - std::min<std::size_t>(3, digits.size()), '0');
  return digits;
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

// ---- one restore ------------------------------------------------------------------------------

struct InputFile {
  std::string path;   // to open it by; empty for standard input
  std::string shown;  // in messages: as given, or as found in its directory
  bool standard_input = false;
  bool named = true;  // named on the command line, not found by the search
  // Standard input's bytes, kept for the second pass.
  platform::Handle spool = platform::kInvalidHandle;
};

// The volumes that share one header (name and flags, and the size with N), and what else
// belongs to them.
struct Run {
  RunIdentity identity;
  std::vector<std::size_t> volumes;  // into Restore::volumes_, in the order found
  ProblemList problems;              // its problems outside its volumes
  std::vector<std::size_t> named_files;
  // Files found by the search under the name of one of its volumes that hold none of its volumes.
  struct LeftOut {
    std::size_t file;
    int number;
    std::vector<std::size_t> other_volumes;  // of other runs, into Restore::volumes_
    ProblemList problems;
  };
  std::vector<LeftOut> left_out;
};

// How one run ended, for the summary of several.
struct RunOutcome {
  int status = kRestored;
  std::string what;
};

class Restore {
 public:
  explicit Restore(const Options& options) : options_(options) {}
  ~Restore();
  int run();

 private:
  struct ScanOutcome {
    int status = 0;
    std::vector<ScannedVolume> volumes;
    ProblemList stray_problems;
  };
  ScanOutcome scan(std::size_t file, int raw_number);
  int scan_named_inputs();
  void form_runs();
  void search(std::size_t run_index);
  bool same_bytes(const std::string& a, const std::string& b);
  std::string missing_name(const Run& run, int number) const;
  std::string base_of(const Run& run) const;
  RunOutcome restore(const Run& run, bool several);
  bool decode_volumes(const std::vector<ScannedVolume>& volumes, const RunCheck& check, RunDecoder& decoder,
                      ProblemList& problems);
  int report(const ProblemList& problems, bool to_standard_output_written);
  std::optional<std::string> output_name(const Run& run);
  std::string label(const Run& run) const { return shown(run.identity.describe()); }

  const Options& options_;
  std::vector<InputFile> files_;
  std::vector<ScannedVolume> volumes_;
  std::vector<Run> runs_;
  ProblemList stray_;  // outside every run, when there are several
  std::map<std::string, std::vector<std::string>> directories_;  // listed once each
  std::map<std::string, std::size_t> searched_;  // files read by the search, by path
  bool stopped_ = false;  // the password dialogue ended the whole restore
  int stop_status_ = 0;
};

Restore::~Restore() {
  for (InputFile& file : files_) {
    if (file.spool != platform::kInvalidHandle) platform::close_file(file.spool);
  }
}

// Reads one file and finds the volumes in it; standard input is kept in a spool on the way, for
// the second pass. `raw_number` is the volume number of a raw file (-1: from its name).
Restore::ScanOutcome Restore::scan(std::size_t index, int raw_number) {
  ScanOutcome outcome;
  InputFile& file = files_[index];
  platform::Handle handle = platform::kInvalidHandle;
  if (file.standard_input) {
    handle = platform::standard_input_handle();
    const std::string place = platform::temporary_directory();
    file.spool = platform::create_unnamed_file(place.c_str(), "unquil-");
    if (file.spool == platform::kInvalidHandle) {
      say(kCannotSpoolText + shown(place) + reason() + "\n");
      if (handle != platform::kInvalidHandle) platform::close_file(handle);
      outcome.status = kCannotWrite;
      return outcome;
    }
  } else {
    handle = platform::open_read(file.path.c_str());
  }
  if (handle == platform::kInvalidHandle) {
    say(kCannotOpenText + shown(file.shown) + reason() + "\n");
    outcome.status = kCannotOpen;
    return outcome;
  }
  ScanSettings settings;
  if (options_.raw) {
    settings.raw = true;
    settings.raw_identity.numbered = options_.numbered;
    settings.raw_identity.crypt = options_.crypt;
    settings.raw_identity.pack = options_.pack;
    std::optional<int> number = raw_number >= 0 ? std::optional<int>(raw_number) : std::nullopt;
    if (!number && !file.standard_input) number = volume_number_of(file_part(file.path));
    if (!number && options_.inputs.size() > 1) {
      platform::close_file(handle);
      outcome.stray_problems.add(file.shown, 0,
                                 "cannot tell which volume this is (raw volumes are named NAME.000, NAME.001, ...)");
      return outcome;
    }
    settings.raw_number = number.value_or(0);
  }
  VolumeScanner scanner{file.shown, static_cast<int>(index), settings};
  for (;;) {
    const std::ptrdiff_t count = platform::read_file(handle, piece, kPieceSize);
    if (count < 0) {
      say(kCannotReadText + shown(file.shown) + reason() + "\n");
      platform::close_file(handle);
      outcome.status = kCannotOpen;
      return outcome;
    }
    if (count == 0) break;
    if (file.spool != platform::kInvalidHandle &&
        !platform::write_file(file.spool, piece, static_cast<std::size_t>(count))) {
      say(kCannotSpoolText + shown(platform::temporary_directory()) + reason() + "\n");
      platform::close_file(handle);
      outcome.status = kCannotWrite;
      return outcome;
    }
    scanner.feed(std::span<const std::uint8_t>(piece, static_cast<std::size_t>(count)));
  }
  scanner.finish();
  platform::close_file(handle);
  if (scanner.volumes.empty() && !options_.raw) {
    scanner.stray_problems.add(file.shown, 0,
                               scanner.stray_body_lines > 0 && scanner.problems.empty()
                                   ? "no volume found (its lines look like raw volumes: give /R)"
                                   : "no volume found");
  }
  outcome.volumes = std::move(scanner.volumes);
  outcome.stray_problems = std::move(scanner.stray_problems);
  return outcome;
}

int Restore::scan_named_inputs() {
  std::vector<ProblemList> strays;
  for (const Input& input : options_.inputs) {
    InputFile file;
    file.standard_input = input.standard_input;
    file.path = input.name;
    file.shown = input.standard_input ? kStandardInputName : input.name;
    files_.push_back(std::move(file));
    ScanOutcome outcome = scan(files_.size() - 1, -1);
    if (outcome.status != 0) return outcome.status;
    for (ScannedVolume& v : outcome.volumes) volumes_.push_back(std::move(v));
    strays.push_back(std::move(outcome.stray_problems));
  }
  form_runs();
  // A problem outside every volume belongs to the run when there is only one; among several
  // it cannot be told whose it is.
  for (const ProblemList& problems : strays) {
    if (runs_.size() == 1) {
      runs_.front().problems.append(problems);
    } else {
      stray_.append(problems);
    }
  }
  return 0;
}

void Restore::form_runs() {
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    const ScannedVolume& v = volumes_[i];
    auto it = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.identity == v.identity; });
    if (it == runs_.end()) {
      runs_.push_back(Run{});
      runs_.back().identity = v.identity;
      it = runs_.end() - 1;
    }
    it->volumes.push_back(i);
    if (std::find(it->named_files.begin(), it->named_files.end(), static_cast<std::size_t>(v.file)) ==
        it->named_files.end()) {
      it->named_files.push_back(static_cast<std::size_t>(v.file));
    }
  }
}

bool Restore::same_bytes(const std::string& a, const std::string& b) {
  const platform::Handle first = platform::open_read(a.c_str());
  const platform::Handle second = platform::open_read(b.c_str());
  bool same = first != platform::kInvalidHandle && second != platform::kInvalidHandle;
  static std::vector<std::uint8_t> other(kPieceSize);
  while (same) {
    const std::ptrdiff_t n = platform::read_file(first, piece, kPieceSize);
    const std::ptrdiff_t m = platform::read_file(second, other.data(), kPieceSize);
    if (n < 0 || n != m || std::memcmp(piece, other.data(), static_cast<std::size_t>(n)) != 0) same = false;
    if (n <= 0) break;
  }
  if (first != platform::kInvalidHandle) platform::close_file(first);
  if (second != platform::kInvalidHandle) platform::close_file(second);
  return same;
}

std::string Restore::base_of(const Run& run) const {
  std::string base;
  if (!options_.raw) base = volume_base_of(run.identity.source_name);
  if (base.empty() && !run.named_files.empty()) base = without_extension(file_part(files_[run.named_files.front()].path));
  return base;
}

// Every file beside the run's named files that is named as one of its volumes (the base name and
// three digits, case ignored) is read: a volume missing anywhere shows, and so does one that is
// there twice with other bytes.
void Restore::search(std::size_t run_index) {
  std::set<std::string> bases;
  std::set<std::string> directories;
  {
    const Run& run = runs_[run_index];
    if (!options_.raw && !run.identity.split) return;  // one volume, and it is here
    if (!options_.raw) bases.insert(upper_cased(volume_base_of(run.identity.source_name)));
    for (std::size_t f : run.named_files) {
      const InputFile& file = files_[f];
      if (file.standard_input) continue;
      directories.insert(directory_part(file.path));
      const std::string name = file_part(file.path);
      if (volume_number_of(name)) bases.insert(upper_cased(without_extension(name)));
    }
  }
  bases.erase("");
  // Files for each number: the named ones first, then the others in the order of their names.
  std::map<int, std::vector<std::string>> by_number;
  std::set<std::string> named_paths;
  for (const InputFile& file : files_) {
    if (file.named && !file.standard_input) named_paths.insert(file.path);
  }
  for (std::size_t f : runs_[run_index].named_files) {
    const InputFile& file = files_[f];
    if (file.standard_input) continue;
    const std::string name = file_part(file.path);
    const std::optional<int> number = volume_number_of(name);
    if (number && bases.count(upper_cased(without_extension(name)))) by_number[*number].push_back(file.path);
  }
  for (const std::string& directory : directories) {
    auto listed = directories_.find(directory);
    if (listed == directories_.end()) {
      std::vector<std::string> entries = platform::list_directory(directory.empty() ? "." : directory.c_str());
      std::sort(entries.begin(), entries.end());
      listed = directories_.emplace(directory, std::move(entries)).first;
    }
    for (const std::string& entry : listed->second) {
      const std::optional<int> number = volume_number_of(entry);
      if (!number || !bases.count(upper_cased(without_extension(entry)))) continue;
      const std::string path = directory + entry;
      if (named_paths.count(path)) continue;
      if (platform::is_directory(path.c_str())) continue;
      by_number[*number].push_back(path);
    }
  }

  for (auto& [number, paths] : by_number) {
    const bool first_named = named_paths.count(paths.front()) > 0;
    std::vector<std::string> keep = {paths.front()};
    for (std::size_t k = 1; k < paths.size(); ++k) {
      if (same_bytes(paths.front(), paths[k])) continue;
      runs_[run_index].problems.add(paths.front(), 0,
                                    "differs from " + paths[k] + ", another file for volume " + three_digits(number));
    }
    if (first_named) continue;
    // The file found for this number is read once, also when it is searched for several runs.
    const auto it = searched_.find(paths.front());
    std::size_t index = 0;
    ProblemList stray;
    if (it == searched_.end()) {
      InputFile file;
      file.path = paths.front();
      file.shown = paths.front();
      file.named = false;
      files_.push_back(std::move(file));
      index = files_.size() - 1;
      searched_.emplace(paths.front(), index);
      ScanOutcome outcome = scan(index, options_.raw ? number : -1);
      if (outcome.status != 0) continue;  // it went away or cannot be read: as if it were not there
      stray = std::move(outcome.stray_problems);
      for (ScannedVolume& v : outcome.volumes) {
        volumes_.push_back(std::move(v));
        const std::size_t v_index = volumes_.size() - 1;
        auto owner = std::find_if(runs_.begin(), runs_.end(),
                                  [&](const Run& r) { return r.identity == volumes_[v_index].identity; });
        if (owner != runs_.end()) owner->volumes.push_back(v_index);
      }
    } else {
      index = it->second;
    }
    Run::LeftOut left_out{index, number, {}, std::move(stray)};
    bool holds_own = false;
    for (std::size_t v_index = 0; v_index < volumes_.size(); ++v_index) {
      const ScannedVolume& v = volumes_[v_index];
      if (v.file != static_cast<int>(index)) continue;
      if (v.identity == runs_[run_index].identity) {
        holds_own = true;
      } else if (std::none_of(runs_.begin(), runs_.end(), [&](const Run& r) { return r.identity == v.identity; })) {
        left_out.other_volumes.push_back(v_index);
      }
    }
    if (holds_own) {
      runs_[run_index].problems.append(left_out.problems);
    } else {
      runs_[run_index].left_out.push_back(std::move(left_out));
    }
  }
}

std::string Restore::missing_name(const Run& run, int number) const {
  std::string directory;
  for (std::size_t f : run.named_files) {
    if (!files_[f].standard_input) {
      directory = directory_part(files_[f].path);
      break;
    }
  }
  std::string base = base_of(run);
  if (base.empty()) base = "VOLUME";
  return directory + base + "." + three_digits(number);
}

std::optional<std::string> Restore::output_name(const Run& run) {
  if (options_.name) return safe_file_name(*options_.name);
  if (options_.raw) {
    for (std::size_t f : run.named_files) {
      if (!files_[f].standard_input) return safe_file_name(without_extension(file_part(files_[f].path)));
    }
    return std::nullopt;
  }
  return header_file_name(run.identity.source_name);
}

int Restore::report(const ProblemList& problems, bool output_written) {
  for (const Problem& p : problems.kept) say(shown(format_problem(p)) + "\n");
  if (problems.total > problems.kept.size()) {
    say("... and " + std::to_string(problems.total - problems.kept.size()) + " more\n");
  }
  say("\n" + std::to_string(problems.total) + (problems.total == 1 ? " problem found; " : " problems found; ") +
      (output_written ? "what standard output got is not the whole file.\n" : "nothing written.\n"));
  return kDamaged;
}

// The second pass: every volume of the run in order, from its header line on, through the
// decoder. A volume that follows the one before in the same file is read on without a seek.
bool Restore::decode_volumes(const std::vector<ScannedVolume>& volumes, const RunCheck& run, RunDecoder& decoder,
                             ProblemList& problems) {
  platform::Handle handle = platform::kInvalidHandle;
  int open_file = -1;
  auto close_open = [&] {
    if (handle != platform::kInvalidHandle && !files_[open_file].standard_input) platform::close_file(handle);
    handle = platform::kInvalidHandle;
  };
  std::uint64_t piece_offset = 0, piece_length = 0;
  int previous = -1;
  const std::uint64_t width = run.identity.numbered ? kNumberedLineChars : kLineChars;
  const bool damaged = !problems.empty();
  std::string last_file;
  std::uint64_t last_line = 0;
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const ScannedVolume& v = volumes[run.order[k]];
    const InputFile& file = files_[v.file];
    const std::string& name = file.shown;
    decoder.begin_volume(v.number != previous + 1);
    previous = v.number;
    if (v.line_count == 0) continue;
    if (open_file != v.file) {
      close_open();
      handle = file.standard_input ? file.spool : platform::open_read(file.path.c_str());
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
    auto on_line = [&](const Line& whole_line) {
      const Line line = without_prefix(whole_line, quote_prefix_length(whole_line.text));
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
  close_open();
  decoder.finish(last_file, last_line);
  return !decoder.sink_failed();
}

// Checks one run and, when it is whole, writes its file.
RunOutcome Restore::restore(const Run& run, bool several) {
  // The run's volumes, and the volumes of other runs found under the names of its missing ones.
  std::vector<ScannedVolume> volumes;
  for (std::size_t v : run.volumes) volumes.push_back(volumes_[v]);
  std::vector<std::string> names;
  for (const InputFile& file : files_) names.push_back(file.shown);
  const auto missing = [&](int n) { return missing_name(run, n); };
  RunCheck check = check_run(volumes, names, options_.raw, missing);

  ProblemList problems;
  for (const ScannedVolume& v : volumes) problems.append(v.problems);
  problems.append(run.problems);
  for (const Run::LeftOut& left : run.left_out) {
    if (std::find(check.missing.begin(), check.missing.end(), left.number) == check.missing.end()) continue;
    problems.append(left.problems);
    const std::string& file = files_[left.file].shown;
    if (left.other_volumes.empty() && left.problems.empty()) problems.add(file, 0, "no volume found");
    for (std::size_t o : left.other_volumes) {
      const ScannedVolume& v = volumes_[o];
      problems.add(file, v.header_line,
                   "volume " + three_digits(v.number) + " of another run (" + v.identity.describe() +
                       ", while this run is " + run.identity.describe() + ")");
    }
  }
  problems.append(check.problems);

  for (std::size_t index : check.order) {
    const ScannedVolume& v = volumes[index];
    say("Volume " + three_digits(v.number) + ": " + shown(files_[v.file].shown));
    if (v.header_line > 0) say(" line " + std::to_string(v.header_line));
    say("\n");
  }
  // Without line numbers and a size, a run whose last volume found is full looks the same as
  // one whose later volumes are lost.
  if (check.split && check.next_candidate >= 0 && problems.empty()) {
    say("Note: the last volume found is full, so a missing volume after it could not be told.\n");
  }

  const RunIdentity& id = check.identity;
  const bool clean = problems.empty();
  const bool write = !options_.test;
  const bool to_stdout = options_.to_standard_output;
  auto failed = [](int status, std::string what) { return RunOutcome{status, std::move(what)}; };

  std::string target;
  platform::Handle output = platform::kInvalidHandle;
  // With /F- the bytes go to standard output; through a spool first when the second pass can
  // still find damage (line numbers, packed data), so that only a whole file ever reaches it.
  platform::Handle spool = platform::kInvalidHandle;
  if (clean && write && to_stdout) {
    target = kStandardOutputName;
    output = platform::standard_output_handle();
    if (output == platform::kInvalidHandle) {
      say(kCannotCreateText + target + reason() + "\n");
      return failed(kCannotWrite, "cannot be written");
    }
    if (id.numbered || id.pack) {
      const std::string place = platform::temporary_directory();
      spool = platform::create_unnamed_file(place.c_str(), "unquil-");
      if (spool == platform::kInvalidHandle) {
        say(kCannotSpoolText + shown(place) + reason() + "\n");
        platform::close_file(output);
        return failed(kCannotWrite, "cannot be written");
      }
    }
  } else if (clean && write) {
    const std::optional<std::string> name = output_name(run);
    if (!name) {
      say(kBadNameText);
      say(options_.name ? "/F: " + shown(*options_.name)
                        : options_.raw ? shown(files_[run.named_files.front()].shown)
                                       : "the header: " + shown(id.source_name));
      say(" (give /F<name>)\n");
      return failed(kCannotWrite, "no usable file name");
    }
    std::string directory;
    if (options_.directory) {
      directory = *options_.directory;
      if (!platform::is_directory(directory.c_str())) {
        say(kNoDirectoryText + shown(directory) + "\n");
        return failed(kCannotWrite, "the output directory is missing");
      }
      if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    }
    target = directory + *name;
    if (!options_.replace && platform::path_exists(target.c_str())) {
      say(kExistsText + shown(target) + " (give /Y to replace it)\n");
      return failed(kCannotWrite, shown(target) + " exists");
    }
    // The data goes to a file that has no name yet (or a temporary one) in the target's
    // directory, and takes the target's name only when every check has passed: a failed or
    // interrupted run never leaves a half-restored file under the real name.
    output = platform::create_unnamed_file(directory.c_str(), "UNQUIL");
    if (output == platform::kInvalidHandle) {
      say(kCannotCreateText + shown(target) + reason() + "\n");
      return failed(kCannotWrite, "cannot be created");
    }
  }
  const platform::Handle sink = spool != platform::kInvalidHandle ? spool : output;
  auto drop_output = [&] {
    if (spool != platform::kInvalidHandle) platform::close_file(spool);
    if (output != platform::kInvalidHandle) platform::close_file(output);
    spool = output = platform::kInvalidHandle;
  };

  DecodeSettings settings;
  settings.numbered = id.numbered;
  settings.crypt = id.crypt;
  settings.pack = id.pack;
  settings.raw = options_.raw;
  // Only a packed stream can be checked by decoding; a test of other volumes needs no decoding.
  settings.decode = clean && (write || id.pack);
  if (id.numbered && !options_.raw) settings.size = id.size;
  if (!settings.decode && !id.numbered) {
    if (!problems.empty()) return failed(report(problems, false), std::to_string(problems.total) + " problems");
    say(kTestedText);
    return failed(kRestored, "all checks passed");
  }

  RunDecoder decoder(settings, problems, [&](std::span<const std::uint8_t> bytes) {
    return sink == platform::kInvalidHandle || platform::write_file(sink, bytes.data(), bytes.size());
  });
  if (settings.decode && id.crypt) {
    PasswordEntry entry{};
    const std::string prompt = several ? "Enter password for " + shown(id.source_name) + ": " : kPasswordText;
    const bool keys_elsewhere = std::any_of(files_.begin(), files_.end(), [](const InputFile& f) { return f.standard_input; });
    // On a terminal the dialogue happens there, also when the output is redirected.
    const PasswordDialogue dialogue{prompt, "", "\n",
                                    keys_elsewhere || platform::standard_input_is_terminal()
                                        ? platform::KeySource::terminal
                                        : platform::KeySource::standard_input};
    const PasswordOutcome outcome = run_password_dialogue(dialogue, entry);
    if (outcome != PasswordOutcome::ok) {
      drop_output();
      stopped_ = true;
      switch (outcome) {
        case PasswordOutcome::too_short: say(kTooShortText); stop_status_ = kPasswordTooShort; break;
        case PasswordOutcome::no_terminal: say(kNoTerminalText); stop_status_ = kNothingToDo; break;
        default: say(kAbortedText); stop_status_ = kNothingToDo; break;
      }
      return failed(stop_status_, "password dialogue ended");
    }
    decoder.set_password(entry.data());
    wipe(entry);
  }

  bool written = decode_volumes(volumes, check, decoder, problems);
  if (sink != platform::kInvalidHandle) written = platform::flush_file(sink) && written;
  if (!written) {
    const std::string why = reason();
    drop_output();
    say(kCannotWriteText + shown(target) + why + "\n");
    return failed(kCannotWrite, "cannot be written");
  }
  if (!problems.empty()) {
    const bool partly_out = to_stdout && spool == platform::kInvalidHandle && output != platform::kInvalidHandle;
    drop_output();
    return failed(report(problems, partly_out), std::to_string(problems.total) +
                                                    (problems.total == 1 ? " problem found" : " problems found"));
  }
  if (!write) {
    say(kTestedText);
    return failed(kRestored, "all checks passed");
  }
  if (to_stdout) {
    // The spool, now known to be whole, goes to standard output.
    bool copied = true;
    if (spool != platform::kInvalidHandle) {
      copied = platform::seek_file(spool, 0);
      while (copied) {
        const std::ptrdiff_t n = platform::read_file(spool, piece, kPieceSize);
        if (n <= 0) {
          copied = n == 0;
          break;
        }
        copied = platform::write_file(output, piece, static_cast<std::size_t>(n));
      }
    }
    copied = platform::close_file(output) && copied;
    output = platform::kInvalidHandle;
    const std::string why = reason();
    drop_output();
    if (!copied) {
      say(kCannotWriteText + target + why + "\n");
      return failed(kCannotWrite, "cannot be written");
    }
  } else {
    platform::CleanupToken cleanup = platform::kNoCleanup;
    const platform::Replace mode = options_.replace ? platform::Replace::always : platform::Replace::never;
    if (!platform::name_file(output, target.c_str(), mode, &cleanup)) {
      const std::string why = reason();
      const bool exists = !options_.replace && platform::path_exists(target.c_str());
      drop_output();
      if (exists) {
        say(kExistsText + shown(target) + " (give /Y to replace it)\n");
      } else {
        say(kCannotCreateText + shown(target) + why + "\n");
      }
      return failed(kCannotWrite, "cannot be created");
    }
    const bool closed = platform::close_file(output);
    output = platform::kInvalidHandle;
    if (!closed) {
      const std::string why = reason();
      platform::delete_file(target.c_str());
      platform::release_cleanup_file(cleanup);
      say(kCannotWriteText + shown(target) + why + "\n");
      return failed(kCannotWrite, "cannot be written");
    }
    platform::release_cleanup_file(cleanup);
  }
  say(kTargetText + shown(target) + "\n");
  return failed(kRestored, "restored as " + shown(target));
}

int Restore::run() {
  if (const int status = scan_named_inputs()) return status;
  for (std::size_t r = 0; r < runs_.size(); ++r) search(r);

  if (runs_.empty()) return report(stray_, false);
  if (runs_.size() > 1 && (options_.name || options_.to_standard_output)) {
    say(std::string(kWrongLineText) + (options_.to_standard_output ? "/F-" : "/F" + shown(*options_.name)) +
        " (the input holds " + std::to_string(runs_.size()) + " runs, each restored to its own file)\n");
    say(kUsageText);
    return kWrongCommandLine;
  }
  if (runs_.size() == 1) {
    const RunOutcome outcome = restore(runs_.front(), false);
    if (outcome.status == kRestored && !options_.test) say(kDoneText);
    return outcome.status;
  }

  say(std::to_string(runs_.size()) + " runs found.\n");
  std::vector<RunOutcome> outcomes;
  for (std::size_t r = 0; r < runs_.size() && !stopped_; ++r) {
    say("\nRun " + std::to_string(r + 1) + " of " + std::to_string(runs_.size()) + ": " + label(runs_[r]) + "\n");
    outcomes.push_back(restore(runs_[r], true));
  }
  if (stopped_) return stop_status_;
  int status = kRestored;
  if (!stray_.empty()) {
    say("\nOutside every run:\n");
    for (const Problem& p : stray_.kept) say(shown(format_problem(p)) + "\n");
    if (stray_.total > stray_.kept.size()) {
      say("... and " + std::to_string(stray_.total - stray_.kept.size()) + " more\n");
    }
  }
  say("\nSummary:\n");
  for (std::size_t r = 0; r < outcomes.size(); ++r) {
    say("  " + label(runs_[r]) + ": " + outcomes[r].what + "\n");
    if (status == kRestored) status = outcomes[r].status;
  }
  if (!stray_.empty()) {
    say("  outside every run: " + std::to_string(stray_.total) + (stray_.total == 1 ? " problem\n" : " problems\n"));
    if (status == kRestored) status = kDamaged;
  }
  if (status == kRestored && !options_.test) say(kDoneText);
  return status;
}

}  // namespace

int unquil_main(int argc, char** argv) {
  platform::install_exit_guards();
  platform::console_set_line_end(platform::LineEnd::lf);
  if (argc <= 1) {
    say(kUsageText);
    say("Try 'unquil --help' for more.\n");
    return kNothingToDo;
  }
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::Action::help:
      say(kUsageText);
      say(kHelpText);
      return kRestored;
    case CommandLine::Action::version:
      say(kVersionText);
      return kRestored;
    case CommandLine::Action::wrong:
      if (line.options.to_standard_output) platform::console_use_standard_error();
      say(kWrongLineText + shown(line.wrong) + "\n");
      say(kUsageText);
      return kWrongCommandLine;
    case CommandLine::Action::restore:
      break;
  }
  // Standard output carries the file's bytes then, and nothing else.
  if (line.options.to_standard_output) platform::console_use_standard_error();
  Restore restore(line.options);
  return restore.run();
}

}  // namespace quil::unquil
