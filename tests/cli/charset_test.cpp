// --charset: how the table and the JSON name decode the archive's bytes.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "host/charset.h"
#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

const std::string kCp437Name = "\x80\x81\x82\xE1.TXT";            // Çüéß
const std::string kCp866Name = "\x8F\xE0\xA8\xA2\xA5\xE2.TXT";     // Привет

struct Case {
  const char* why;
  std::string charset;  // empty: none given
  std::string bytes;
  std::string json;   // the JSON name
  std::string table;  // the name as the table shows it
};

const Case kCases[] = {
    {"no charset: JSON in CP437, the table the bytes with the invalid UTF-8 escaped", "",
     kCp437Name, "\u00C7\u00FC\u00E9\u00DF.TXT", "\\x80\\x81\\x82\\xe1.TXT"},
    {"CP437 by name: the table decodes too", "CP437", kCp437Name, "\u00C7\u00FC\u00E9\u00DF.TXT",
     "\u00C7\u00FC\u00E9\u00DF.TXT"},
    {"a CP866 name", "CP866", kCp866Name, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT",
     "\u041F\u0440\u0438\u0432\u0435\u0442.TXT"},
    {"the same bytes read as CP437 are box drawing and Greek", "cp437", kCp866Name,
     "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT", "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT"},
    {"CP850 differs from CP437 above 0x9B", "CP850", "\x9B\x9D\xE1", "\u00F8\u00D8\u00DF",
     "\u00F8\u00D8\u00DF"},
    {"CP932 through iconv, a stray trail byte replaced", "CP932", "\x93\xFA\x96\x7B\x80",
     "\u65E5\u672C\uFFFD", "\u65E5\u672C\uFFFD"},
    {"LATIN1", "LATIN1", "caf\xE9", "caf\u00E9", "caf\u00E9"},
    {"UTF-8 kept; an invalid byte is U+FFFD in JSON and escaped in the table", "UTF-8",
     "\xC3\xA9t\xE9", "\u00E9t\uFFFD", "\u00E9t\\xe9"},
};

TEST(CliCharset, DecodesNamesInTheTableAndTheJson) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TempTree t;
    const auto f = t.Write("n.qrk", QrkArchive({{c.bytes, Bytes("data")}}));
    std::vector<std::string> json = {"list", "--json", f}, table = {"list", f};
    if (!c.charset.empty()) {
      json.insert(json.begin() + 1, {"--charset", c.charset});
      table.insert(table.begin() + 1, {"--charset", c.charset});
    }
    const RunResult j = RunCli(json);
    ASSERT_EQ(j.code, 0) << j.err;
    const auto d = Json(j.out);
    const auto want = bfhost::FindCharset(c.charset.empty() ? "CP437" : c.charset);
    ASSERT_TRUE(want);
    EXPECT_STREQ(d["charset"].GetString(), want->Name);
    const auto& item = d["archives"][0]["items"][0];
    EXPECT_EQ(item["name"].GetString(), c.json);
    std::string hex;
    for (const char ch : c.bytes) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[u8(ch) >> 4];
      hex += kDigits[u8(ch) & 15];
    }
    EXPECT_EQ(item["name_hex"].GetString(), hex) << "the bytes stay whatever the charset";
    const RunResult tb = RunCli(table);
    EXPECT_NE(tb.out.find("  " + c.table + "\n"), std::string::npos) << tb.out;
  }
}

TEST(CliCharset, UnknownCharsetIsRefused) {
  TempTree t;
  const RunResult r = RunCli({"list", "--charset", "EBCDIC", t.Write("x", "x")});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("CP866"), std::string::npos) << "the message names the choices";
}

}  // namespace
}  // namespace bftest
