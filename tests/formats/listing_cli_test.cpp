// End to end through basefmt: AIN and UC2 listed from the text passed with
// --listing; without it the file is reported, detection goes on with the
// later formats, and a file nothing else claims is not listed (exit 1).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/layout.h"
#include "tests/support/listing.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using bftest::B;
using bftest::Bytes;
using bftest::Layout;

using bftest::RunResult;
using bftest::Scratch;

RunResult Cli(const std::vector<std::string>& args) { return bftest::RunCli(args); }

// The one archive entry of a --json listing.
struct Entry {
  std::string format;  // "" for null
  std::vector<std::string> names;
  std::string result;  // "" for null
};
Entry OnlyArchive(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  Entry e;
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("archives")) {
    ADD_FAILURE() << "not a listing document: " << json;
    return e;
  }
  const auto& a = d["archives"];
  if (!a.IsArray() || a.Size() != 1) {
    ADD_FAILURE() << "expected one archive entry: " << json;
    return e;
  }
  const auto& x = a[0];
  if (x["format"].IsString()) e.format = x["format"].GetString();
  for (const auto& it : x["items"].GetArray())
    e.names.push_back(it["name"].IsString() ? it["name"].GetString() : "(nil)");
  if (x["result"].IsString()) e.result = x["result"].GetString();
  return e;
}

// An AIN main header (check word over bytes 0..21) and some body.
Bytes AinArchive() {
  Layout h;
  h.Fill(14, 0x41).U32(0).Fill(4, 0x41);
  u32 sum = 0;
  for (u8 b : h.bytes()) sum += b;
  return h.U16((sum & 0xFFFF) ^ 0x5555).Zeros(40);
}
const Bytes kAinText = B(
    "AIN archive list\r\n"
    "Files: 2, 3000 bytes, compressed to 1500 (50%)\r\n"
    "File name    Size  Date     Time\r\n"
    "----------------------------------\r\n"
    "README.TXT 1000 12.31.97 23:59:58\r\n"
    "PROG.EXE 2000 1.2.1998 01:02:04\r\n");

Bytes Uc2Archive() { return Layout().Text("UC2\x1A").Zeros(28); }
const Bytes kUc2Text = B(
    "LIST [\\]\n"
    "   DIR\n      NAME=[SUB]\n      ATTRIB=[]\n"
    "LIST [\\SUB\\]\n"
    "   FILE\n      NAME=[IN.TXT]\n      SIZE=[5]\n      DATE(MDY)=[5 6 1997]\n"
    "      ATTRIB=[A]\n"
    "END\n");

