#include "unquil/unquil.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "directory_search.h"
#include "input_files.h"
#include "output.h"
#include "password/password.h"
#include "platform/platform.h"
#include "restore/file_names.h"
#include "restore/session.h"
#include "restore/texts.h"

namespace quil::unquil {
namespace {

constexpr char kPasswordText[] = "Enter password: ";
constexpr char kStandardInputName[] = "(standard input)";

SessionSettings session_settings(const Options& options) {
  SessionSettings settings;
  settings.raw = options.raw;
  settings.raw_identity.numbered = options.numbered;
  settings.raw_identity.crypt = options.crypt;
  settings.raw_identity.pack = options.pack;
  settings.test = options.test;
  settings.keep = options.keep;
  return settings;
}

// The tool around the restore session: it reads the files, searches the directories, asks for
// the password and gives the restored file its place.
class Unquil {
 public:
  explicit Unquil(const Options& options) : options_(options), session_(session_settings(options)) {}
  Status run();

 private:
  Status read_named_inputs();
  ByteSink* open_early_output(const RunIdentity& identity, std::size_t input);
  std::optional<std::uint64_t> size_of(const std::vector<std::size_t>& inputs) const;
  Status report_no_run();
  Status refuse_one_name_for_several_runs();
  Status restore_the_run();
  Status restore_every_run();

  // One run: its volumes listed, the output made, the password asked, the restore, the output
  // placed.
  RunOutcome restore_run(std::size_t run, bool several);
  void list_volumes(const RunReport& report);
  std::optional<RunOutcome> open_output(std::size_t run, Output& output);
  std::optional<RunOutcome> ask_password(const RunReport& report, bool several, PasswordEntry& password);
  RunOutcome end_run(const RestoreResult& result, Output& output, Output& damage);
  RunOutcome place_with_damage(const RestoreResult& result, Output& output, Output& damage);

