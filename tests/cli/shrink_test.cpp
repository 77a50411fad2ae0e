// Files cut short by another process while `basefmt list -j 8` lists them:
// the run goes on to its end, and every file is in the output as often as
// it was named, listed or with the error "changed while it was read".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;

// A UFA archive of `n` entries of `packed` bytes each: the walk reads a
// header on every few pages, to the end of the file.
std::string Ufa(int n, u32 packed) {
  std::string out = "UFA\x01\x01\x01\x01\x01";
  const auto u32le = [&](u32 v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
  };
  for (int i = 0; i < n; ++i) {
    const std::string name = "F" + std::to_string(i);
    out += std::string(42, '\x66');
    u32le(0x2B9FBF7D);  // 2001-12-31 23:59:58
    u32le(packed);
    u32le(packed * 2);
    out += char(name.size());
    out += '\0';
    out += name;
    out += std::string(packed, '\xaa');
  }
  return out;
}

TEST(CliShrink, FilesCutShortWhileListedAreReportedAndTheRunGoesOn) {
  Scratch t("shrink");
  const std::string archive = Ufa(4000, 500);  // about 2 MiB (mapped), a long walk
  constexpr int kFiles = 64;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(t.Write("in/f" + std::to_string(100 + i) + ".ufa", archive).string());

  // Cuts each file to one page and writes it back whole, over and over,
  // while the lister runs.
  std::atomic<bool> stop{false};
  std::atomic<int> cuts{0};
  std::thread cutter([&] {
    while (!stop) {
      for (const std::string& p : paths) {
        if (stop) break;
        const int fd = open(p.c_str(), O_WRONLY);
        if (fd < 0) continue;
        if (ftruncate(fd, 4096) == 0) ++cuts;
        usleep(100);
        if (pwrite(fd, archive.data(), archive.size(), 0) < 0) ADD_FAILURE() << "restore " << p;
        close(fd);
      }
    }
  });
  // Every file named twice: listed twice.
  constexpr int kRounds = 2;
  std::vector<std::string> argv = {BASEFMT_CLI, "list", "-q", "--jsonl", "-j", "8"};
  for (int round = 0; round < kRounds; ++round) argv.insert(argv.end(), paths.begin(), paths.end());
  const RunResult r = t.Run(argv);
  stop = true;
  cutter.join();
  ASSERT_GT(cuts.load(), 0);

  EXPECT_TRUE(r.code == 0 || r.code == 2) << "exit " << r.code << "\n" << r.err.substr(0, 2000);
  std::map<std::string, int> seen;
  int changed = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    ASSERT_FALSE(d.HasParseError()) << line.substr(0, 200);
    ++seen[d["file"].GetString()];
    if (d.HasMember("error")) {
      EXPECT_NE(std::string(d["error"].GetString()).find("changed while it was read"),
                std::string::npos)
          << d["error"].GetString();
      ++changed;
    }
  }
  EXPECT_EQ(seen.size(), size_t(kFiles)) << r.err.substr(0, 2000);
  for (const auto& [file, n] : seen) EXPECT_EQ(n, kRounds) << file;
  // Each changed file is said once on stderr, and makes the status 2.
  size_t said = 0;
  for (size_t at = 0; (at = r.err.find("changed while it was read", at)) != std::string::npos; ++at)
    ++said;
  EXPECT_EQ(said, size_t(changed));
  if (changed) EXPECT_EQ(r.code, 2);
  std::printf("[          ] %d cuts, %d of %d listings changed while they were read\n",
              cuts.load(), changed, kFiles * kRounds);
}

}  // namespace
}  // namespace bftest