TEST(ListingCli, ListsFromTheText) {
  Scratch dir("listing");
  const struct {
    const char* why;
    std::string archive;
    Bytes bytes, text;
    std::string tag;
    std::vector<std::string> names;
  } kRows[] = {
      {"AIN with CR LF lines", "TEST.AIN", AinArchive(), kAinText, "AIN",
       {"/README.TXT", "/PROG.EXE"}},
      {"UC2 with a directory and its file", "TEST.UC2", Uc2Archive(), kUc2Text, "UC2",
       {"/SUB/", "/SUB/IN.TXT"}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    const fs::path arc = dir.Write(row.archive, row.bytes);
    const fs::path txt = dir.Write(row.archive + ".txt", row.text);
    const RunResult r = Cli({"list", "--json", "--listing", txt.string(), arc.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    const Entry e = OnlyArchive(r.out);
    EXPECT_EQ(e.format, row.tag);
    EXPECT_EQ(e.names, row.names);
    EXPECT_EQ(e.result, "NoMoreItems");

    const RunResult table = Cli({"list", "--listing", txt.string(), arc.string()});
    EXPECT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find(": " + row.tag + " at offset 0"), std::string::npos) << table.out;
    // The table shows the path: the leading delimiter dropped.
    EXPECT_NE(table.out.find("  " + row.names.back().substr(1) + "\n"), std::string::npos)
        << table.out;
  }
}

TEST(ListingCli, TextEndingEarlyIsADamagedArchive) {
  Scratch dir("listing");
  const fs::path arc = dir.Write("CUT.AIN", AinArchive());
  const Bytes cut(kAinText.begin(), kAinText.end() - 34);  // the last item line gone
  const fs::path txt = dir.Write("CUT.txt", cut);
  const RunResult r = Cli({"list", "--json", "--listing", txt.string(), arc.string()});
  EXPECT_EQ(r.code, 2);
  const Entry e = OnlyArchive(r.out);
  EXPECT_EQ(e.format, "AIN");
  EXPECT_EQ(e.names, std::vector<std::string>{"/README.TXT"});
  EXPECT_EQ(e.result, "BadArchive");
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
}

// Without --listing: the reader's format with result null, no items, exit 1,
// and a message naming the command whose output to pass.
TEST(ListingCli, WithoutTheTextNothingIsListed) {
  Scratch dir("listing");
  const struct {
    const char* why;
    std::string archive;
    Bytes bytes;
    std::string tag, command;
    bool forced;
  } kRows[] = {
      {"AIN found by detection", "A.AIN", AinArchive(), "AIN", "`AIN.EXE v`", false},
      {"UC2 found by detection", "U.UC2", Uc2Archive(), "UC2", "`UC2.EXE ~D`", false},
      {"AIN asked for with --format", "F.AIN", AinArchive(), "AIN", "`AIN.EXE v`", true},
      {"UC2 asked for with --format", "F.UC2", Uc2Archive(), "UC2", "`UC2.EXE ~D`", true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.why);
    const fs::path arc = dir.Write(row.archive, row.bytes);
    std::vector<std::string> args = {"list", "--json", arc.string()};
    if (row.forced) args.insert(args.begin() + 1, {"--format", row.tag});
    const RunResult r = Cli(args);
    EXPECT_EQ(r.code, 1) << r.err;
    const Entry e = OnlyArchive(r.out);
    EXPECT_EQ(e.format, row.tag);
    EXPECT_TRUE(e.names.empty());
    EXPECT_EQ(e.result, "");
    EXPECT_NE(r.err.find(row.command), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--listing"), std::string::npos) << r.err;
  }
}

u32 Crc32Step(u32 c, u8 b) {
  c ^= b;
  for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

u32 Sum22(const Bytes& b) {
  u32 s = 0;
  for (size_t i = 0; i < 22; ++i) s += b[i];
  return s;
}

// A stored ZIP whose first 24 bytes also pass AIN's check: the low half of
// the unpacked size (at 22) is the check word, the time and date bytes tune
// the sum, and the CRC (at AIN's 14) must lie below the file size as a
// signed number. (unzip -t accepts what this lays out.)
Bytes ZipPassingAinCheck() {
  const std::string name = "HIDDEN.TXT";
  Bytes data;
  u32 c = 0xFFFFFFFFu;  // CRC-32 of the data so far, before the final inversion
  for (u32 n = 1; n < 0x10000; ++n) {
    data.push_back(u8(n * 7 + 3));
    c = Crc32Step(c, data.back());
    if (n < 0x4000) continue;  // the check word is 4000..57FF
    const u32 crc = ~c;
    Layout local;
    local.U32(0x04034B50).U16(10).U16(0).U16(0).U32(0).U32(crc).U32(n).U32(n);
    local.U16(u32(name.size())).U16(0);
    const int tune = int((n & 0xFFFF) ^ 0x5555) - int(Sum22(local));
    if (tune < 0 || tune > 4 * 255) continue;
    for (int i = 0; i < 4; ++i) local.Poke(10 + i, u8(tune / 4 + (i < tune % 4)));
    const u32 time = local.bytes()[10] | local.bytes()[11] << 8;
    const u32 date = local.bytes()[12] | local.bytes()[13] << 8;
    local.Text(name).Append(data);
    Layout central;
    central.U32(0x02014B50).U16(20).U16(10).U16(0).U16(0).U16(time).U16(date).U32(crc);
    central.U32(n).U32(n).U16(u32(name.size())).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0);
    central.Text(name);
    Layout file = local;
    file.Append(central).U32(0x06054B50).U16(0).U16(0).U16(1).U16(1);
    file.U32(u32(central.size())).U32(u32(local.size())).U16(0);
    if (i64(i32(crc)) < i64(file.size())) return file;
  }
  ADD_FAILURE() << "no ZIP found that passes the AIN check";
  return {};
}

// A level-0 LHArc member whose name's first two characters are AIN's check
// word; its date's low byte has the top bit set, so the value at AIN's 14
// is negative. (lha t accepts what this lays out.)
Bytes LhaPassingAinCheck() {
  const std::string body = "hello, hidden\n";
  u32 crc16 = 0;
  for (u8 x : body) {
    crc16 ^= x;
    for (int k = 0; k < 8; ++k) crc16 = crc16 & 1 ? (crc16 >> 1) ^ 0xA001 : crc16 >> 1;
  }
  const u32 date = (1995 - 1980) << 9 | 4 << 5 | 1;  // low byte 0x81
  for (u32 minute = 0; minute < 60; ++minute) {
    for (u32 sum = 0; sum < 256; ++sum) {  // the header's own check byte
      Layout h;
      h.U8(20 + 6 + 2).U8(sum).Text("-lh0-").U32(u32(body.size())).U32(u32(body.size()));
      h.U16(12 << 11 | minute << 5).U16(date).U8(0x20).U8(0).U8(6);
      const u32 check = (Sum22(h) & 0xFFFF) ^ 0x5555;
      const u8 lo = u8(check), hi = u8(check >> 8);
      if (lo < 0x21 || lo > 0x7E || hi < 0x21 || hi > 0x7E) continue;
      h.U8(lo).U8(hi).Text("HID!").U16(crc16);
      u32 own = 0;
      for (size_t i = 2; i < h.size(); ++i) own += h.bytes()[i];
      if ((own & 0xFF) != sum) continue;
      return h.Text(body).U8(0);
    }
  }
  ADD_FAILURE() << "no LHArc member found that passes the AIN check";
  return {};
}

// A file that passes AIN's check sum but is an archive of a later format:
// without --listing the later format lists it, and the AIN match is named.
TEST(ListingCli, AinFalsePositiveDoesNotHideALaterFormat) {
  Scratch dir("listing");
  const struct {
    const char* tag;
    Bytes bytes;
  } kRows[] = {{"ZIP", ZipPassingAinCheck()}, {"LHA", LhaPassingAinCheck()}};
  std::vector<std::string> missing;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.tag);
    ASSERT_FALSE(row.bytes.empty());
    ASSERT_EQ(bftest::List("AIN", row.bytes).last, bftest::kNeedsListing)
        << "the fixture should pass AIN's check";
    const bftest::Listed later = bftest::List(row.tag, row.bytes);
    if (later.last == bftest::kNotRecognised) {
      missing.push_back(row.tag);
      continue;
    }
    const fs::path arc = dir.Write(std::string("HIDDEN.") + row.tag, row.bytes);
    const RunResult r = Cli({"list", "--json", arc.string()});
    const Entry e = OnlyArchive(r.out);
    EXPECT_EQ(e.format, row.tag);
    EXPECT_EQ(e.names.size(), later.items.size());
    EXPECT_EQ(e.result, later.last == NoMoreItems ? "NoMoreItems" : "BadArchive");
    EXPECT_EQ(r.code, later.last == NoMoreItems ? 0 : 2) << r.err;
    EXPECT_NE(r.err.find("recognised as AIN"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a later format claimed the file"), std::string::npos) << r.err;
  }
  std::string tags;
  for (const auto& t : missing) tags += " " + t;
  if (missing.size() == std::size(kRows))
    GTEST_SKIP() << "no reader in this build recognises the fixtures of" << tags;
  if (!missing.empty()) std::cout << "note: not checked, no reader recognises" << tags << "\n";
}

// Where no later reader recognises the AIN-passing file, the AIN entry
// stands with result null and exit 1.
TEST(ListingCli, AinFalsePositiveNothingElseClaims) {
  Scratch dir("listing");
  Layout junk = Layout().Text("just some text, no archive").Zeros(40);
  junk.PokeU32(14, 0x80000000u);  // negative: below any file size
  junk.PokeU16(22, (Sum22(junk) & 0xFFFF) ^ 0x5555);
  ASSERT_EQ(bftest::DetectTag(junk), "AIN");
  const fs::path arc = dir.Write("JUNK.BIN", junk);
  const RunResult r = Cli({"list", "--json", arc.string()});
  EXPECT_EQ(r.code, 1);
  const Entry e = OnlyArchive(r.out);
  EXPECT_EQ(e.format, "AIN");
  EXPECT_TRUE(e.names.empty());
  EXPECT_EQ(e.result, "");
  EXPECT_NE(r.err.find("recognised as AIN"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("another format claimed"), std::string::npos) << r.err;
}

}  // namespace
