// What standard error and the table's closing lines tell: in the order of
// the files even when both go to one log, in one set of words, with the
// same counts whatever made a file unreadable.
#include <gtest/gtest.h>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Drops the last n bytes of its own copy, so the argument passed in stays whole. n must not exceed
// the size: the subtraction is unsigned and would wrap to a huge length.
std::vector<u8> Cut(std::vector<u8> b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

// `basefmt ARGS > log 2>&1` (or through one pipe: `2>&1 | cat > log`),
// and the log.
std::string Logged(const TempTree& t, const std::string& args, bool pipe) {
  const std::string log = t.Path("log");
  // The log is opened first and standard error then joined to it, so both streams share one file
  // position and the log keeps the order of the writes. The shell waits for the command or
  // pipeline to end, so the log is complete when read back. Paths stand in single quotes and must
  // not contain one themselves. The exit code is not looked at here.
  RunCommand({"sh", "-c", "'" BASEFMT_CLI "' " + args +
                              (pipe ? " 2>&1 | cat > '" + log + "'" : " > '" + log + "' 2>&1")});
  return RunCommand({"cat", log}).out;
}

TEST(CliMessages, AFilesMessageComesAfterItsTableInOneLog) {
  TempTree t;
  // The leading digits make name order equal the argument order of the first run, so one chain of
  // comparisons serves all three runs.
  const auto good = t.Write("c/1good.qrk", QrkArchive({{"A.TXT", Bytes("a")}}));
  // Losing five bytes at the end spoils the second member only: B.TXT is still listed, hence the
  // expected "1 item, 1 bytes, 1 packed" before the damage note.
  const auto cut = t.Write("c/2cut.qrk", Cut(QrkArchive({{"B.TXT", Bytes("b")}, {"C.TXT", Bytes("c")}}), 5));
  const auto plain = t.Write("c/3plain.txt", "no archive here\n");
  const struct {
    const char* why;
    std::string args;
    bool pipe;
  } kRuns[] = {
      {"named files into one file", "list '" + good + "' '" + cut + "' '" + plain + "'", false},
      {"a walk on four threads into one file", "list -j 4 -r --all '" + t.Path("c") + "'", false},
      {"both streams into one pipe", "list -j 4 -r --all '" + t.Path("c") + "'", true},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.why);
    const std::string log = Logged(t, run.args, run.pipe);
    const size_t goodTable = log.find("1good.qrk: QRK at offset 0");
    const size_t cutTable = log.find("2cut.qrk: QRK at offset 0");
    // The "; damaged" part ties this to the cut archive, since the good one also totals one item
    // of one byte.
    const size_t cutTail = log.find(" 1 item, 1 bytes, 1 packed; damaged, the listing stops here\n");
    const size_t cutMessage = log.find("basefmt: " + cut + ": the archive is damaged (listed 1 item)\n");
    const size_t plainMessage = log.find("3plain.txt: unrecognised");
    const size_t summary = log.find("basefmt: 3 files, 2 archives");
    // npos is the largest size_t, so a missing text on the right of a less-than check below would
    // pass unnoticed; presence is settled first.
    for (const size_t at : {goodTable, cutTable, cutTail, cutMessage, plainMessage, summary})
      ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(goodTable, cutTable) << log;
    EXPECT_LT(cutTable, cutTail) << log;
    EXPECT_LT(cutTail, cutMessage) << "the message after the table it belongs to\n" << log;
    EXPECT_LT(cutMessage, plainMessage) << log;
    EXPECT_LT(plainMessage, summary) << log;
  }
}

TEST(CliMessages, OneWordEachAndTheSameCounts) {
  TempTree t;
  const auto plain = t.Write("plain.txt", "no archive here\n");
  const auto empty = t.Write("empty.bin", "");
  // Only a path is formed; nothing is written there, so opening it must fail.
  const auto missing = t.Path("missing.zip");
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> says;
  } kRows[] = {
      {"a missing argument and /dev/zero count alike: files that could not be read",
       {"list", missing, "/dev/zero"},
       {missing + ": No such file or directory", "/dev/zero: not a regular file",
        "basefmt: 2 files, 0 archives, 0 items; 2 errors\n"}},
      {"unrecognised and empty, under list", {"list", plain, empty},
       {plain + ": unrecognised", empty + ": empty\n",
        "basefmt: 2 files, 0 archives, 0 items; 1 unrecognised, 1 empty\n"}},
      {"the same words under scan", {"scan", plain, empty},
       {plain + ": unrecognised", empty + ": empty\n",
        "basefmt: 2 files scanned, 0 archives found, 0 items; 1 unrecognised, 1 empty\n"}},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    const RunResult got = RunCli(r.args);
    for (const std::string& s : r.says) EXPECT_NE(got.err.find(s), std::string::npos) << s << "\n" << got.err;
    EXPECT_EQ(got.err.find("without an archive"), std::string::npos) << got.err;
  }
}

TEST(CliMessages, TheClosingLineOfAWholeTableSaysNothingMore) {
  TempTree t;
  const RunResult r = RunCli({"list", t.Write("a.qrk", QrkArchive({{"A.TXT", Bytes("a")}}))});
  // The newline directly after "packed" is the point: a suffix such as "; damaged, the listing
  // stops here" would break the match.
  EXPECT_NE(r.out.find(" 1 item, 1 bytes, 1 packed\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bftest
