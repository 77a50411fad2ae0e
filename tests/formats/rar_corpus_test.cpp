// Every RAR file of the corpus, listed and compared with lsar's listing.
// (7zz, as installed, opens none of them; bsdtar shows no packed sizes and
// no seconds, so lsar is the listing to compare with.)
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/convert.h"
#include "tests/support/corpus.h"

namespace {

using bftest::Bytes;
using bftest::CorpusFile;
using bftest::Item;
using bftest::Listed;
using bftest::ListOptions;

// lsar prints the DOS date-time as a local time; the corpus listings were
// taken with TZ=UTC, so the offset must read +0000. The DOS field keeps
// seconds / 2, so an odd second lsar takes from RAR's extended time field
// packs to the same value.
u32 DosFromLsarDate(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  char zone[8] = {};
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d %7s", &y, &mo, &d, &h, &mi, &sec, zone) != 7 ||
      std::string(zone) != "+0000") {
    ADD_FAILURE() << "unexpected lsar date " << s;
    return 0;
  }
  return bf::PackDosDateTime(y, mo, d, h, mi, sec);
}

// RAR stores backslashes between path parts and the reader keeps them;
// lsar shows "/".
std::string RarSeparators(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The reader drops every dot in front of a backslash (a "..\" step keeps
// only its backslash); lsar keeps them.
std::string DropDotsBeforeBackslashes(const std::string& name) {
  std::string out;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.' && !out.empty() && out.back() == '\\') continue;
    out.push_back(name[i]);
  }
  return std::string(out.rbegin(), out.rend());
}

// The reader appends the host's delimiter ("/" in these tests) to a
// directory's name; lsar marks the entry with XADIsDirectory instead.
std::string WithDirectoryDelimiter(std::string name, bool directory) {
  if (directory) name += '/';
  return name;
}

std::optional<std::string> Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == size_t(-1)) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

std::string QuestionMarks(const std::string& utf8) {
  std::string out;
  for (const char c : utf8) {
    const u8 b = u8(c);
    if (b < 0x80)
      out += c;
    else if (b >= 0xC0)
      out += '?';  // one per character; continuation bytes add none
  }
  return out;
}

// RAR writes a name holding characters outside the packing system's code
// page twice (file flag 0x0200): a plain form, a NUL and an encoded Unicode
// form. The reader lists the plain form; lsar decodes the Unicode one. The
// plain form holds what the packing system had: UTF-8 bytes on Unix, the
// Windows code page (932 in the Japanese test archive), or "?" for every
// character it could not hold.
std::vector<std::string> PlainForms(const std::string& unicodeName) {
  std::vector<std::string> forms{unicodeName};
  if (auto cp932 = Encode(unicodeName, "CP932")) forms.push_back(*cp932);
  forms.push_back(QuestionMarks(unicodeName));
  return forms;
}

// lsar lists a volume set as one archive: an entry split across volumes
// appears once, with the packed sizes of its parts added. The reader lists
// each volume file on its own, where the split entry's header stands again
// at the start of the next volume.
std::vector<Item> JoinVolumes(const std::vector<std::vector<Item>>& volumes) {
  std::vector<Item> joined;
  for (const auto& items : volumes) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i == 0 && !joined.empty() && joined.back().name == items[0].name) {
        joined.back().packed += items[0].packed;
        continue;
      }
      joined.push_back(items[i]);
    }
  }
  return joined;
}

