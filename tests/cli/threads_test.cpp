// basefmt's worker threads: files handed out in batches keep the walk's
// order, and a run that cannot start the threads it wants goes on with the
// ones it has (or none) and says so once.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Many tiny files, so the workers take the walk's entries many at a time.
struct ManySmall : TempTree {
  std::string root;
  ManySmall() {
    root = Path("s");
    for (int i = 0; i < 1500; ++i) {
      const std::string dir = "s/d" + std::to_string(i % 3) + "/";
      if (i % 3 == 0) {
        Write(dir + "t" + std::to_string(i) + ".txt", "text " + std::to_string(i));
      } else {
        std::vector<Member> m;
        for (int k = 0; k <= i % 4; ++k)
          m.push_back({"F" + std::to_string(i) + "_" + std::to_string(k) + ".TXT",
                       std::vector<u8>(size_t(1 + k), 'x')});
        Write(dir + "q" + std::to_string(i) + ".qrk", QrkArchive(m));
      }
    }
  }
};

TEST(CliThreads, BatchesOfSmallFilesGiveTheSameBytesAsOneJob) {
  const ManySmall s;
  for (const char* mode : {"--jsonl", "--json", "--all"}) {
    SCOPED_TRACE(mode);
    const RunResult one = RunCli({"list", "-r", mode, "-j", "1", s.root});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_GT(one.out.size(), 100000u);
    for (const char* jobs : {"2", "3", "8", "0"}) {
      SCOPED_TRACE(jobs);
      const RunResult many = RunCli({"list", "-r", mode, "-j", jobs, s.root});
      EXPECT_EQ(many.code, one.code);
      EXPECT_TRUE(many.out == one.out) << "stdout differs";
      EXPECT_EQ(many.err, one.err);
    }
  }
}

// Archives whose listings are larger than a job may hold back: the
// workers ahead wait for their turn and the bytes stay those of one job.
TEST(CliThreads, LargeListingsAheadWaitForTheirTurn) {
  TempTree t;
  std::vector<std::string> args = {"list", "--jsonl"};
  for (int a = 0; a < 6; ++a) {
    std::vector<Member> m;
    for (int k = 0; k < 9000; ++k)
      m.push_back({"A" + std::to_string(a) + "/MEMBER" + std::to_string(k) + ".TXT", {'x'}});
    args.push_back(t.Write("big" + std::to_string(a) + ".qrk", QrkArchive(m)));
  }
  std::vector<std::string> one = args;
  one.insert(one.begin() + 1, {"-j", "1"});
  const RunResult expected = RunCli(one);
  ASSERT_EQ(expected.code, 0) << expected.err;
  ASSERT_GT(expected.out.size(), 6u * (1u << 20)) << "each listing more than a job holds back";
  for (const char* jobs : {"2", "6"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> many = args;
    many.insert(many.begin() + 1, {"-j", jobs});
    const RunResult r = RunCli(many);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out == expected.out) << "stdout differs";
  }
}

// basefmt with thread stacks of 1 GiB (glibc sizes them by the stack limit)
// in an address space of `mib`: each thread takes a GiB of it, so the limit
// says how many threads can start beside the program's own few hundred MiB.
// With `cpu` (0 and up), it runs on that core alone.
RunResult RunWithRoomForThreads(unsigned mib, const std::vector<std::string>& args, int cpu = -1) {
  const std::string on = cpu >= 0 ? "taskset -c " + std::to_string(cpu) + " " : "";
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -s 1048576 && ulimit -v " + std::to_string(mib * 1024) +
                                       " && exec " + on + "\"$0\" \"$@\"",
                                   BASEFMT_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CliThreads, ThreadsThatCannotStartLeaveTheOnesThatCould) {
#ifdef BF_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  const ManySmall s;
  const RunResult one = RunCli({"list", "-r", "--jsonl", "-j", "1", s.root});
  ASSERT_EQ(one.code, 0) << one.err;
  const struct {
    const char* why;
    unsigned mib;
    const char* message;
  } kCases[] = {
      {"not even the walk's thread: one file at a time", 700,
       "basefmt: could not start a thread ("},
      {"the walk's thread but no worker: this thread lists", 1700,
       "basefmt: could not start a worker thread ("},
      {"one worker of eight", 2700, "basefmt: could not start more than 1 worker thread ("},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const RunResult r = RunWithRoomForThreads(c.mib, {"list", "-r", "--jsonl", "-j", "8", s.root});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == one.out) << "stdout differs";
    EXPECT_EQ(Count(r.err, c.message), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "thread"), 1u) << "said once: " << r.err;
  }
}

TEST(CliThreads, NamedFilesStartNoMoreThreadsThanThereAreFiles) {
#ifdef BF_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  const ManySmall s;
  const std::string a = s.Path("s/d1/q1.qrk"), b = s.Path("s/d2/q2.qrk");
  const struct {
    const char* why;
    unsigned mib;
    const char* jobs;  // nullptr: the default
    std::vector<std::string> files;
  } kCases[] = {
      {"one file: no thread at all", 700, "8", {a}},
      {"one file, default jobs", 700, nullptr, {a}},
      {"two files: two workers, no walk thread", 2700, "8", {a, b}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = {"list", "--jsonl"}, oneJob = {"list", "--jsonl", "-j", "1"};
    if (c.jobs) args.insert(args.end(), {"-j", c.jobs});
    args.insert(args.end(), c.files.begin(), c.files.end());
    oneJob.insert(oneJob.end(), c.files.begin(), c.files.end());
    const RunResult expected = RunCli(oneJob);
    ASSERT_EQ(expected.code, 0) << expected.err;
    const RunResult r = RunWithRoomForThreads(c.mib, args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, expected.err) << "no thread failed to start";
    EXPECT_TRUE(r.out == expected.out);
  }
}

TEST(CliThreads, TheDefaultIsOneWorkerPerCoreTheProcessMayRunOn) {
#ifdef BF_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  const ManySmall s;
  const RunResult one = RunCli({"list", "-r", "--jsonl", "-j", "1", s.root});
  ASSERT_EQ(one.code, 0) << one.err;
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) ++cpu;
  // One core, and room for no thread at all: no worker and no walk thread.
  const RunResult r = RunWithRoomForThreads(700, {"list", "-r", "--jsonl", s.root}, cpu);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, one.err) << "no thread failed to start";
  EXPECT_TRUE(r.out == one.out);
}

}  // namespace
}  // namespace bftest
