// A scratch directory for tests that run real programs: files written and
// dated there, programs run there with TZ=UTC, and the CLI's JSON listing.
#pragma once
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/dates.h"
#include "tests/support/listing.h"
#include "tests/support/run.h"

namespace bftest {

// Writes into an image an MBR with one partition of `type` from sector
// `start`, `sectors` long.
void WriteMbr(const std::filesystem::path& image, uint8_t type, uint32_t start, uint32_t sectors);

// A fresh directory under the system's temporary one, removed afterwards.
class Scratch {
 public:
  explicit Scratch(const std::string& label = "scratch");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes the file (and the directories above it); its full path.
  std::filesystem::path Write(const std::filesystem::path& rel, std::string_view content) const;
  std::filesystem::path Write(const std::filesystem::path& rel, const Bytes& content) const;

  // Runs the program in the directory with TZ=UTC (no shell, stdin empty).
  RunResult Run(const std::vector<std::string>& argv) const;
  // Runs a shell command line there, for pipes; the same environment.
  RunResult Shell(const std::string& command) const;
  // Runs mkfs.fat as `mkfs` gives it, writing `image`; with `mbr`, into a
  // 20 MiB disk whose one FAT16 partition starts at sector 2048 and is
  // 16384 KiB long (mkfs.fat --offset 2048 ... 16384).
  RunResult MakeFat(const std::vector<std::string>& mkfs, const std::string& image, bool mbr) const;

 private:
  std::filesystem::path path_;
};

// Where the program on PATH is, links resolved; empty when it is not there.
std::filesystem::path ProgramPath(const std::string& name);

// Sets a file's access and modification times to Unix seconds `t`.
bool Stamp(const std::filesystem::path& p, time_t t);

// The items in name order (a nil name first).
std::vector<Item> SortedByName(std::vector<Item> items);

// `basefmt list --json` with the arguments: the document, a failure recorded
// when the exit status is not 0 or the output is no JSON object. `cwd` is
// the directory it runs in when not empty (then with TZ=UTC).
rapidjson::Document CliListJson(const std::vector<std::string>& args, const std::string& cwd = "");

// The "items" of one archive of that document, as items.
std::vector<Item> JsonItems(const rapidjson::Value& archive);

}  // namespace bftest

// Skips the test with a message (more may be streamed after it) when the
// program is not on PATH.
#define BF_REQUIRE_PROGRAM(name)             \
  if (::bftest::HaveProgram(name)) {         \
  } else                                     \
    GTEST_SKIP() << (name) << " is not installed"
