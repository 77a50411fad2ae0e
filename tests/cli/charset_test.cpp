// --charset: how the table and the JSON name decode the archive's bytes.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "host/charset.h"
#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// Builds small archives in a temporary folder, runs the list command on them as JSON and as a
// table, and compares the decoded names with rows of expected values. The rows go from one name
// under a chosen charset, to several archives in one run, to ZIP entries whose flags override the
// choice. The name text, the hex of its raw bytes and the reported charset are checked apart, so a
// wrong decoding can be told from damaged bytes. The last test covers option values that must be
// refused.
rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// 0x80 cannot start a UTF-8 sequence, so auto has to fall back to the default code page for this
// name.
const std::string kCp437Name = "\x80\x81\x82\xE1.TXT";            // Çüéß
// Also not valid UTF-8. One row reads it as CP866 and another as CP437, so the expected text
// depends on the option alone.
const std::string kCp866Name = "\x8F\xE0\xA8\xA2\xA5\xE2.TXT";     // Привет

struct Case {
  const char* why;
  std::vector<std::string> options;  // --charset, --default-charset
  std::string bytes;
  std::string json;   // the JSON name
  // Kept apart from json because the two differ for invalid UTF-8: in the last row byte 0xE9 is
  // U+FFFD in the JSON but the four characters \xe9 in the table.
  std::string table;  // the name as the table shows it
  // What the names were really decoded with. The document has a "charset" of its own, which stays
  // "auto" when auto settles on CP437 here.
  const char* used;   // the archive's "charset"
};

// In the CP932 row 0x93 0xFA and 0x96 0x7B are two-byte characters. The second pair ends in an
// ASCII value, so the bytes must be taken in pairs; the 0x80 left over becomes U+FFFD.
const Case kCases[] = {
    {"no option (auto): CP437 names decode alike in the table and the JSON", {}, kCp437Name,
     "\u00C7\u00FC\u00E9\u00DF.TXT", "\u00C7\u00FC\u00E9\u00DF.TXT", "CP437"},
    {"auto: a valid UTF-8 name is UTF-8", {}, "\xD0\x9F\xD1\x80\xD0\xB8_\xE6\x97\xA5.txt",
     "\u041F\u0440\u0438_\u65E5.txt", "\u041F\u0440\u0438_\u65E5.txt", "UTF-8"},
    {"auto with another default code page", {"--default-charset", "CP866"}, kCp866Name,
     "\u041F\u0440\u0438\u0432\u0435\u0442.TXT", "\u041F\u0440\u0438\u0432\u0435\u0442.TXT",
     "CP866"},
    {"auto, all ASCII: the default code page, names unchanged", {"--charset", "auto"}, "A.TXT",
     "A.TXT", "A.TXT", "CP437"},
    {"CP437 by name", {"--charset", "CP437"}, kCp437Name, "\u00C7\u00FC\u00E9\u00DF.TXT",
     "\u00C7\u00FC\u00E9\u00DF.TXT", "CP437"},
    {"a CP866 name", {"--charset", "CP866"}, kCp866Name,
     "\u041F\u0440\u0438\u0432\u0435\u0442.TXT", "\u041F\u0440\u0438\u0432\u0435\u0442.TXT",
     "CP866"},
    {"the same bytes read as CP437 are box drawing and Greek", {"--charset", "cp437"}, kCp866Name,
     "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT", "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT",
     "CP437"},
    {"CP850 differs from CP437 above 0x9B", {"--charset", "CP850"}, "\x9B\x9D\xE1",
     "\u00F8\u00D8\u00DF", "\u00F8\u00D8\u00DF", "CP850"},
    {"CP932 through iconv, a stray trail byte replaced", {"--charset", "CP932"},
     "\x93\xFA\x96\x7B\x80", "\u65E5\u672C\uFFFD", "\u65E5\u672C\uFFFD", "CP932"},
    {"LATIN1", {"--charset", "LATIN1"}, "caf\xE9", "caf\u00E9", "caf\u00E9", "LATIN1"},
    {"UTF-8 kept; an invalid byte is U+FFFD in JSON and escaped in the table",
     {"--charset", "UTF-8"}, "\xC3\xA9t\xE9", "\u00E9t\uFFFD", "\u00E9t\\xe9", "UTF-8"},
};

std::string HexOf(const std::string& bytes) {
  std::string hex;
  for (const char ch : bytes) {
    static const char kDigits[] = "0123456789abcdef";
    // The cast matters where char is signed: 0xE1 would be negative and index before the table. As
    // u8 it gives 14 and 1, so "e1".
    hex += kDigits[u8(ch) >> 4];
    hex += kDigits[u8(ch) & 15];
  }
  return hex;
}