  const Options& options_;
  RestoreSession session_;
  InputFiles files_;
  // The password dialogue given up ends the whole restore, with this status.
  std::optional<Status> stopped_;
  // The file of the run decoded while it was first read, until that run is restored.
  std::unique_ptr<Output> early_;
  RunIdentity early_identity_;
};

Status Unquil::run() {
  if (const Status status = read_named_inputs(); status != Status::restored) return status;
  DirectorySearch search(session_, files_);
  for (std::size_t r = 0; r < session_.run_count(); ++r) search.search(r);
  platform::progress_end();
  if (session_.run_count() == 0) return report_no_run();
  if (session_.run_count() > 1 && (options_.name || options_.to_standard_output)) {
    return refuse_one_name_for_several_runs();
  }
  return session_.run_count() == 1 ? restore_the_run() : restore_every_run();
}

Status Unquil::read_named_inputs() {
  // A file can be dropped when its run turns out damaged; standard output cannot.
  if (!options_.to_standard_output) {
    session_.decode_while_reading([this](const RunIdentity& identity, std::size_t input) {
      return open_early_output(identity, input);
    });
  }
  for (const Input& input : options_.inputs) {
    files_.add(InputFile{input.name, input.standard_input});
    session_.add_input(input.standard_input ? kStandardInputName : input.name,
                       input.standard_input ? InputKind::text : InputKind::file);
  }
  // The first pass is one piece of work for the progress line, the files that the directory
  // search finds added on the way; but not while volumes are typed or pasted into the terminal,
  // where the line would run through their echo.
  std::vector<std::size_t> named(options_.inputs.size());
  for (std::size_t i = 0; i < named.size(); ++i) named[i] = i;
  if (!files_.has_standard_input() || !platform::standard_input_is_terminal())
    platform::progress_begin(size_of(named));
  for (std::size_t i = 0; i < options_.inputs.size(); ++i) {
    if (const Status status = files_.read_into(session_, i); status != Status::restored) return status;
  }
  return Status::restored;
}

// Opened as the run's output would be, but without a word where that fails: then the run is
// restored as usual, and the usual opening says why.
ByteSink* Unquil::open_early_output(const RunIdentity& identity, std::size_t input) {
  const std::optional<std::string> name = output_name_for(identity, options_.name);
  if (!name) return nullptr;
  auto output = std::make_unique<Output>(options_);
  if (!output->open_file_quietly(*name)) return nullptr;
  output->expect(restored_bytes_below(files_.size(input).value_or(0), 1));
  early_ = std::move(output);
  early_identity_ = identity;
  return early_.get();
}

// The bytes of these inputs together; nothing when one of them cannot be told.
std::optional<std::uint64_t> Unquil::size_of(const std::vector<std::size_t>& inputs) const {
  std::uint64_t total = 0;
  for (const std::size_t input : inputs) {
    const std::optional<std::uint64_t> size = files_.size(input);
    if (!size) return std::nullopt;
    total += *size;
  }
  return total;
}

Status Unquil::report_no_run() {
  const ProblemList& stray = session_.stray_problems();
  say(problem_lines(stray) + problems_found_text(stray.total, false));
  return Status::damaged;
}

Status Unquil::refuse_one_name_for_several_runs() {
  say(std::string(kWrongLineText) + (options_.to_standard_output ? "/F-" : "/F" + shown(*options_.name)) +
      " (the input holds " + std::to_string(session_.run_count()) +
      " runs, each restored to its own file)\n");
  say(kUsageText);
  return Status::wrong_command_line;
}

Status Unquil::restore_the_run() {
  const RunOutcome outcome = restore_run(0, false);
  if (outcome.status == Status::restored && !options_.test) say(kDoneText);
  return outcome.status;
}

// Each run on its own, then a summary that names each.
Status Unquil::restore_every_run() {
  const std::size_t count = session_.run_count();
  say(runs_found_text(count));
  std::vector<RunOutcome> outcomes;
  std::vector<RunIdentity> identities;
  for (std::size_t r = 0; r < count && !stopped_; ++r) {
    identities.push_back(session_.run(r).identity);
    say(run_heading_text(r, count, identities.back()));
    outcomes.push_back(restore_run(r, true));
  }
  if (stopped_) return *stopped_;
  const ProblemList& stray = session_.stray_problems();
  say(outside_every_run_text(stray));
  say(summary_text(identities, outcomes, stray));
  const Status status = overall_status(outcomes, stray);
  if (status == Status::restored && !options_.test) say(kDoneText);
  return status;
}

RunOutcome Unquil::restore_run(std::size_t run, bool several) {
  const RunReport& report = session_.run(run);
  list_volumes(report);
  if (early_ && report.identity == early_identity_) {
    std::unique_ptr<Output> early = std::move(early_);
    Output no_damage(options_);
    if (session_.restored_while_reading(run)) return end_run(RestoreResult{}, *early, no_damage);
  }
  Output output(options_);
  Output damage(options_);
  if (report.writes && !options_.test) {
    if (std::optional<RunOutcome> failed = open_output(run, output)) return *failed;
    // A run kept with problems gets its map beside it; whether that name is free is known now.
    if (!report.clean && !options_.to_standard_output) {
      if (std::optional<RunOutcome> failed = damage.open_file(output.name() + ".damage")) {
        output.drop();
        return *failed;
      }
    }
    output.expect(files_.restored_length_below(report));
  }
  PasswordEntry password{};
  if (report.needs_password) {
    if (std::optional<RunOutcome> ended = ask_password(report, several, password)) {
      output.drop();
      return *ended;
    }
  }
  VolumeReader reader(files_);
  // The second pass reads the inputs that hold the run's volumes.
  std::vector<std::size_t> inputs;
  for (const RunVolume& volume : report.volumes) {
    if (std::find(inputs.begin(), inputs.end(), volume.input) == inputs.end()) inputs.push_back(volume.input);
  }
  platform::progress_begin(size_of(inputs));
  const RestoreResult result = session_.restore(
      run, std::string_view(password.data()),
      [&reader](std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into) {
        return reader.read(input, offset, into);
      },
      [&output](std::span<const std::uint8_t> bytes) { return output.write(bytes); }, output.streams());
  platform::progress_end();
  wipe(password);
  return end_run(result, output, damage);
}

void Unquil::list_volumes(const RunReport& report) {
  for (const std::string& line : report.listing) say(line + "\n");
  if (report.last_may_be_missing) say(kLastMayBeMissingText);
}

std::optional<RunOutcome> Unquil::open_output(std::size_t run, Output& output) {
  if (options_.to_standard_output)
    return output.open_standard_output(session_.run(run).damage_shows_while_decoding);
  const std::optional<std::string> name = session_.output_name(run, options_.name);
  if (!name) {
    say(session_.unusable_name_text(run, options_.name));
    return RunOutcome{Status::cannot_write, "no usable file name"};
  }
  return output.open_file(*name);
}

// On a terminal the dialogue happens there, also when the output is redirected; so it does when
// standard input carries the volumes.
std::optional<RunOutcome> Unquil::ask_password(const RunReport& report, bool several,
                                               PasswordEntry& password) {
  const std::string prompt = several ? "Enter password for " + shown(report.identity.source_name) + ": "
                                     : std::string(kPasswordText);
  const bool keys_elsewhere = files_.has_standard_input();
  const PasswordDialogue dialogue{prompt, "", "\n",
                                  keys_elsewhere || platform::standard_input_is_terminal()
                                      ? platform::KeySource::terminal
                                      : platform::KeySource::standard_input};
  switch (run_password_dialogue(dialogue, password)) {
    case PasswordOutcome::ok: return std::nullopt;
    case PasswordOutcome::too_short:
      say(kTooShortText);
      stopped_ = Status::password_too_short;
      break;
    case PasswordOutcome::no_terminal:
      say(kNoTerminalText);
      stopped_ = Status::nothing_to_do;
      break;
    default:
      say(kAbortedText);
      stopped_ = Status::nothing_to_do;
      break;
  }
  return RunOutcome{*stopped_, "password dialogue ended"};
}

// The output was written as far as the restore got: it is placed only when the run is whole, or
// kept with its damage.
RunOutcome Unquil::end_run(const RestoreResult& result, Output& output, Output& damage) {
  const bool written = output.flush() && result.status != Status::cannot_write;
  if (!written) return output.write_failed();
  if (result.status == Status::written_with_damage && !options_.test) {
    return place_with_damage(result, output, damage);
  }
  if (result.status != Status::restored) {
    output.drop();
    say(result.closing);
    return RunOutcome{result.status, result.what};
  }
  if (options_.test) {
    say(result.closing);
    return RunOutcome{Status::restored, result.what};
  }
  if (std::optional<RunOutcome> failed = output.place()) return *failed;
  say(kTargetText + shown(output.target()) + "\n");
  return RunOutcome{Status::restored, "restored as " + shown(output.target())};
}

// The file never stands without its map: the map takes its name first, and gives it up again when
// the file cannot take its own.
RunOutcome Unquil::place_with_damage(const RestoreResult& result, Output& output, Output& damage) {
  say(result.closing);
  if (!options_.to_standard_output) {
    if (!damage.is_open()) {
      if (std::optional<RunOutcome> failed = damage.open_file(output.name() + ".damage")) {
        output.drop();
        return *failed;
      }
    }
    const std::string& text = result.damage_text;
    if (!damage.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) ||
        !damage.flush()) {
      output.drop();
      return damage.write_failed();
    }
    if (std::optional<RunOutcome> failed = damage.place(true)) {
      output.drop();
      return *failed;
    }
  }
  if (std::optional<RunOutcome> failed = output.place()) {
    damage.drop();
    return *failed;
  }
  damage.keep();
  say(kTargetText + shown(output.target()) + "\n");
  if (!options_.to_standard_output) say(kDamageMapText + shown(damage.target()) + "\n");
  return RunOutcome{Status::written_with_damage,
                    "restored as " + shown(output.target()) + " with damage (" + result.what + ")"};
}

}  // namespace

Status unquil_main(int argc, char** argv) {
  platform::install_exit_guards();
  platform::console_set_line_end(platform::LineEnd::lf);
  if (argc <= 1) {
    say(kUsageText);
    say(kMoreHelpText);
    return Status::nothing_to_do;
  }
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::Action::help:
      say(kUsageText);
      say(kHelpText);
      return Status::restored;
    case CommandLine::Action::version: say(kVersionText); return Status::restored;
    case CommandLine::Action::wrong:
      if (line.options.to_standard_output) platform::console_use_standard_error();
      say(kWrongLineText + shown(line.wrong) + "\n");
      say(kUsageText);
      return Status::wrong_command_line;
    case CommandLine::Action::restore: break;
  }
  // Standard output carries the file's bytes then, and nothing else.
  if (line.options.to_standard_output) platform::console_use_standard_error();
  Unquil tool(line.options);
  return tool.run();
}

}  // namespace quil::unquil
