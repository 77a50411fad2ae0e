// Standard input as "-": read into memory, listed and named "-", from a
// pipe as from a redirected file.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Runs basefmt with `file` piped into it (a pipe, not a seekable file).
RunResult Piped(const std::string& file, const std::string& args) {
  return RunCommand({"sh", "-c", "cat '" + file + "' | '" BASEFMT_CLI "' " + args});
}

TEST(CliStdin, ListScanAndDetectReadStandardInput) {
  TempTree t;
  const auto qrk = t.Write("a.qrk", QrkArchive({{"A.TXT", Bytes("aaa")}, {"B.TXT", Bytes("b")}}));
  std::vector<u8> sfx = Bytes("MZ");
  sfx.resize(3000, 'x');
  const auto behind = QrkArchive({{"IN.TXT", Bytes("in")}});
  sfx.insert(sfx.end(), behind.begin(), behind.end());
  const auto exe = t.Write("game.exe", sfx);
  const auto plain = t.Write("plain.txt", "no archive here\n");
  const struct {
    const char* why;
    std::string file, args;
    int code;
    std::vector<std::string> says;  // in standard output
  } kRows[] = {
      {"list - from a pipe: a table named -", qrk, "list -", 0,
       {"-: QRK at offset 0\n", "  A.TXT\n", "  B.TXT\n", " 2 items, 4 bytes"}},
      {"the JSON names it - too", qrk, "list --json -", 0,
       {"{\"file\":\"-\",\"format\":\"QRK\"", "\"name\":\"B.TXT\""}},
      {"scan - finds the archive behind the loader", exe, "scan --jsonl -", 0,
       {"{\"file\":\"-\",\"format\":\"QRK\",\"offset\":3000", "\"name\":\"IN.TXT\""}},
      {"detect -", qrk, "detect -", 0, {"-: QRK\n"}},
      {"beside other files, in the order given", qrk, "list --jsonl '" + plain + "' - --all", 1,
       {"\"file\":\"" + plain + "\",\"format\":null", "\n{\"file\":\"-\",\"format\":\"QRK\""}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    const RunResult r = Piped(row.file, row.args);
    EXPECT_EQ(r.code, row.code) << r.err;
    for (const std::string& s : row.says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  // A redirected file lists the same as the pipe.
  const std::vector<u8> bytes = QrkArchive({{"A.TXT", Bytes("aaa")}, {"B.TXT", Bytes("b")}});
  const RunResult redirected = RunCommand({BASEFMT_CLI, "list", "--json", "-"}, {}, "",
                                          std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(redirected.out, Piped(qrk, "list --json -").out);
}

}  // namespace
}  // namespace bftest