TEST(CliCharset, DecodesNamesInTheTableAndTheJson) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    TempTree t;
    const auto f = t.Write("n.qrk", QrkArchive({{c.bytes, Bytes("data")}}));
    std::vector<std::string> json = {"list", "--json"}, table = {"list"};
    json.insert(json.end(), c.options.begin(), c.options.end());
    table.insert(table.end(), c.options.begin(), c.options.end());
    json.push_back(f);
    table.push_back(f);
    const RunResult j = RunCli(json);
    ASSERT_EQ(j.code, 0) << j.err;
    // The references taken below point into this document, so it has to outlive them.
    const auto d = Json(j.out);
    // True only for a row that names a charset outright. The --default-charset row is not fixed:
    // the document still says "auto" while its archive says CP866.
    const bool fixed = c.options.size() == 2 && c.options[0] == "--charset" &&
                       c.options[1] != "auto";
    EXPECT_STREQ(d["charset"].GetString(), fixed ? bfhost::FindCharset(c.options[1])->Name : "auto");
    const auto& archive = d["archives"][0];
    EXPECT_STREQ(archive["charset"].GetString(), c.used);
    const auto& item = archive["items"][0];
    EXPECT_EQ(item["name"].GetString(), c.json);
    EXPECT_EQ(item["name_hex"].GetString(), HexOf(c.bytes)) << "the bytes stay whatever the charset";
    const RunResult tb = RunCli(table);
    // The two spaces before and the newline after pin the name to the end of its line, so extra
    // text behind it fails the check.
    EXPECT_NE(tb.out.find("  " + c.table + "\n"), std::string::npos) << tb.out;
  }
}

// --charset auto decides per archive: a collection of UTF-8 archives from
// modern tools and CP437 ones from DOS lists both right in one run.
struct AutoCase {
  const char* why;
  std::vector<std::string> names;
  const char* used;
  // Runs parallel to names: entry k is the decoding of name k.
  std::vector<std::string> json;  // every name as decoded
};

