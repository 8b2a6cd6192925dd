#include "restore/session.h"

#include <algorithm>
#include <map>
#include <utility>

#include "codec/password_rules.h"
#include "early_decode.h"
#include "restore/file_names.h"
#include "restore/run_check.h"
#include "restore/run_decoder.h"
#include "restore/scanner.h"
#include "salvage.h"
#include "second_pass.h"

namespace quil::unquil {
namespace {

struct Input {
  std::string name;
  InputKind kind = InputKind::file;
  bool named = true;  // named by the user, not found by the search
  // Raw: the volume number its name tells, or the search's.
  std::optional<int> raw_number;
  std::optional<VolumeScanner> scanner;  // until it is finished
  std::vector<ScannedVolume> volumes;    // a named input's, until the runs are formed
  ProblemList stray;                     // its problems outside every volume
  // Found by the search: for which run and volume number.
  std::size_t found_for_run = 0;
  int found_for_number = 0;
};

// A file that the search found under the name of one of a run's volumes and that holds none of
// that run's volumes: named when the volume turns out to be missing.
struct LeftOut {
  std::size_t input = 0;
  int number = 0;
  std::vector<std::size_t> other_volumes;  // of other runs, into State::volumes
  ProblemList problems;
};

// The volumes that share one header (name and flags, and the size with N), and what else belongs
// to them.
struct Run {
  RunIdentity identity;
  std::vector<std::size_t> volumes;  // into State::volumes, in the order found
  ProblemList problems;              // its problems outside its volumes
  std::vector<std::size_t> named_inputs;
  std::vector<LeftOut> left_out;
};

// A run looked at as a whole, once every volume of it has been found.
struct CheckedRun {
  std::vector<ScannedVolume> volumes;
  RunCheck check;
  RunReport report;
};

RestoreResult ended(Status status, std::string what, std::string closing) {
  RestoreResult result;
  result.status = status;
  result.what = std::move(what);
  result.closing = std::move(closing);
  return result;
}

// The password as both programs' dialogues keep it, so that the same keys give the same keystream.
bool password_long_enough(std::string_view password) {
  PasswordEntry key = password_entry(password);
  const bool enough = long_enough(key);
  wipe(key);
  return enough;
}

// Gives the decoder (a RunDecoder or a Salvage) the password as the dialogues keep it.
template <typename Decoder>
void give_password(Decoder& decoder, std::string_view password) {
  PasswordEntry key = password_entry(password);
  decoder.set_password(key.data());
  wipe(key);
}

}  // namespace

struct RestoreSession::State {
  SessionSettings settings;
  std::vector<Input> inputs;
  std::vector<std::string> names;  // of the inputs, by index, as problems name them
  std::vector<ScannedVolume> volumes;
  std::vector<Run> runs;
  ProblemList stray;
  bool runs_formed = false;
  std::map<std::string, std::size_t> found_by_path;
  std::vector<std::optional<CheckedRun>> checked;  // by run; empty again whenever a run changes
  std::unique_ptr<EarlyDecode> early;

  std::size_t named_count() const {
    return static_cast<std::size_t>(
        std::count_if(inputs.begin(), inputs.end(), [](const Input& input) { return input.named; }));
  }
  // A raw volume can only be placed in its run by its number.
  bool number_unknown(const Input& input) const {
    return settings.raw && input.named && !input.raw_number && named_count() > 1;
  }
  std::string path_of(std::size_t input) const {
    return inputs[input].kind == InputKind::file ? inputs[input].name : std::string();
  }

