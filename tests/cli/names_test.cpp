// What a name becomes beside its bytes: the normalised `path` that one query
// finds in every format, and the encrypted mark of ZIP, ARJ and RAR.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "host/module.h"
#include "host/names.h"
#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

// These tests reach the name rules from two sides. Table-driven tests call the host functions
// directly, one row per rule, and the CliNames tests write tiny archives into a temporary tree,
// run the command and read back its JSON and its table. JSON output goes through this helper,
// which records a parse error as a failure but still returns the document. ArchiveNames is the one
// object with a memory: it settles the charset from the names in the order they are given, so
// every case builds its own.
rapidjson::Document Json(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

TEST(Paths, OneSpellingForEveryFormatsRules) {
  const struct {
    const char* why;
    std::string name;
    // DOS attribute byte: 0x10 marks a directory, and that bit, not the look of the name, decides
    // whether a slash is added.
    u8 attr;
    char delimiter;
    std::string path;
  } kRows[] = {
      {"already plain", "readme/HELLO.TXT", 0x20, '/', "readme/HELLO.TXT"},
      {"ARC lists names behind a space", " HELLO.TXT", 0, '/', "HELLO.TXT"},
      {"only one leading space is the reader's", "  TWO.TXT", 0, '/', " TWO.TXT"},
      {"CAB and DOS LHArc separate with a backslash", "DOCS\\SUB\\A.TXT", 0, '/',
       "DOCS/SUB/A.TXT"},
      {"the host delimiter the reader put in", "DOCS:A.TXT", 0, ':', "DOCS/A.TXT"},
      {"a leading delimiter (UC2, absolute paths)", "/SUB/IN.TXT", 0, '/', "SUB/IN.TXT"},
      {"a leading backslash", "\\\\ROOT.TXT", 0, '/', "ROOT.TXT"},
      {"a directory gets its slash", "SRC", 0x10, '/', "SRC/"},
      {"a directory that has one keeps one", "SRC\\", 0x10, '/', "SRC/"},
      {"a file named like a folder is left alone", "DATA", 0x20, '/', "DATA"},
      {"nothing left", " ", 0, '/', ""},
      {"non-ASCII text is untouched", "\u00C7A\\\u65E5", 0, '/', "\u00C7A/\u65E5"},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(bfhost::NormalisedPath(r.name, r.attr, r.delimiter), r.path);
  }
}

// --charset auto asks for the second walk of an archive only when its first
// non-ASCII name is valid UTF-8, and once.
TEST(AutoCharset, TheSecondWalkIsAskedOnlyForNamesThatLookUtf8) {
  const struct {
    const char* why;
    std::vector<std::string> names;
    bool everyNameUtf8;  // what the second walk would answer
    // How often the callback must run, which is how a row tells "not asked" from "asked and
    // refused".
    int walks;
    const char* used;
  } kRows[] = {
      {"ASCII only: nothing to decide", {"A.TXT", "B/C.TXT"}, true, 0, "CP437"},
      {"a CP437 name first settles it", {"A.TXT", "CAF\x90.TXT", "\xC3\xA9"}, true, 0, "CP437"},
      {"a UTF-8 name first asks once", {"\xC3\xA9", "\xE6\x97\xA5", "Z"}, true, 1, "UTF-8"},
      {"and the answer may be no", {"\xC3\xA9", "\x90"}, false, 1, "CP437"},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    int walks = 0;
    // The callback answers for the second walk and counts itself. It captures the counter and the
    // row by reference, so both have to outlive the object.
    bfhost::ArchiveNames names(bfhost::CharsetChoice{}, '/', nullptr, [&] {
      ++walks;
      return r.everyNameUtf8;
    });
    for (const std::string& n : r.names) {
      bfhost::Item it;
      it.HasName = true;
      it.Name = n;
      // Called for its effect on the charset decision; the text is dropped. In the second row 0x90
      // is a continuation byte with no lead, so CP437 is settled there and the valid C3 A9 after
      // it no longer asks.
      names.Text(it);
    }
    EXPECT_EQ(walks, r.walks);
    EXPECT_STREQ(names.Used().Name, r.used);
  }
}

// A name whose entry declares UTF-8 is decoded so and asks for no second
// walk: the walk settles the charset of the other names.
TEST(AutoCharset, DeclaredUtf8NamesTakeNoPartInTheDecision) {
  int walks = 0;
  bfhost::ArchiveNames names(bfhost::CharsetChoice{}, '/', nullptr, [&] {
    ++walks;
    return true;
  });
  bfhost::Item declared;
  declared.HasName = true;
  declared.Name = "\xC3\xA9";
  declared.Utf8 = true;
  EXPECT_EQ(names.Text(declared), "\u00E9");
  EXPECT_EQ(walks, 0);
  EXPECT_STREQ(names.Used().Name, "UTF-8") << "every non-ASCII name so far was UTF-8";
  // The copy keeps HasName and loses only the declaration. Its byte 0x82 is not valid UTF-8 but is
  // é in CP437, so two different byte strings must give the same text.
  bfhost::Item plain = declared;
  plain.Utf8 = false;
  plain.Name = "\x82";
  EXPECT_EQ(names.Text(plain), "\u00E9") << "CP437";
  // One name was decoded as UTF-8 and one as CP437, so no single charset describes the archive any
  // more.
  EXPECT_STREQ(names.Used().Name, "mixed");
  EXPECT_EQ(names.Text(declared, true), "\xC3\xA9") << "kept for a table that escapes";
}

// Where the flag is read: the local header where the GetItem began, or the
// first one after bytes the reader searched past.
TEST(DeclaredUtf8, ZipFlagBit11OfTheEntrysLocalHeader) {
  const bfhost::Format* zip = bfhost::Module::Linked().find("ZIP");
  const bfhost::Format* arj = bfhost::Module::Linked().find("ARJ");
  ASSERT_TRUE(zip && arj);
  // 0x0800 is 1 << 11, so only the second entry declares UTF-8.
  const std::vector<u8> file = ZipWith({{"A", 0}, {"B", 0x0800}});
  const u32 second = 30 + 1 + 1;  // behind the first header, its name and its byte
  // Ten bytes of the second header remain. The flag word, at bytes 6 and 7, is among them, yet the
  // answer must be no: a header counts only when it is whole.
  const std::vector<u8> cut(file.begin(), file.begin() + second + 10);
  // Four bytes of junk, then the signature of a data descriptor, so the flagged header begins at
  // 8. Starting at 0 or at 4, the search must pass a "PK" that opens no local header.
  std::vector<u8> behind = {'j', 'u', 'n', 'k', 'P', 'K', 7, 8};
  behind.insert(behind.end(), file.begin() + second, file.end());
  const struct {
    const char* why;
    const bfhost::Format* format;
    // A reference, so the vectors above must live as long as the table.
    const std::vector<u8>& bytes;
    u32 from;
    bool utf8;
  } kRows[] = {
      {"no flag", zip, file, 0, false},
      {"bit 11 set", zip, file, second, true},
      {"found behind junk", zip, behind, 0, true},
      {"found behind a data descriptor", zip, behind, 4, true},
      {"not ZIP", arj, file, second, false},
      {"at the end of the window", zip, file, u32(file.size()), false},
      {"a header cut by the window", zip, cut, second, false},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(bfhost::DeclaresUtf8Name(r.format, r.bytes.data(), u32(r.bytes.size()), r.from),
              r.utf8);
  }
}

TEST(Encrypted, OnlyZipArjAndRarMeanItByTheHiddenBit) {
  // Walks every linked format, so one added later is held to the rule too.
  for (const bfhost::Format& f : bfhost::Module::Linked().formats()) {
    SCOPED_TRACE(f.Tag);
    const bool means = f.Tag == "ZIP" || f.Tag == "ARJ" || f.Tag == "RAR";
    EXPECT_EQ(bfhost::MarksEncrypted(&f), means);
  }
  // 0x27 is 0x20 + 0x04 + 0x02 + 0x01: archive, system, hidden and read-only. Only the second
  // letter depends on the flag, and without bit 0x02 no E appears, as the 0x10 line shows.
  EXPECT_EQ(bfhost::AttrLetters(0x27, true), "rEs..a");
  EXPECT_EQ(bfhost::AttrLetters(0x27, false), "rhs..a") << "elsewhere 0x02 is hidden";
  EXPECT_EQ(bfhost::AttrLetters(0x10, true), "....d.");
}

TEST(CliNames, EncryptedEntriesAreMarkedInTheJsonAndTheTable) {
  TempTree t;
  // Bit 0 of the ZIP flags means encrypted; the reader passes it on as attribute 0x02.
  const auto f = t.Write("s.zip", ZipWith({{"SECRET.TXT", 1}, {"PLAIN.TXT", 0}}));
  const RunResult j = RunCli({"list", "--json", f});
  ASSERT_EQ(j.code, 0) << j.err;
  const auto d = Json(j.out);
  const auto& items = d["archives"][0]["items"];
  ASSERT_EQ(items.Size(), 2u);
  EXPECT_EQ(items[0]["attr"].GetUint(), 2u) << "the byte stays as the reader gave it";
  // Must stop the test here, since rapidjson asserts on a missing member in the next line.
  ASSERT_TRUE(items[0].HasMember("encrypted"));
  EXPECT_TRUE(items[0]["encrypted"].GetBool());
  // A plain entry has no such key at all, rather than a false one.
  EXPECT_FALSE(items[1].HasMember("encrypted"));

  const RunResult tb = RunCli({"list", f});
  ASSERT_EQ(tb.code, 0) << tb.err;
  EXPECT_NE(tb.out.find(" .E.... "), std::string::npos) << tb.out;
  EXPECT_EQ(tb.out.find(" .h.... "), std::string::npos) << tb.out;
}

// ARC: 1A, method 2, a 13-byte name, packed u32, date, time, crc, unpacked
// u32, the data; 1A 00 ends it. The reader lists names behind a space.
std::vector<u8> ArcWith(const std::string& name) {
  Layout l;
  // Both sizes are 1 to match the single data byte. Date 0x1C8F is 1994-04-15 (14 years after
  // 1980, month 4, day 15) and time 0x6000 is 12:00.
  l.U8(0x1A).U8(2).Fixed(name, 13).U32(1).U16(0x1C8F).U16(0x6000).U16(0).U32(1).Text("x");
  return l.U8(0x1A).U8(0);
}

TEST(CliNames, PathBesideNameFindsAFileInEveryFormat) {
  TempTree t;
  const auto arc = t.Write("a.arc", ArcWith("HELLO.TXT"));
  const auto qrk = t.Write("q.qrk", QrkArchive({{"DOCS\\HELLO.TXT", Bytes("x")}}));
  // Archives come back in argument order, so index 0 is the ARC and 1 the Quark.
  const RunResult j = RunCli({"list", "--json", "--delimiter", "\\", arc, qrk});
  ASSERT_EQ(j.code, 0) << j.err;
  const auto d = Json(j.out);
  const auto& a = d["archives"][0]["items"][0];
  EXPECT_STREQ(a["name"].GetString(), " HELLO.TXT") << "name stays as the reader gives it";
  EXPECT_STREQ(a["path"].GetString(), "HELLO.TXT");
  const auto& q = d["archives"][1]["items"][0];
  EXPECT_STREQ(q["name"].GetString(), "DOCS\\HELLO.TXT");
  EXPECT_STREQ(q["path"].GetString(), "DOCS/HELLO.TXT");

  const RunResult tb = RunCli({"list", arc, qrk});
  EXPECT_NE(tb.out.find("  HELLO.TXT\n"), std::string::npos) << "the table shows the path\n"
                                                              << tb.out;
  // Two spaces part the columns; a third would be the reader's own space leaking into the path.
  EXPECT_EQ(tb.out.find("   HELLO.TXT\n"), std::string::npos) << tb.out;
  EXPECT_NE(tb.out.find("  DOCS/HELLO.TXT\n"), std::string::npos) << tb.out;
}

}  // namespace
}  // namespace bftest
