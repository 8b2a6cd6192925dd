// unquil's command line as the user may type it: up to eight words of any bytes, through the
// tool's whole main routine in an empty scratch directory. It must return (nothing below main
// exits) with one of the tool's statuses, and nothing may be written but what a restore from
// standard input gives.
// Input: the words, separated by NUL bytes. Words that could name something outside the scratch
// directory (a "/" after the first character, a "\", "..", or "/" and a name that the root
// directory holds, such as "/" or "/TMP" after /O) are left out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"
#include "unquil/unquil.h"

namespace {

namespace fs = std::filesystem;

// The root directory's entries as they were at the start, for the words beginning with "/": such a
// word is a switch to unquil, but after /O or /F it is taken as a directory or a name, which unquil
// resolves ignoring case.
std::vector<std::string> root_entries;

bool names_in_root(const std::string& word) {
  if (word.empty() || word.front() != '/') return false;
  const std::string rest = word.substr(1);
  if (rest.empty() || rest == ".") return true;
  return std::any_of(root_entries.begin(), root_entries.end(), [&](const std::string& entry) {
    return quil::platform::same_ignoring_case(entry, rest);
  });
}

bool stays_inside(const std::string& word) {
  return word.find('/', 1) == std::string::npos && word.find('\\') == std::string::npos &&
         word.find("..") == std::string::npos && !names_in_root(word);
}

// The scratch directory goes when the fuzzer ends; after a crash it stays, with what it held.
fs::path scratch;

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/", error))
    root_entries.push_back(entry.path().filename());
  const fs::path work = fs::temp_directory_path() / ("unquil-command-line-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::current_path(work);
  scratch = work;
  std::atexit(remove_scratch);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDIN_FILENO);  // a password prompt finds no keys
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"unquil"};
  std::string word;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (!stays_inside(word)) return 0;
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() > 9) return 0;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  using namespace quil::unquil;
  const Status ended_with = unquil_main(static_cast<int>(words.size()), argv.data());
  quil::platform::console_flush();
  quil::platform::console_use_standard_error(false);  // after /F-
  constexpr Status kKnown[] = {
      Status::restored, Status::nothing_to_do,       Status::cannot_open,        Status::cannot_write,
      Status::damaged,  Status::written_with_damage, Status::password_too_short, Status::wrong_command_line};
  if (std::find(std::begin(kKnown), std::end(kKnown), ended_with) == std::end(kKnown)) {
    std::fprintf(stderr, "unquil_command_line_fuzz: unexpected status %d\n", exit_status(ended_with));
    std::abort();
  }
  // Only "-" (standard input, empty here) gives a run: with /R that is an empty raw volume, whose
  // restore is an empty file, or with /L as well a damaged one, which /K keeps with its damage map.
  const bool from_standard_input = std::find(words.begin() + 1, words.end(), "-") != words.end();
  if (!fs::is_empty(fs::current_path())) {
    if (!from_standard_input ||
        (ended_with != Status::restored && ended_with != Status::written_with_damage)) {
      std::fprintf(stderr, "unquil_command_line_fuzz: a file was written\n");
      std::abort();
    }
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path());
  }
  return 0;
}
