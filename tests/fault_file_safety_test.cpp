// quil on a machine shared with other users and programs. Whatever stands under the names it
// uses (links to files elsewhere, a hard link to the source, someone's TARVOTMP.$$$, a directory),
// whatever fails half-way, and whatever the source or its name is: quil writes no file it did not
// make, a run that succeeds leaves exactly its volumes, and a run that fails leaves the directory
// byte for byte as it was, older volumes of the same names included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.h"

namespace quil::test {
namespace {

namespace fs = std::filesystem;

// Everything under a directory, links not followed: a file's bytes, a link's target, or a
// directory, by path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      tree[name] = "link to " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status))
      tree[name] = "directory";
    else
      tree[name] = "file " + read_bytes(it->path());
  }
  return tree;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Text that LZW packs well, so that /L keeps the packed file.
std::string compressible(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "entry " + std::to_string(i % 89) + " of the log\n";
  text.resize(size);
  return text;
}

// Text that packs, but not below 1000 lines: /L /S1 needs more than 1000 volumes.
std::string loosely_compressible(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += std::to_string(i * 2654435761u) + " ";
  text.resize(size);
  return text;
}

const std::string kData = random_bytes(1000, 41);
const std::string kText = compressible(6000);
const std::string kVictim = "the victim's own bytes";

// A run in `work`, beside `outside`, which holds a victim file that no run may touch.
struct Scene {
  ScratchDir root;
  fs::path work = root / "work";
  fs::path outside = root / "outside";
  Scene() {
    fs::create_directory(work);
    fs::create_directory(outside);
    write_bytes(outside / "victim", kVictim);
  }
};

// What a successful run must leave: the volumes that the same switches give for a plain file
// `file` holding `bytes` in an empty directory.
struct Reference {
  std::string file;
  std::string bytes;
  std::vector<std::string> args;
};

std::map<std::string, std::string> reference_volumes(const Reference& reference) {
  ScratchDir dir;
  write_bytes(dir / reference.file, reference.bytes);
  const RunResult r = run_quil(reference.args, {.directory = dir.path()});
  EXPECT_EQ(r.status, 0) << "reference run: " << r.output;
  std::map<std::string, std::string> volumes = snapshot(dir.path());
  volumes.erase(reference.file);
  return volumes;
}

void older_volumes(const fs::path& work, int count) {
  for (int v = 0; v < count; ++v)
    write_bytes(work / ("DATA.00" + std::to_string(v)), "older volume " + std::to_string(v));
}

struct Case {
  const char* label;
  // Makes the source and whatever stands in the way in `work`.
  std::function<void(const fs::path& work)> setup;
  // "%W" stands for the absolute path of `work`.
  std::vector<std::string> args;
  int status;
  std::string output;                  // after the banner, "\n" for CR LF, "%W" as in args but upper-cased
  std::optional<Reference> reference;  // none: the run fails and the directory stays as it was
  std::uint64_t file_size_limit = 0;
};

std::string done(const std::string& source, const std::vector<std::string>& volumes, bool packed = false) {
  std::string out = "Source file: " + source;
  if (packed) out += "\nInvoking LZW compression...";
  for (const std::string& volume : volumes) out += "\nTarget file: " + volume;
  return out + "\n\nDone!\n";
}

TEST(FaultFileSafety, NoRunWritesThroughANameOrLeavesAHalfSet) {
  const auto source = [](const std::string& name, const std::string& bytes) {
    return [=](const fs::path& work) { write_bytes(work / name, bytes); };
  };
  const auto with = [](auto first, auto second) {
    return [=](const fs::path& work) {
      first(work);
      second(work);
    };
  };
  const std::vector<std::string> three = {"DATA.000", "DATA.001", "DATA.002"};
  const std::string ostype = read_bytes("/proc/sys/kernel/ostype");
  const std::string strange = "a\nb\x1b[2J.txt";

  // clang-format off
  const Case cases[] = {
      {"a volume's name is a link to a victim elsewhere",
       with(source("data.txt", kData), [](const fs::path& w) { fs::create_symlink("../outside/victim", w / "DATA.000"); }),
       {"data.txt"}, 0, done("DATA.TXT", {"DATA.000"}), Reference{"data.txt", kData, {"data.txt"}}},
      {"a volume's name is a dangling link",
       with(source("data.txt", kData), [](const fs::path& w) { fs::create_symlink("../outside/made", w / "DATA.000"); }),
       {"data.txt"}, 0, done("DATA.TXT", {"DATA.000"}), Reference{"data.txt", kData, {"data.txt"}}},
      {"a volume's name is a hard link to the source",
       with(source("data.txt", kData), [](const fs::path& w) { fs::create_hard_link(w / "data.txt", w / "DATA.000"); }),
       {"data.txt"}, 0, done("DATA.TXT", {"DATA.000"}), Reference{"data.txt", kData, {"data.txt"}}},
      {"a later volume's name is a link to the source",
       with(source("data.txt", kData), [](const fs::path& w) { fs::create_symlink("data.txt", w / "DATA.001"); }),
       {"data.txt", "/S10"}, 0, done("DATA.TXT", three), Reference{"data.txt", kData, {"data.txt", "/S10"}}},
      {"someone's TARVOTMP.$$$",
       with(source("log.txt", kText), [](const fs::path& w) { write_bytes(w / "TARVOTMP.$$$", "someone's"); }),
       {"log.txt", "/L"}, 0, done("LOG.TXT", {"LOG.000"}, true), Reference{"log.txt", kText, {"log.txt", "/L"}}},
      {"TARVOTMP.$$$ is a link to a victim",
       with(source("log.txt", kText), [](const fs::path& w) { fs::create_symlink("../outside/victim", w / "TARVOTMP.$$$"); }),
       {"log.txt", "/L"}, 0, done("LOG.TXT", {"LOG.000"}, true), Reference{"log.txt", kText, {"log.txt", "/L"}}},
      {"TARVOTMP.$$$ is a directory",
       with(source("log.txt", kText), [](const fs::path& w) { fs::create_directory(w / "TARVOTMP.$$$"); }),
       {"log.txt", "/L"}, 0, done("LOG.TXT", {"LOG.000"}, true), Reference{"log.txt", kText, {"log.txt", "/L"}}},
      {"the source is named TARVOTMP.$$$", source("TARVOTMP.$$$", kText), {"TARVOTMP.$$$", "/L"}, 0,
       done("TARVOTMP.$$$", {"TARVOTMP.000"}, true), Reference{"TARVOTMP.$$$", kText, {"TARVOTMP.$$$", "/L"}}},
      {"the disk fills up in volume 1 of 3",
       with(source("data.txt", kData), [](const fs::path& w) { older_volumes(w, 3); }), {"data.txt", "/S10"}, 3,
       "Source file: DATA.TXT\nTarget file: DATA.000\n\nUnable to write target file: DATA.000", std::nullopt, 500},
      {"a directory stands in the way of volume 2",
       with(source("data.txt", kData),
            [](const fs::path& w) {
              older_volumes(w, 1);
              fs::create_directory(w / "DATA.001");
              write_bytes(w / "DATA.001" / "inside", "kept");
              write_bytes(w / "DATA.002", "older volume 2");
            }),
       {"data.txt", "/S10"}, 3,
       "Source file: DATA.TXT\nTarget file: DATA.000\nTarget file: DATA.001\n\nUnable to create target file: DATA.001",
       std::nullopt},
      {"volume 2 would take the source's name",
       with(source("data.001", kData), [](const fs::path& w) { older_volumes(w, 1); }), {"data.001", "/S10"}, 253,
       "Source file: DATA.001\nTarget file: DATA.000\nTarget file: DATA.001\n\n"
       "Fatal error: source and target must NOT be the same!\n",
       std::nullopt},
      {"1,001 volumes", with(source("data.bin", random_bytes(48048, 42)), [](const fs::path& w) { older_volumes(w, 2); }),
       {"data.bin", "/S1"}, 111, "Source file: DATA.BIN\n\nFatal error: max volume number exceeded!", std::nullopt},
      {"1,001 volumes of packed data",
       with(source("data.bin", loosely_compressible(200000)), [](const fs::path& w) { older_volumes(w, 2); }),
       {"data.bin", "/L", "/S1"}, 111,
       "Source file: DATA.BIN\nInvoking LZW compression...\n\nFatal error: max volume number exceeded!", std::nullopt},
      {"report.doc beside REPORT.DOC, typed in small letters",
       with(source("report.doc", "small"), source("REPORT.DOC", "CAPITALS")), {"report.doc"}, 0,
       done("REPORT.DOC", {"REPORT.000"}), Reference{"report.doc", "small", {"report.doc"}}},
      {"report.doc beside REPORT.DOC, typed in capitals",
       with(source("report.doc", "small"), source("REPORT.DOC", "CAPITALS")), {"REPORT.DOC"}, 0,
       done("REPORT.DOC", {"REPORT.000"}), Reference{"REPORT.DOC", "CAPITALS", {"REPORT.DOC"}}},
      {"report.doc beside REPORT.DOC, typed as neither",
       with(source("report.doc", "small"), source("REPORT.DOC", "CAPITALS")), {"Report.doc"}, 2,
       "Unable to open: REPORT.DOC", std::nullopt},
      {"a /proc file, which reports 0 bytes", [](const fs::path&) {}, {"/proc/sys/kernel/ostype", "/N"}, 0,
       done("/PROC/SYS/KERNEL/OSTYPE", {"OSTYPE.000"}), Reference{"OSTYPE", ostype, {"OSTYPE", "/N"}}},
      {"a /proc file packed", [](const fs::path&) {}, {"/proc/sys/kernel/ostype", "/L"}, 0,
       "Source file: /PROC/SYS/KERNEL/OSTYPE\nInvoking LZW compression...\n"
       "Packing ratio is not effective, unpacking...\nTarget file: OSTYPE.000\n\nDone!\n",
       Reference{"OSTYPE", ostype, {"OSTYPE", "/L"}}},
      {"a name with a newline and an escape sequence", source(strange, kData), {strange}, 0,
       done("A?B?[2J.TXT", {"A_B_[2J.000"}), Reference{"A_B_[2J.TXT", kData, {"A_B_[2J.TXT"}}},
      {"a name in UTF-8", source("café.txt", kData), {"café.txt", "/N"}, 0, done("CAFé.TXT", {"CAF__.000"}),
       Reference{"CAF__.TXT", kData, {"CAF__.TXT", "/N"}}},
      {"an absolute path with switches", source("data.txt", kData), {"%W/data.txt", "/N", "/S10"}, 0,
       done("%W/DATA.TXT", three), Reference{"data.txt", kData, {"data.txt", "/N", "/S10"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    c.setup(scene.work);
    std::vector<std::string> args = c.args;
    std::string output = c.output;
    for (std::string& arg : args) {
      if (arg.starts_with("%W")) arg.replace(0, 2, scene.work.string());
    }
    if (const auto at = output.find("%W"); at != std::string::npos)
      output.replace(at, 2, upper(scene.work.string()));

    std::map<std::string, std::string> expected = snapshot(scene.root.path());
    if (c.reference) {
      for (const auto& [name, content] : reference_volumes(*c.reference)) expected["work/" + name] = content;
    }
    const RunResult r = run_quil(args, {.directory = scene.work, .file_size_limit = c.file_size_limit});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, banner() + crlf(output));
    EXPECT_EQ(snapshot(scene.root.path()), expected);
  }
}

// A run that cannot put one of its volumes under its name (here an older volume that even root
// cannot replace) puts back every older volume it had already replaced.
TEST(FaultFileSafety, AVolumeThatCannotTakeItsNamePutsTheOlderOnesBack) {
  Scene scene;
  write_bytes(scene.work / "data.txt", kData);
  older_volumes(scene.work, 2);
  fs::create_symlink("../outside/victim", scene.work / "DATA.002");
  const fs::path stuck = scene.work / "DATA.001";
  if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  struct Unstick {
    fs::path file;
    ~Unstick() { EXPECT_EQ(std::system(("chattr -i '" + file.string() + "'").c_str()), 0); }
  } unstick{stuck};
  const std::map<std::string, std::string> before = snapshot(scene.root.path());
  const RunResult r = run_quil({"data.txt", "/S10"}, {.directory = scene.work});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, banner() + crlf("Source file: DATA.TXT\nTarget file: DATA.000\nTarget file: DATA.001\n"
                                      "Target file: DATA.002\n\nUnable to create target file: DATA.001"));
  EXPECT_EQ(snapshot(scene.root.path()), before);
}

// A source that is cut short or grows while quil reads it is reported, and no volume is left.
TEST(FaultFileSafety, ASourceThatChangesLengthWhileReadLeavesNothing) {
  constexpr std::size_t kBytes = 64u << 20;
  const std::string data = random_bytes(kBytes, 43);
  for (bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "grows" : "cut short");
    Scene scene;
    const fs::path file = scene.work / "DATA.BIN";
    write_bytes(file, data);
    older_volumes(scene.work, 1);
    bool changed = false;
    RunOptions options{.directory = scene.work, .terminal = true};
    // Asked while the run goes on; it changes the file once and never signals.
    options.signal_when = [&](const std::string& output, int) {
      if (!changed && output.find("Target file: DATA.005") != std::string::npos) {
        if (grows) {
          const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
          EXPECT_EQ(::write(fd, "more", 4), 4);
          ::close(fd);
        } else {
          fs::resize_file(file, kBytes / 2);
        }
        changed = true;
      }
      return false;
    };
    const RunResult r = run_quil({"DATA.BIN", "/S2000"}, options);
    ASSERT_TRUE(changed) << "the run ended before the source was changed";
    EXPECT_EQ(r.status, 2);
    // The terminal adds a CR before each LF of its own.
    std::string shown = r.output;
    std::erase(shown, '\r');
    EXPECT_TRUE(shown.ends_with("\n\nUnable to read source file: DATA.BIN"))
        << shown.substr(shown.size() - 80);
    EXPECT_EQ(r.output.find("Done!"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scene.work)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DATA.000", "DATA.BIN"}));
    EXPECT_EQ(read_bytes(scene.work / "DATA.000"), "older volume 0");
  }
}

// While one run writes volumes of a name, a second run that would write the same names is refused
// before it writes anything (the same source or another of the same base name); a run with another
// name goes ahead; the first run completes as if alone.
TEST(FaultFileSafety, TwoRunsOfTheSameNamesNeverInterleave) {
  const std::string data = random_bytes(16u << 20, 44);
  const std::vector<std::string> args = {"DATA.BIN", "/S2000"};
  const std::map<std::string, std::string> reference = reference_volumes({"DATA.BIN", data, args});

  ScratchDir dir;
  write_bytes(dir / "DATA.BIN", data);
  write_bytes(dir / "data.txt", kData);
  write_bytes(dir / "other.txt", kData);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    std::vector<std::string> argv_text = {QUIL_BIN, args[0], args[1]};
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QUIL_BIN, argv.data());
    _exit(127);
  }
  // Whatever happens below, the first run does not outlive the test.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{first};
  int status = 0;