  std::size_t add(Input input);
  void finish(std::size_t index);
  void form_runs();
  void join_runs(std::size_t volume_index, bool may_begin_run);
  void attribute_found(std::size_t run, int number, std::size_t input, ProblemList stray_problems);
  void changed() { checked.clear(); }
  CheckedRun& checked_run(std::size_t run);
  std::string missing_name(const Run& run, int number) const;
  std::string base_of(const Run& run) const;
  ProblemList problems_of(const Run& run, const std::vector<ScannedVolume>& volumes,
                          const RunCheck& check) const;
  RunReport report_of(const std::vector<ScannedVolume>& volumes, const RunCheck& check,
                      ProblemList problems) const;
  // The second pass of a restore, which adds what it finds to `problems`.
  RestoreResult restore_whole(std::size_t run, std::string_view password, const Reader& reader,
                              const Sink& sink, bool streamed, ProblemList& problems);
  RestoreResult restore_kept(std::size_t run, std::string_view password, const Reader& reader,
                             const Sink& sink, ProblemList& problems);
};

// ---- inputs -----------------------------------------------------------------------------------

std::size_t RestoreSession::State::add(Input input) {
  const std::size_t index = inputs.size();
  if (input.kind == InputKind::file && !input.raw_number)
    input.raw_number = volume_number_of(file_part(input.name));
  ScanSettings scan;
  if (settings.raw) {
    scan.raw = true;
    scan.raw_identity = settings.raw_identity;
    scan.raw_number = input.raw_number.value_or(0);
  }
  input.scanner.emplace(input.name, static_cast<int>(index), scan);
  if (early) input.scanner->set_listener(early.get());
  names.push_back(input.name);
  inputs.push_back(std::move(input));
  return index;
}

void RestoreSession::State::finish(std::size_t index) {
  Input& input = inputs[index];
  if (!input.scanner) return;
  VolumeScanner& scanner = *input.scanner;
  scanner.finish();
  ProblemList stray_problems = std::move(scanner.stray_problems);
  if (scanner.volumes.empty() && !settings.raw) {
    stray_problems.add(input.name, 0,
                       scanner.stray_body_lines > 0 && scanner.problems.empty()
                           ? "no volume found (its lines look like raw volumes: give /R)"
                           : "no volume found");
  }
  std::vector<ScannedVolume> found = std::move(scanner.volumes);
  input.scanner.reset();
  if (input.named) {
    input.volumes = std::move(found);
    input.stray = std::move(stray_problems);
    return;
  }
  // A found file's volumes join the runs there are; they begin none.
  for (ScannedVolume& volume : found) {
    volumes.push_back(std::move(volume));
    join_runs(volumes.size() - 1, false);
  }
  attribute_found(input.found_for_run, input.found_for_number, index, std::move(stray_problems));
}

RestoreSession::RestoreSession(SessionSettings settings) : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
}
RestoreSession::~RestoreSession() = default;
RestoreSession::RestoreSession(RestoreSession&&) noexcept = default;
RestoreSession& RestoreSession::operator=(RestoreSession&&) noexcept = default;

void RestoreSession::decode_while_reading(EarlySink open) {
  const SessionSettings& settings = state_->settings;
  if (settings.raw || settings.test || settings.keep || !state_->inputs.empty()) return;
  state_->early = std::make_unique<EarlyDecode>(state_->names, std::move(open));
}

bool RestoreSession::restored_while_reading(std::size_t run) {
  return state_->early && state_->early->restored(state_->checked_run(run).report);
}

std::size_t RestoreSession::add_input(std::string name, InputKind kind) {
  Input input;
  input.name = std::move(name);
  input.kind = kind;
  return state_->add(std::move(input));
}

bool RestoreSession::wants_bytes(std::size_t input) const {
  return !state_->number_unknown(state_->inputs[input]);
}

void RestoreSession::feed(std::size_t input, std::span<const std::uint8_t> bytes) {
  if (state_->inputs[input].scanner) state_->inputs[input].scanner->feed(bytes);
}

void RestoreSession::finish(std::size_t input) { state_->finish(input); }

const std::string& RestoreSession::input_name(std::size_t input) const { return state_->inputs[input].name; }

// ---- runs -------------------------------------------------------------------------------------

// The named inputs' volumes, in the order of the inputs, make the runs.
void RestoreSession::State::form_runs() {
  if (runs_formed) return;
  runs_formed = true;
  for (Input& input : inputs) {
    if (!input.named) continue;
    if (number_unknown(input)) {
      input.volumes.clear();
      input.stray = ProblemList{};
      input.stray.add(input.name, 0,
                      "cannot tell which volume this is (raw volumes are named NAME.000, NAME.001, ...)");
    }
    for (ScannedVolume& volume : input.volumes) {
      volumes.push_back(std::move(volume));
      join_runs(volumes.size() - 1, true);
    }
    input.volumes.clear();
  }
  // A problem outside every volume belongs to the run when there is only one; among several it
  // cannot be told whose it is.
  for (const Input& input : inputs) {
    if (runs.size() == 1) {
      runs.front().problems.append(input.stray);
    } else {
      stray.append(input.stray);
    }
  }
  changed();
}

