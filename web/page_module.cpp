// What the page's worker calls in the module: a restore session and a run of quil, the same code
// that unquil and quil run, over the page's files (page_files.h). Every answer is a JSON text,
// valid until the next call.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/encode.h"
#include "front/password_check.h"
#include "front/run_start.h"
#include "restore/file_names.h"
#include "restore/session.h"
#include "restore/texts.h"
#include "web/json.h"
#include "web/page_files.h"

namespace quil::web {
namespace {

std::vector<std::uint8_t> buffer;
std::string answer;

const char* give(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

// ---- restore ------------------------------------------------------------------------------------

// How the page lets the user choose the restored file's name: the field beside each run.
constexpr unquil::NameChoice kPageNameChoice{"Save as", "type a name in Save as"};

struct Restore {
  unquil::RestoreSession session;
  std::vector<PageFile> files;  // of the session's inputs, by index
};
std::unique_ptr<Restore> restoring;

unquil::Reader page_reader() {
  return [](std::size_t input, std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::ptrdiff_t count = read_page_file(restoring->files.at(input), offset, into);
    if (count < 0) return unquil::ReadResult{0, unquil::ReadFailure::cannot_read};
    return unquil::ReadResult{static_cast<std::size_t>(count)};
  };
}

std::string flags_of(const unquil::RunIdentity& id) {
  std::string flags;
  if (id.split) flags += 'S';
  if (id.crypt) flags += 'P';
  if (id.pack) flags += 'L';
  if (id.numbered) flags += 'N';
  return flags;
}

std::string describe_run(std::size_t index) {
  unquil::RestoreSession& session = restoring->session;
  const unquil::RunReport& report = session.run(index);
  const unquil::RunIdentity& id = report.identity;
  std::vector<std::string> numbers;
  std::vector<std::size_t> inputs;
  for (const unquil::RunVolume& v : report.volumes) {
    numbers.push_back(unquil::number_text(v.number));
    if (std::find(inputs.begin(), inputs.end(), v.input) == inputs.end()) inputs.push_back(v.input);
  }
  std::string input_list = "[";
  for (std::size_t i = 0; i < inputs.size(); ++i)
    input_list += (i > 0 ? "," : "") + std::to_string(inputs[i]);
  input_list += "]";

  JsonObject run;
  run.text("name", unquil::shown(id.source_name))
      .text("label", unquil::run_label(id))
      .text("flags", flags_of(id))
      .flag("numbered", id.numbered)
      .number("size", id.size)
      .add("volumes", json_strings(numbers))
      .add("inputs", input_list)
      .add("listing", json_strings(report.listing))
      .text("note", report.last_may_be_missing ? unquil::kLastMayBeMissingText : "")
      .flag("clean", report.clean)
      .flag("writes", report.writes)
      .flag("needsPassword", report.needs_password);
  if (report.writes) {
    const std::optional<std::string> target = session.output_name(index, std::nullopt);
    run.add("target", target ? json_string(*target) : "null")
        .text("nameText", target ? "" : session.unusable_name_text(index, std::nullopt, kPageNameChoice));
  } else {
    // The problems as the tool lists them, the line numbers of a numbered run among them: they
    // take the second pass, which writes nothing.
    const unquil::RestoreResult result =
        session.restore(index, "", page_reader(), [](std::span<const std::uint8_t>) { return true; });
    run.number("status", static_cast<std::uint64_t>(unquil::exit_status(result.status)))
        .text("closing", result.closing);
  }
  return run.done();
}

// ---- make -----------------------------------------------------------------------------------------

// quil's console as the page shows it: without the banner, which every run prints first.
std::string without_banner(const std::string& console) {
  ConsoleTranscript banner;
  print_banner(banner);
  return console.starts_with(banner.all()) ? console.substr(banner.all().size()) : console;
}

}  // namespace
}  // namespace quil::web

using namespace quil;
using namespace quil::web;

extern "C" {

// A buffer of at least `size` bytes for the page to put a piece of input in; valid until the
// next call.
EMSCRIPTEN_KEEPALIVE std::uint8_t* page_buffer(int size) {
  if (buffer.size() < static_cast<std::size_t>(size)) buffer.resize(static_cast<std::size_t>(size));
  return buffer.data();
}

// A new restore, with unquil's switches: /K, /R and, for raw volumes, /N, /P and /L as quil was
// given them.
EMSCRIPTEN_KEEPALIVE void restore_begin(int keep, int raw, int numbered, int crypt, int pack) {
  unquil::SessionSettings settings;
  settings.keep = keep != 0;
  settings.raw = raw != 0;
  settings.raw_identity.numbered = numbered != 0;
  settings.raw_identity.crypt = crypt != 0;
  settings.raw_identity.pack = pack != 0;
  restoring = std::make_unique<Restore>(Restore{unquil::RestoreSession(settings), {}});
}

// An input named `name` (a dropped file's name, or text pasted into the page), whose bytes are
// the page's file `file`. Gives its index; then the page feeds it, if its bytes are wanted, and
// finishes it.
EMSCRIPTEN_KEEPALIVE int restore_add_input(const char* name, int pasted, int file) {
  const std::size_t input =
      restoring->session.add_input(name, pasted != 0 ? unquil::InputKind::text : unquil::InputKind::file);
  restoring->files.push_back(file);
  return static_cast<int>(input);
}

EMSCRIPTEN_KEEPALIVE int restore_wants_bytes(int input) {
  return restoring->session.wants_bytes(static_cast<std::size_t>(input)) ? 1 : 0;
}

// The next `size` bytes of the input, from the buffer.
EMSCRIPTEN_KEEPALIVE void restore_feed(int input, int size) {
  restoring->session.feed(static_cast<std::size_t>(input),
                          std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
}

EMSCRIPTEN_KEEPALIVE void restore_finish(int input) {
  restoring->session.finish(static_cast<std::size_t>(input));
}

// Once every input is in: {"runs": [...], "stray": the problems outside every run, as the tool
// words them}.
EMSCRIPTEN_KEEPALIVE const char* restore_runs() {
  unquil::RestoreSession& session = restoring->session;
  std::string runs = "[";
  for (std::size_t r = 0; r < session.run_count(); ++r) runs += (r > 0 ? "," : "") + describe_run(r);
  runs += "]";
  const unquil::ProblemList& stray = session.stray_problems();
  // With no run at all, the tool ends on these problems alone.
  const std::string stray_text =
      session.run_count() == 0
          ? unquil::problem_lines(stray) + unquil::problems_found_text(stray.total, false)
          : unquil::outside_every_run_text(stray);
  return give(JsonObject().add("runs", runs).text("stray", stray_text).done());
}

// Restores run `run` into a new file of the page under `name` (empty: the header's), with
// `password` for an enciphered run. {"status", "closing"}, and for a restored run "target",
// "file" and "size"; kept with its damage (status 5), also its map: "damageName", "damageFile".
EMSCRIPTEN_KEEPALIVE const char* restore_run(int run, const char* name, const char* password) {
  unquil::RestoreSession& session = restoring->session;
  const auto index = static_cast<std::size_t>(run);
  const std::optional<std::string> chosen = *name != '\0' ? std::optional<std::string>(name) : std::nullopt;
  const std::optional<std::string> target = session.output_name(index, chosen);
  JsonObject result;
  if (!target) {
    return give(
        result.number("status", static_cast<std::uint64_t>(unquil::exit_status(unquil::Status::cannot_write)))
            .text("closing", session.unusable_name_text(index, chosen, kPageNameChoice))
            .done());
  }
  PageFileWriter output(*target);
  const unquil::RestoreResult restored =
      session.restore(index, password, page_reader(),
                      [&output](std::span<const std::uint8_t> bytes) { return output.write(bytes); });
  unquil::Status status = restored.status;
  std::string closing = restored.closing;
  const bool kept = status == unquil::Status::written_with_damage;
  const std::string map_name = *target + ".damage";
  std::optional<PageFile> file;
  std::optional<PageFile> map;
  const bool written = status == unquil::Status::restored || kept;
  if (written) file = output.close();
  if (status == unquil::Status::cannot_write || (written && !file)) {
    status = unquil::Status::cannot_write;
    closing = unquil::kCannotWriteText + unquil::shown(*target) + "\n";
  } else if (kept) {
    // The file is offered only with its map beside it, as the tool never leaves one without it;
    // the problems and the map have been said by then.
    PageFileWriter damage(map_name);
    const std::string& text = restored.damage_text;
    if (damage.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      map = damage.close();
    if (!map) {
      drop_page_file(*file);
      file.reset();
      status = unquil::Status::cannot_write;
      closing += unquil::kCannotWriteText + unquil::shown(map_name) + "\n";
    }
  }
  result.number("status", static_cast<std::uint64_t>(unquil::exit_status(status))).text("closing", closing);
  if (file)
    result.text("target", *target)
        .number("file", static_cast<std::uint64_t>(*file))
        .number("size", output.size());
  if (map) result.text("damageName", map_name).number("damageFile", static_cast<std::uint64_t>(*map));
  return give(result.done());
}

// Runs quil on the page's file `file` of `size` bytes, named `name`, with the switches
// `switches` (one a line) and, for /P, the two password entries as typed. The volumes are files
// of the page. {"status": quil's exit status, "console": what it printed after its banner,
// "volumes": [{"name", "file", "size"}]}.
EMSCRIPTEN_KEEPALIVE const char* make_run(const char* switches, const char* name, int file, double size,
                                          const char* first_password, const char* second_password) {
  std::vector<std::string> words{"quil", name};
  for (std::string_view rest = switches; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    words.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ConsoleTranscript console;
  RunStart start;
  const AskPassword typed = [&](CodecState& codec, ConsoleText& shown) {
    return accept_password(first_password, second_password, codec, shown);
  };
  Status status = start_run(static_cast<int>(words.size()), argv.data(), start, typed, console);
  PageVolumes volumes;
  if (status == Status::ok) {
    // The page's file is the one source there is: it is open.
    print_source_file(start.source_path, console);
    PageInput source(file, static_cast<std::uint64_t>(size));
    PagePackedStore packed;
    status = encode_source(source, packed, start.codec, start.switches, start.source_path.data(), volumes,
                           console);
  }
  if (!volumes.placed()) volumes.drop_all();

  std::string list = "[";
  for (const PageVolumes::Volume& v : volumes.volumes()) {
    if (list.size() > 1) list += ",";
    list += JsonObject()
                .text("name", v.name)
                .number("file", static_cast<std::uint64_t>(v.file))
                .number("size", v.size)
                .done();
  }
  list += "]";
  return give(JsonObject()
                  .number("status", static_cast<std::uint64_t>(result_of(status) & 0xFF))
                  .text("console", without_banner(console.all()))
                  .add("volumes", list)
                  .done());
}

}  // extern "C"