  // Once its first volume is complete, the first run holds the names; it is held still there.
  const auto first_volume_done = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".quil-DATA.000-")) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!first_volume_done() && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(first, &status, WNOHANG) == first) {
      reaper.reaped = true;
      FAIL() << "the first run ended before its first volume was seen: " << status;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(first_volume_done()) << "the first run got too far before it was held";

  const std::map<std::string, std::string> before = snapshot(dir.path());
  for (const std::string source : {"DATA.BIN", "data.txt"}) {
    SCOPED_TRACE(source);
    const RunResult second = run_quil({source, "/N"}, {.directory = dir.path()});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.output,
              banner() + crlf("Source file: " + upper(source) +
                              "\nTarget file: DATA.000\n\nUnable to create target file: DATA.000"));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  const RunResult other = run_quil({"other.txt"}, {.directory = dir.path()});
  EXPECT_EQ(other.status, 0) << other.output;

  ASSERT_EQ(::kill(first, SIGCONT), 0);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  reaper.reaped = true;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::map<std::string, std::string> left = snapshot(dir.path());
  for (const char* name : {"DATA.BIN", "data.txt", "other.txt", "OTHER.000"})
    EXPECT_EQ(left.erase(name), 1u) << name;
  EXPECT_TRUE(left == reference) << "the first run's volumes differ from those of a run alone";

  // Both runs have ended: the names are free again.
  EXPECT_EQ(run_quil({"data.txt"}, {.directory = dir.path()}).status, 0);
}

}  // namespace
}  // namespace quil::test