void RestoreSession::State::join_runs(std::size_t volume_index, bool may_begin_run) {
  const ScannedVolume& volume = volumes[volume_index];
  auto run =
      std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.identity == volume.identity; });
  if (run == runs.end()) {
    if (!may_begin_run) return;
    runs.push_back(Run{});
    runs.back().identity = volume.identity;
    run = runs.end() - 1;
  }
  run->volumes.push_back(volume_index);
  const auto file = static_cast<std::size_t>(volume.file);
  if (may_begin_run &&
      std::find(run->named_inputs.begin(), run->named_inputs.end(), file) == run->named_inputs.end()) {
    run->named_inputs.push_back(file);
  }
}

std::size_t RestoreSession::run_count() {
  state_->form_runs();
  return state_->runs.size();
}

const ProblemList& RestoreSession::stray_problems() {
  state_->form_runs();
  return state_->stray;
}

const RunReport& RestoreSession::run(std::size_t run) { return state_->checked_run(run).report; }

CheckedRun& RestoreSession::State::checked_run(std::size_t index) {
  form_runs();
  if (checked.size() < runs.size()) checked.resize(runs.size());
  std::optional<CheckedRun>& slot = checked[index];
  if (slot) return *slot;
  const Run& run = runs[index];
  CheckedRun result;
  for (std::size_t v : run.volumes) result.volumes.push_back(volumes[v]);
  result.check = check_run(result.volumes, names, settings.raw, [&](int n) { return missing_name(run, n); });
  result.report = report_of(result.volumes, result.check, problems_of(run, result.volumes, result.check));
  slot = std::move(result);
  return *slot;
}

// Every problem of the run in the order they are listed: its volumes', its own, the files left
// out under the names of volumes that are missing, then the run check's.
ProblemList RestoreSession::State::problems_of(const Run& run, const std::vector<ScannedVolume>& run_volumes,
                                               const RunCheck& check) const {
  ProblemList problems;
  for (const ScannedVolume& v : run_volumes) problems.append(v.problems);
  problems.append(run.problems);
  for (const LeftOut& left : run.left_out) {
    if (std::find(check.missing.begin(), check.missing.end(), left.number) == check.missing.end()) continue;
    problems.append(left.problems);
    const std::string& file = inputs[left.input].name;
    if (left.other_volumes.empty() && left.problems.empty()) problems.add(file, 0, "no volume found");
    for (std::size_t o : left.other_volumes) {
      const ScannedVolume& v = volumes[o];
      problems.add(file, v.header_line,
                   "volume " + number_text(v.number) + " of another run (" + v.identity.describe() +
                       ", while this run is " + run.identity.describe() + ")");
    }
  }
  problems.append(check.problems);
  return problems;
}

RunReport RestoreSession::State::report_of(const std::vector<ScannedVolume>& run_volumes,
                                           const RunCheck& check, ProblemList problems) const {
  RunReport report;
  report.identity = check.identity;
  for (std::size_t index : check.order) {
    const ScannedVolume& v = run_volumes[index];
    const auto input = static_cast<std::size_t>(v.file);
    report.volumes.push_back(RunVolume{v.number, input, inputs[input].name, v.header_line});
    report.listing.push_back(volume_listing_line(v.number, inputs[input].name, v.header_line));
  }
  // Without line numbers and a size, a run whose last volume found is full looks the same as
  // one whose later volumes are lost.
  report.last_may_be_missing = check.split && check.next_candidate >= 0 && problems.empty();
  report.clean = problems.empty();
  report.writes = report.clean || settings.keep;
  // Only a packed stream can be checked by decoding; a test of other volumes needs no decoding.
  report.decodes = report.writes && (!settings.test || check.identity.pack);
  report.needs_password = report.decodes && check.identity.crypt;
  // Kept, damage no longer stops the bytes.
  report.damage_shows_while_decoding = !settings.keep && (check.identity.numbered || check.identity.pack);
  report.problems = std::move(problems);
  return report;
}

