// The memory `--into` takes, measured as the peak resident size of the
// basefmt process: members are given back as their walk ends and large
// ones live in an anonymous file, so eight members near the limit take
// about one member's room, not eight.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/scratch.h"

namespace bftest {
namespace {

// Runs the command with output to /dev/null; its exit status and peak RSS in KiB.
std::pair<int, long> PeakKiB(const std::vector<std::string>& argv, const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, ru.ru_maxrss};
}

TEST(IntoMemory, EightLargeMembersStayWithinOneMemberOfRoom) {
  BF_REQUIRE_PROGRAM("tar");
  BF_REQUIRE_PROGRAM("gzip");
  Scratch s("into-memory");
  constexpr long kMember = 64 << 20;
  // Sparse files: nothing on disk, 64 MiB each in the tar.
  ASSERT_EQ(s.Shell("mkdir big small && for i in 1 2 3 4 5 6 7 8; do truncate -s 64M big/m$i.bin;"
                    " echo $i > small/m$i.bin; done && tar cf - big | gzip -1 > big.tgz &&"
                    " tar czf small.tgz small").code, 0);
  const std::vector<std::string> base = {BASEFMT_CLI, "scan", "--into", "--max-member", "64M"};
  auto with = [&](const char* file) {
    std::vector<std::string> a = base;
    a.push_back(file);
    return a;
  };
  const auto [smallCode, smallKiB] = PeakKiB(with("small.tgz"), s.path().string());
  const auto [bigCode, bigKiB] = PeakKiB(with("big.tgz"), s.path().string());
  ASSERT_EQ(smallCode, 0);
  ASSERT_EQ(bigCode, 0);
  // The bound the manual states: one member's room above the process's own
  // needs, with 32 MiB for buffers.
  EXPECT_LE(bigKiB - smallKiB, (kMember + (32 << 20)) / 1024)
      << "peak " << bigKiB << " KiB against " << smallKiB << " KiB with small members";
  // Walked from a folder by the worker threads: every member is handed on.
  const RunResult r = s.Run({BASEFMT_CLI, "list", "-r", "--into", "--jsonl", "--summary-json",
                             "--max-member", "64M", "big.tgz", "small"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"members\":8,"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bftest
