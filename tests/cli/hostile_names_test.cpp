// Names an attacker chose: terminal escape sequences, control bytes, NULs
// and invalid UTF-8 reach the table escaped and the JSON byte-exact.
#include <gtest/gtest.h>
#include <rapidjson/document.h>


#include "host/text.h"
#include "tests/support/layout.h"
#include "tests/support/scratch.h"

namespace bftest {
namespace {

// A Quark archive: signature, then per entry a 3-byte prefix, the counted
// name, attributes, date, sizes and 3 more bytes; no data (packed 0).
std::vector<u8> QuarkWith(const std::vector<std::string>& names) {
  Layout l;
  l.Text("7").U8(0x04).U8(0x10).U8(0x00).Fill(4, 0x33);
  for (const auto& n : names)
    l.Fill(3, 0x77).U8(u32(n.size())).Text(n).U16(0x20).U32(0x2B9FBF7D).U32(0).U32(0).Fill(3, 0);
  return l;
}

TEST(HostileNames, TableEscapesThemAndJsonKeepsTheBytes) {
  const std::vector<std::string> names = {
      "CLEAR\x1b[2J\x1b]0;pwned\x07.TXT",  // escape sequences and a bell
      std::string("NUL\0HIDDEN", 10),      // the text ends at its NUL
      "BAD\xff\xfe\x80.TXT",               // invalid UTF-8 (and CP437 letters)
      "CR\rLF\nTAB\t.TXT",
  };
  const Scratch dir("hostile");
  const std::string file = dir.Write("hostile.qrk", QuarkWith(names)).string();

  const RunResult table = RunCli({"list", "--format", "QRK", file});
  ASSERT_EQ(table.code, 0) << table.err;
  for (const u8 c : table.out) {
    const bool control = (c < 0x20 && c != '\n') || c == 0x7F;
    EXPECT_FALSE(control) << "raw control byte 0x" << std::hex << int(c) << " in the table";
  }
  EXPECT_NE(table.out.find("CLEAR\\x1b[2J\\x1b]0;pwned\\x07.TXT"), std::string::npos) << table.out;
  // Decoded as CP437 (auto: the name is not UTF-8), as the JSON decodes it.
  EXPECT_NE(table.out.find("BAD\u00A0\u25A0\u00C7.TXT"), std::string::npos) << table.out;
  const RunResult utf8 = RunCli({"list", "--charset", "UTF-8", "--format", "QRK", file});
  EXPECT_NE(utf8.out.find("BAD\\xff\\xfe\\x80.TXT"), std::string::npos)
      << "invalid UTF-8 is escaped, byte by byte\n" << utf8.out;
  EXPECT_NE(table.out.find("CR\\x0dLF\\x0aTAB\\x09.TXT"), std::string::npos);

  const RunResult json = RunCli({"list", "--json", "--format", "QRK", file});
  ASSERT_EQ(json.code, 0) << json.err;
  rapidjson::Document d;
  d.Parse(json.out.c_str());
  ASSERT_FALSE(d.HasParseError());
  const auto& items = d["archives"][0]["items"];
  ASSERT_EQ(items.Size(), names.size());
  for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
    const std::string text = names[i].substr(0, names[i].find('\0'));
    EXPECT_EQ(items[i]["name_hex"].GetString(), bfhost::Hex(text));
    const auto& name = items[i]["name"];
    EXPECT_EQ(std::string(name.GetString(), name.GetStringLength()), bfhost::Cp437ToUtf8(text));
  }
}

// File names are outside input too: every message on standard error that
// names one (not recognised, damaged, unreadable, a skipped link, the
// usage errors) escapes it as the table escapes item names, for a file
// named on the command line and for one the walk found.
TEST(HostileNames, StandardErrorEscapesFileNames) {
  const Scratch dir("hostile");
  const std::string evil = "T\x1b]0;pwned\x07\x1b[2J";  // sets the title, clears the screen
  const std::string shown = "T\\x1b]0;pwned\\x07\\x1b[2J";
  const std::string top = dir.Write("top/keep", "x").parent_path().string();
  const std::string plain = dir.Write("top/" + evil + ".txt", "no archive here").string();
  const std::string cut = dir.Write("top/" + evil + ".qrk", [] {
    auto b = QuarkWith({"A.TXT", "B.TXT"});
    b.resize(b.size() - 5);
    return b;
  }()).string();
  const std::string empty = dir.Write("top/" + evil + ".0", "").string();
  std::filesystem::create_directory(dir.path() / ("linked" + evil));
  std::filesystem::create_directory_symlink(dir.path() / ("linked" + evil), dir.path() / "top" / ("l" + evil));
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> says;
  } kRows[] = {
      {"named on the command line: unrecognised, damaged, empty, missing",
       {"list", plain, cut, empty, plain + "-missing"},
       {shown + ".txt: unrecognised", shown + ".qrk: the archive is damaged (listed 1 item)",
        shown + ".0: empty", shown + ".txt-missing: No such file or directory"}},
      {"found by the walk: damaged, a link not followed, the summary", {"list", "-r", top},
       {shown + ".qrk: the archive is damaged", "l" + shown + ": a link to a folder"}},
      {"scan names them alike", {"scan", plain, cut}, {shown + ".txt: unrecognised"}},
      {"a usage error quoting a file name", {"list", "--format", "NOPE" + evil, plain},
       {"unknown format 'NOPE" + shown + "'"}},
      {"detect", {"detect", plain + "-missing"}, {shown + ".txt-missing"}},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    const RunResult got = RunCli(r.args);
    for (const u8 c : got.err) {
      const bool control = (c < 0x20 && c != '\n') || c == 0x7F;
      EXPECT_FALSE(control) << "raw control byte 0x" << std::hex << int(c) << " on stderr\n"
                            << got.err;
    }
    for (const u8 c : got.out) EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << got.out;
    for (const std::string& s : r.says) EXPECT_NE(got.err.find(s), std::string::npos) << s << "\n" << got.err;
  }
}

}  // namespace
}  // namespace bftest