std::string RestoreSession::State::base_of(const Run& run) const {
  std::string base;
  if (!settings.raw) base = volume_base_of(run.identity.source_name);
  if (base.empty() && !run.named_inputs.empty())
    base = without_extension(file_part(path_of(run.named_inputs.front())));
  return base;
}

// Where volume `number` would be: beside the run's first named file, under its volumes' base.
std::string RestoreSession::State::missing_name(const Run& run, int number) const {
  std::string directory;
  for (std::size_t f : run.named_inputs) {
    if (inputs[f].kind == InputKind::file) {
      directory = directory_part(inputs[f].name);
      break;
    }
  }
  std::string base = base_of(run);
  if (base.empty()) base = "VOLUME";
  return directory + base + "." + number_text(number);
}

std::optional<std::string> RestoreSession::output_name(std::size_t run,
                                                       const std::optional<std::string>& chosen) {
  state_->form_runs();
  const Run& r = state_->runs[run];
  if (state_->settings.raw && !chosen) {
    for (std::size_t f : r.named_inputs) {
      if (state_->inputs[f].kind == InputKind::file)
        return safe_file_name(without_extension(file_part(state_->inputs[f].name)));
    }
    return std::nullopt;
  }
  return output_name_for(r.identity, chosen);
}

std::optional<std::string> output_name_for(const RunIdentity& identity,
                                           const std::optional<std::string>& chosen) {
  if (chosen) return safe_file_name(*chosen);
  return header_file_name(identity.source_name);
}

std::string RestoreSession::unusable_name_text(std::size_t run, const std::optional<std::string>& chosen,
                                               const NameChoice& choice) {
  state_->form_runs();
  const Run& r = state_->runs[run];
  std::string source;
  if (chosen) {
    source = std::string(choice.chosen) + ": " + shown(*chosen);
  } else if (state_->settings.raw) {
    source = r.named_inputs.empty() ? std::string() : shown(state_->inputs[r.named_inputs.front()].name);
  } else {
    source = "the header: " + shown(r.identity.source_name);
  }
  return kBadNameText + source + " (" + std::string(choice.how) + ")\n";
}

// ---- the search -------------------------------------------------------------------------------

VolumeSearch RestoreSession::search_for(std::size_t run) {
  state_->form_runs();
  std::vector<std::string> run_paths, named_paths;
  for (std::size_t f : state_->runs[run].named_inputs) {
    if (state_->inputs[f].kind == InputKind::file) run_paths.push_back(state_->inputs[f].name);
  }
  for (const Input& input : state_->inputs) {
    if (input.named && input.kind == InputKind::file) named_paths.push_back(input.name);
  }
  return VolumeSearch(state_->runs[run].identity, state_->settings.raw, run_paths, named_paths);
}

void RestoreSession::add_differing_copy(std::size_t run, int number, const std::string& kept,
                                        const std::string& other) {
  state_->form_runs();
  state_->runs[run].problems.add(
      kept, 0, "differs from " + other + ", another file for volume " + number_text(number));
  state_->changed();
}

// A file found for several runs is read once; its problems go with the first run it was read for.
FoundInput RestoreSession::add_found_input(std::size_t run, int number, const std::string& path) {
  state_->form_runs();
  if (const auto it = state_->found_by_path.find(path); it != state_->found_by_path.end()) {
    state_->attribute_found(run, number, it->second, {});
    return {it->second, false};
  }
  Input input;
  input.name = path;
  input.named = false;
  input.raw_number = number;
  input.found_for_run = run;
  input.found_for_number = number;
  const std::size_t index = state_->add(std::move(input));
  state_->found_by_path.emplace(path, index);
  return {index, true};
}

// A found file that holds a volume of the run is one of its files; one that holds none is left
// out, and named if the volume it was found for turns out to be missing.
void RestoreSession::State::attribute_found(std::size_t run_index, int number, std::size_t input,
                                            ProblemList stray_problems) {
  Run& run = runs[run_index];
  LeftOut left_out{input, number, {}, std::move(stray_problems)};
  bool holds_own = false;
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    const ScannedVolume& volume = volumes[v];
    if (volume.file != static_cast<int>(input)) continue;
    if (volume.identity == run.identity) {
      holds_own = true;
    } else if (std::none_of(runs.begin(), runs.end(),
                            [&](const Run& r) { return r.identity == volume.identity; })) {
      left_out.other_volumes.push_back(v);
    }
  }
  if (holds_own) {
    run.problems.append(left_out.problems);
  } else {
    run.left_out.push_back(std::move(left_out));
  }
  changed();
}