// The mixed rows come in both orders because one undecodable name changes the reading of the
// others: 0xC3 0xA9 is valid UTF-8, but beside the lone 0x90 it must be read as two CP437
// characters.
const AutoCase kAuto[] = {
    {"modern tool: UTF-8 names, one ASCII", {"README", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82_\xE6\x97\xA5\xE6\x9C\xAC.txt"},
     "UTF-8", {"README", "\u041F\u0440\u0438\u0432\u0435\u0442_\u65E5\u672C.txt"}},
    {"DOS archive: CP437 names", {"\x80\x81.TXT", "CAF\x90.TXT"}, "CP437",
     {"\u00C7\u00FC.TXT", "CAF\u00C9.TXT"}},
    {"a valid UTF-8 name first, then one that is not: CP437 for both (the second walk sees it)",
     {"\xC3\xA9.TXT", "CAF\x90.TXT"}, "CP437", {"\u251C\u2310.TXT", "CAF\u00C9.TXT"}},
    {"a CP437 name first, then one that is valid UTF-8: CP437 for both",
     {"CAF\x90.TXT", "\xC3\xA9.TXT"}, "CP437", {"CAF\u00C9.TXT", "\u251C\u2310.TXT"}},
};

TEST(CliCharset, AutoDecidesPerArchiveInOneRun) {
  TempTree t;
  std::vector<std::string> args = {"list", "--json"}, table = {"list"};
  for (size_t i = 0; i < std::size(kAuto); ++i) {
    std::vector<Member> members;
    for (const std::string& n : kAuto[i].names) members.push_back({n, Bytes("x")});
    // The index in the file name keeps the archives apart, and the order of the arguments is the
    // order in which the JSON is expected to give them.
    const auto f = t.Write("a" + std::to_string(i) + ".qrk", QrkArchive(members));
    args.push_back(f);
    table.push_back(f);
  }
  const RunResult j = RunCli(args);
  ASSERT_EQ(j.code, 0) << j.err;
  const auto d = Json(j.out);
  const RunResult tb = RunCli(table);
  ASSERT_EQ(tb.code, 0) << tb.err;
  for (size_t i = 0; i < std::size(kAuto); ++i) {
    SCOPED_TRACE(kAuto[i].why);
    const auto& a = d["archives"][rapidjson::SizeType(i)];
    EXPECT_STREQ(a["charset"].GetString(), kAuto[i].used);
    for (size_t k = 0; k < kAuto[i].json.size(); ++k) {
      EXPECT_EQ(a["items"][rapidjson::SizeType(k)]["name"].GetString(), kAuto[i].json[k]);
      // The table text holds all the archives together, so this finds the name in any of them; the
      // JSON check above ties it to archive i.
      EXPECT_NE(tb.out.find("  " + kAuto[i].json[k] + "\n"), std::string::npos)
          << "the table decodes as the JSON does\n" << tb.out;
    }
  }
}

// A ZIP entry with flag bit 11 declares its name UTF-8: decoded so under
// every choice, and the archive's "charset" says "mixed" when other names
// went through a code page.
struct DeclaredCase {
  const char* why;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, u32>> entries;  // name bytes, flags
  std::vector<std::string> json;                     // every name as decoded
  const char* used;
};

constexpr u32 kUtf8Flag = 0x0800;
// "mixed" takes a flagged name and an unflagged one that needed the code page; plain ASCII beside
// a flagged name leaves "UTF-8". The same bytes 0xC3 0xA9 are one letter when flagged and two
// CP437 characters in the row without flags.
const DeclaredCase kDeclared[] = {
    {"auto: a CP437 name, then a flagged UTF-8 one", {},
     {{"tree/CAF\x82.TXT", 0}, {"tree/caf\xC3\xA9.txt", kUtf8Flag}},
     {"tree/CAF\u00E9.TXT", "tree/caf\u00E9.txt"}, "mixed"},
    {"auto: the flagged one first settles nothing for the others", {},
     {{"tree/caf\xC3\xA9.txt", kUtf8Flag}, {"tree/CAF\x82.TXT", 0}},
     {"tree/caf\u00E9.txt", "tree/CAF\u00E9.TXT"}, "mixed"},
    {"auto: flagged names and ASCII ones", {},
     {{"README", 0}, {"\xE6\x97\xA5.txt", kUtf8Flag}}, {"README", "\u65E5.txt"}, "UTF-8"},
    {"a code page named: the flag still wins for its entry", {"--charset", "CP866"},
     {{"\x8F\xE0.TXT", 0}, {"\xD0\x9F.txt", kUtf8Flag}}, {"\u041F\u0440.TXT", "\u041F.txt"},
     "mixed"},
    {"auto: unflagged UTF-8 beside flagged UTF-8 is UTF-8", {},
     {{"\xC3\xA9.txt", 0}, {"\xC3\xB1.txt", kUtf8Flag}}, {"\u00E9.txt", "\u00F1.txt"},
     "UTF-8"},
    {"no flag: as before", {}, {{"tree/CAF\x82.TXT", 0}, {"tree/caf\xC3\xA9.txt", 0}},
     {"tree/CAF\u00E9.TXT", "tree/caf\u251C\u2310.txt"}, "CP437"},
    {"a flagged name that is not valid UTF-8: U+FFFD", {},
     {{"A\xE9.txt", kUtf8Flag}}, {"A\uFFFD.txt"}, "UTF-8"},
};

TEST(CliCharset, ZipUtf8FlagDecidesForItsEntry) {
  for (const DeclaredCase& c : kDeclared) {
    SCOPED_TRACE(c.why);
    TempTree t;
    const auto f = t.Write("u.zip", ZipWith(c.entries));
    std::vector<std::string> json = {"list", "--json"}, table = {"list"};
    json.insert(json.end(), c.options.begin(), c.options.end());
    table.insert(table.end(), c.options.begin(), c.options.end());
    json.push_back(f);
    table.push_back(f);
    const RunResult j = RunCli(json);
    ASSERT_EQ(j.code, 0) << j.err;
    const auto d = Json(j.out);
    const auto& a = d["archives"][0];
    EXPECT_STREQ(a["charset"].GetString(), c.used);
    // Must stop the test on a mismatch, as the loop below indexes items by the expected count.
    ASSERT_EQ(a["items"].Size(), c.json.size());
    const RunResult tb = RunCli(table);
    ASSERT_EQ(tb.code, 0) << tb.err;
    for (size_t k = 0; k < c.json.size(); ++k) {
      const auto& item = a["items"][rapidjson::SizeType(k)];
      EXPECT_EQ(item["name"].GetString(), c.json[k]);
      EXPECT_EQ(item["name_hex"].GetString(), HexOf(c.entries[k].first));
      // Names with U+FFFD are left out because the table shows an invalid UTF-8 byte as an escape,
      // not as the replacement character.
      if (c.json[k].find("\uFFFD") == std::string::npos)
        EXPECT_NE(tb.out.find("  " + c.json[k] + "\n"), std::string::npos)
            << "the table decodes as the JSON does\n" << tb.out;
    }
  }
}

TEST(CliCharset, UnknownCharsetIsRefused) {
  TempTree t;
  const RunResult r = RunCli({"list", "--charset", "EBCDIC", t.Write("x", "x")});
  EXPECT_NE(r.code, 0);
  // CP866 is not among the arguments, so finding it shows that the message lists charsets and does
  // not just echo the input.
  EXPECT_NE(r.err.find("CP866"), std::string::npos) << "the message names the choices";
  // auto is a valid --charset but falls back to this default, so the default itself has to be a
  // real code page.
  const RunResult d = RunCli({"list", "--default-charset", "auto", t.Write("y", "y")});
  EXPECT_NE(d.code, 0) << "the default is a code page, not another choice";
}

}  // namespace
}  // namespace bftest