bool IsRar5(const Bytes& b) {
  static const u8 kSig[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  return b.size() >= 8 && std::equal(kSig, kSig + 8, b.begin());
}

u32 U32Of(const rapidjson::Value& e, const char* key) {
  return e.HasMember(key) && e[key].IsNumber() ? u32(e[key].GetUint64()) : 0;
}

// The item lsar's entry stands for, in the reader's terms. `ours` is the
// name the reader gave, taken when it is one of the entry's plain forms.
Item Expected(const rapidjson::Value& e, const std::optional<std::string>& ours) {
  const std::string name = e["XADFileName"].GetString();
  const bool dir = U32Of(e, "XADIsDirectory") != 0;
  std::vector<std::string> forms{name};
  if (U32Of(e, "RARFlags") & 0x0200) forms = PlainForms(name);
  std::vector<std::string> names;
  for (const std::string& f : forms)
    names.push_back(WithDirectoryDelimiter(DropDotsBeforeBackslashes(RarSeparators(f)), dir));
  Item it;
  it.name = ours && std::find(names.begin(), names.end(), *ours) != names.end() ? *ours : names[0];
  it.size = U32Of(e, "XADFileSize");
  it.packed = U32Of(e, "XADCompressedSize");
  it.datetime = DosFromLsarDate(e["XADLastModificationDate"].GetString());
  it.attr = U32Of(e, "XADIsEncrypted") ? 2 : 0;
  return it;
}

void ExpectLikeLsar(const std::vector<Item>& ours, const rapidjson::Value& contents) {
  std::vector<Item> expected;
  for (rapidjson::SizeType i = 0; i < contents.Size(); ++i) {
    const auto mine = i < ours.size() ? ours[i].name : std::nullopt;
    expected.push_back(Expected(contents[i], mine));
  }
  EXPECT_EQ(ours, expected);
}

std::vector<std::string> Volumes(const rapidjson::Document& d) {
  std::vector<std::string> v;
  const auto& props = d["lsarProperties"];
  if (props.HasMember("XADVolumes"))
    for (const auto& name : props["XADVolumes"].GetArray()) v.push_back(name.GetString());
  return v;
}

std::vector<CorpusFile> RarFiles() {
  auto files = bftest::CorpusFiles("RAR");
  if (files.empty()) ADD_FAILURE() << "the corpus lists no RAR files";
  return files;
}

// The later volumes of the sets whose first part lsar lists.
std::set<std::string> LaterVolumes() {
  std::set<std::string> later;
  for (const CorpusFile& f : bftest::CorpusFiles("RAR")) {
    const auto doc = bftest::LsarJson(f);
    if (!doc) continue;
    const auto v = Volumes(*doc);
    for (size_t i = 1; i < v.size(); ++i) later.insert(v[i]);
  }
  return later;
}

// Files whose listing lsar could not give, with what the reader gives.
struct Outcome {
  const char* file;
  i32 last;
  size_t items;
  const char* why;
};
const Outcome kUnlisted[] = {
    {"Rar.encrypted_filesAndHeader.rar", BadArchive, 0,
     "main-header flag 0x0080: every header behind it is encrypted, so the walk reads salt "
     "and ciphertext as block headers until a skip leaves the file"},
    {"rar3-comment-hpsw.rar", BadArchive, 0,
     "main-header flag 0x0080: encrypted headers, read as blocks until a skip leaves the file"},
};

const Outcome* Unlisted(const CorpusFile& f) {
  for (const Outcome& o : kUnlisted)
    if (f.name() == o.file) return &o;
  return nullptr;
}

class RarCorpusFile : public bftest::CorpusFileTest {};
BF_CORPUS_FILES(RarCorpusFile, "RAR");

// Listed by lsar as a set of its own (not RAR 5, not a later volume, not
// behind a stub): compared with that listing below.
bool ListedByLsar(const CorpusFile& f, const std::set<std::string>& later) {
  return !IsRar5(bftest::ReadFileBytes(f.full)) && !later.count(f.name()) &&
         !bftest::NotedOffset(f).value_or(0) && bftest::LsarJson(f);
}

TEST(RarCorpus, ManyArchivesAreComparedWithLsar) {
  BF_REQUIRE_CORPUS();
  const auto later = LaterVolumes();
  int compared = 0;
  for (const CorpusFile& f : RarFiles()) compared += ListedByLsar(f, later);
  EXPECT_GT(compared, 15);
}

TEST_P(RarCorpusFile, ListsLikeLsar) {
  const CorpusFile& f = GetParam();
  if (!ListedByLsar(f, LaterVolumes()))
    GTEST_SKIP() << "RAR 5, a later volume, behind a stub or without a listing: tested below";
  const Bytes bytes = bftest::ReadFileBytes(f.full);
  const auto doc = bftest::LsarJson(f);
  std::vector<std::vector<Item>> volumes;
  for (const std::string& v : Volumes(*doc)) {
    SCOPED_TRACE("volume " + v);
    const Listed l = bftest::List("RAR", bftest::ReadFileBytes(f.full.parent_path() / v));
    EXPECT_EQ(l.last, NoMoreItems);
    volumes.push_back(l.items);
  }
  if (volumes.empty()) {  // lsar names no volumes: the file alone
    const Listed l = bftest::List("RAR", bytes);
    EXPECT_EQ(l.last, NoMoreItems);
    volumes.push_back(l.items);
  }
  ExpectLikeLsar(JoinVolumes(volumes), (*doc)["lsarContents"]);
}

TEST(RarCorpus, Rar5IsAnotherFormat) {
  BF_REQUIRE_CORPUS();
  int seen = 0;
  for (const CorpusFile& f : RarFiles()) {
    const Bytes bytes = bftest::ReadFileBytes(f.full);
    if (!IsRar5(bytes)) continue;
    SCOPED_TRACE(f.path);
    EXPECT_EQ(bftest::List("RAR", bytes).last, bftest::kNotRecognised);
    EXPECT_EQ(bftest::DetectTag(bytes), "") << "no format claims a RAR 5 archive";
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// A RAR volume after the first begins with its own marker and main header,
// so it lists on its own; its first entry continues the previous volume's
// last one (the same name, the rest of the packed data).
TEST(RarCorpus, LaterVolumesListOnTheirOwn) {
  BF_REQUIRE_CORPUS();
  const auto later = LaterVolumes();
  EXPECT_FALSE(later.empty()) << "the corpus holds later volumes of RAR sets";
  for (const CorpusFile& f : RarFiles()) {
    if (!bftest::LsarJson(f)) continue;
    const auto volumes = Volumes(*bftest::LsarJson(f));
    for (size_t i = 1; i < volumes.size(); ++i) {
      SCOPED_TRACE(volumes[i]);
      const Bytes bytes = bftest::ReadFileBytes(f.full.parent_path() / volumes[i]);
      EXPECT_EQ(bftest::DetectTag(bytes), "RAR");
      const Listed l = bftest::List("RAR", bytes);
      const Listed before =
          bftest::List("RAR", bftest::ReadFileBytes(f.full.parent_path() / volumes[i - 1]));
      EXPECT_EQ(l.last, NoMoreItems);
      ASSERT_FALSE(l.items.empty());
      ASSERT_FALSE(before.items.empty());
      EXPECT_EQ(l.items[0].name, before.items.back().name) << "continues the split entry";
    }
  }
}

TEST(RarCorpus, UnlistedFilesEndAsTheirBytesDecide) {
  BF_REQUIRE_CORPUS();
  int seen = 0;
  for (const CorpusFile& f : RarFiles()) {
    const Outcome* o = Unlisted(f);
    if (!o) continue;
    SCOPED_TRACE(std::string(f.path) + ": " + o->why);
    EXPECT_FALSE(bftest::LsarJson(f)) << "lsar lists it now: compare with that instead";
    const Listed l = bftest::List("RAR", bftest::ReadFileBytes(f.full));
    EXPECT_EQ(l.last, o->last);
    EXPECT_EQ(l.items.size(), o->items);
    ++seen;
  }
  EXPECT_EQ(seen, int(std::size(kUnlisted)));
}

// lsar does not find the archive inside a self-extractor, so it lists the
// bytes from the noted offset on, copied to a file of their own.
std::optional<rapidjson::Document> LsarOfTail(const Bytes& bytes, i32 offset) {
  if (std::system("command -v lsar >/dev/null 2>&1") != 0) return std::nullopt;
  std::string tmpl = (std::filesystem::temp_directory_path() / "rar_sfx_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "no scratch folder for lsar";
    return std::nullopt;
  }
  const std::filesystem::path dir = tmpl;
  {
    std::ofstream out(dir / "tail.rar", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()) + offset,
              std::streamsize(bytes.size() - size_t(offset)));
  }
  const std::string cmd = "cd '" + dir.string() + "' && TZ=UTC lsar -j tail.rar 2>/dev/null";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  rapidjson::Document d;
  d.Parse(text.c_str());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("lsarContents")) {
    ADD_FAILURE() << "lsar did not list the archive behind the stub";
    return std::nullopt;
  }
  return d;
}

TEST(RarCorpus, SelfExtractorsListAtTheirOffset) {
  BF_REQUIRE_CORPUS();
  int seen = 0;
  for (const CorpusFile& f : RarFiles()) {
    const i32 offset = bftest::NotedOffset(f).value_or(0);
    if (!offset) continue;
    SCOPED_TRACE(f.path);
    const Bytes bytes = bftest::ReadFileBytes(f.full);
    ListOptions at;
    at.offset = offset;
    const Listed l = bftest::List("RAR", bytes, at);
    EXPECT_EQ(l.last, NoMoreItems);
    EXPECT_EQ(bftest::List("RAR", bytes).last, bftest::kNotRecognised)
        << "no search: at offset 0 the stub is not an archive";
    ++seen;
    const auto doc = LsarOfTail(bytes, offset);
    if (!doc) {
      GTEST_SKIP() << "lsar is not installed: the items behind the stub are not compared";
    }
    ExpectLikeLsar(l.items, (*doc)["lsarContents"]);
  }
  EXPECT_GT(seen, 0);
}

// One entry of `rar v` (RAR 1.40.2): the name on a line of its own, then
// size, packed, ratio, MM-DD-YY, HH:MM, attributes, CRC, method, version.
struct RarRow {
  std::string name;
  u32 size = 0, packed = 0, datetime = 0;
  bool directory = false;
};
std::vector<RarRow> ParseRarV(const std::string& text) {
  std::vector<RarRow> rows;
  std::istringstream in(text);
  std::string line, name;
  int rules = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1 || line.empty()) continue;
    if (line.size() > 1 && line[0] == ' ' && line[1] != ' ') {
      name = line.substr(1);
      continue;
    }
    std::istringstream w(line);
    RarRow r;
    std::string ratio, date, time, attr;
    if (!(w >> r.size >> r.packed >> ratio >> date >> time >> attr) || name.empty()) {
      ADD_FAILURE() << "unexpected rar v line: " << line;
      continue;
    }
    int mo = 0, d = 0, yy = 0, h = 0, mi = 0;
    if (std::sscanf(date.c_str(), "%d-%d-%d", &mo, &d, &yy) != 3 ||
        std::sscanf(time.c_str(), "%d:%d", &h, &mi) != 2) {
      ADD_FAILURE() << "unexpected rar v date: " << line;
      continue;
    }
    r.name = name;
    r.datetime = bf::PackDosDateTime(yy < 80 ? 2000 + yy : 1900 + yy, mo, d, h, mi, 0);
    r.directory = attr.find('D') != std::string::npos;
    rows.push_back(r);
    name.clear();
  }
  return rows;
}