// ---- restoring --------------------------------------------------------------------------------

RestoreResult RestoreSession::restore(std::size_t run, std::string_view password, const Reader& reader,
                                      const Sink& sink, bool streamed) {
  // The first pass's findings stay as they are: another restore (another password) starts from
  // them again.
  ProblemList problems = state_->checked_run(run).report.problems;
  RestoreResult result = state_->settings.keep
                             ? state_->restore_kept(run, password, reader, sink, problems)
                             : state_->restore_whole(run, password, reader, sink, streamed, problems);
  result.problems = std::move(problems);
  return result;
}

RestoreResult RestoreSession::State::restore_whole(std::size_t run, std::string_view password,
                                                   const Reader& reader, const Sink& sink, bool streamed,
                                                   ProblemList& problems) {
  const CheckedRun& whole = checked_run(run);
  const RunReport& report = whole.report;
  const RunIdentity& id = report.identity;
  const bool test = settings.test;

  DecodeSettings decoding = DecodeSettings::of(id, settings.raw);
  decoding.decode = report.decodes;
  // Without line numbers to check and nothing to decode, the first pass has said it all.
  if (!decoding.decode && !decoding.numbered) {
    if (!problems.empty()) {
      return ended(Status::damaged, std::to_string(problems.total) + " problems",
                   problem_lines(problems) + problems_found_text(problems.total, false));
    }
    return ended(Status::restored, "all checks passed", kTestedText);
  }
  if (report.needs_password && !password_long_enough(password)) {
    return ended(Status::password_too_short, "password too short", kTooShortText);
  }

  RunDecoder decoder(decoding, problems, sink);
  if (report.needs_password) give_password(decoder, password);
  SecondPass pass(whole.volumes, whole.check, names, decoding.raw, !report.clean, decoder, problems, reader);
  if (!pass.run()) return ended(Status::cannot_write, {}, {});
  if (!problems.empty()) {
    return ended(Status::damaged, problems_found_what(problems.total),
                 problem_lines(problems) + problems_found_text(problems.total, streamed));
  }
  if (test) return ended(Status::restored, "all checks passed", kTestedText);
  return ended(Status::restored, {}, {});
}

// Every line of the run goes to the salvage, damaged or not; the map comes with the result.
RestoreResult RestoreSession::State::restore_kept(std::size_t run, std::string_view password,
                                                  const Reader& reader, const Sink& sink,
                                                  ProblemList& problems) {
  const CheckedRun& kept = checked_run(run);
  const RunReport& report = kept.report;
  const RunIdentity& id = report.identity;
  if (report.needs_password && !password_long_enough(password)) {
    return ended(Status::password_too_short, "password too short", kTooShortText);
  }
  SalvagePlan plan;
  plan.numbered = id.numbered;
  plan.crypt = id.crypt;
  plan.pack = id.pack;
  plan.raw = settings.raw;
  plan.decode = report.decodes;
  if (id.numbered && !settings.raw) plan.size = id.size;
  plan.split = kept.check.split;
  plan.lines_per_volume = kept.check.lines_per_volume;
  plan.missing = kept.check.missing;
  plan.miscounted = kept.check.miscounted;
  plan.missing_name = [this, run](int number) { return missing_name(runs[run], number); };

  Salvage salvage(std::move(plan), problems, sink);
  if (report.needs_password) give_password(salvage, password);
  SecondPass pass(kept.volumes, kept.check, names, settings.raw, salvage, problems, reader);
  if (!pass.run()) return ended(Status::cannot_write, {}, {});
  RestoreResult result;
  result.damage = salvage.map().ranges();
  result.damage_text = damage_map_text(result.damage);
  if (problems.empty()) {
    if (settings.test) {
      result.what = "all checks passed";
      result.closing = kTestedText;
    }
    return result;
  }
  result.status = Status::written_with_damage;
  result.what = kept_what(problems.total, result.damage, settings.test);
  result.closing = problem_lines(problems) + kept_text(problems.total, result.damage, settings.test);
  return result;
}

}  // namespace quil::unquil
