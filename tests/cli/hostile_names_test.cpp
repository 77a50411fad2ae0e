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

}  // namespace
}  // namespace bftest