// The old-layout archives made with RAR 1.40.2, compared with its own
// listing. rar v prints times to the minute, so the seconds are not
// compared; it shows the attributes, which the reader does not list (it
// gives 2 for an encrypted entry, else 0).
TEST(RarCorpus, HoldsOldLayoutListings) {
  BF_REQUIRE_CORPUS();
  int listed = 0;
  for (const CorpusFile& f : RarFiles()) listed += bftest::ToolListing(f, "rar").has_value();
  EXPECT_GE(listed, 2);  // rar1402_tree.rar and rar1402_comment.rar
}

TEST_P(RarCorpusFile, OldLayoutListsLikeRar) {
  const CorpusFile& f = GetParam();
  const auto text = bftest::ToolListing(f, "rar");
  if (!text) GTEST_SKIP() << "no rar v listing";
  const Listed l = bftest::List("", bftest::ReadFileBytes(f.full));
  EXPECT_EQ(l.tag, "RAR");
  EXPECT_EQ(l.last, NoMoreItems);
  const std::vector<RarRow> rows = ParseRarV(*text);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(l.items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Item& it = l.items[i];
    // Backslashes stay as stored; a directory gets the host's delimiter.
    EXPECT_EQ(it.name, WithDirectoryDelimiter(rows[i].name, rows[i].directory));
    EXPECT_EQ(it.size, rows[i].size);
    EXPECT_EQ(it.packed, rows[i].packed);
    EXPECT_EQ(it.datetime & ~0x1Fu, rows[i].datetime) << std::hex << it.datetime;
    EXPECT_EQ(it.attr, 0);
  }
}

TEST_P(RarCorpusFile, HasAnExpectation) {
  const CorpusFile& f = GetParam();
  const Bytes bytes = bftest::ReadFileBytes(f.full);
  const bool known = IsRar5(bytes) || LaterVolumes().count(f.name()) ||
                     bftest::NotedOffset(f).value_or(0) || Unlisted(f) || bftest::LsarJson(f) ||
                     bftest::ToolListing(f, "rar");
  EXPECT_TRUE(known) << f.path << ": no listing and no recorded outcome";
}

TEST(RarCorpus, EveryPrefixEnds) {
  BF_REQUIRE_CORPUS();
  for (const CorpusFile& f : RarFiles()) {
    SCOPED_TRACE(f.path);
    ListOptions at;
    at.offset = bftest::NotedOffset(f).value_or(0);
    bftest::SweepPrefixes("RAR", bftest::ReadFileBytes(f.full), at);
  }
}

}  // namespace
