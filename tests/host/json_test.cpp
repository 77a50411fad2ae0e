// The item writer lays its bytes out by hand; these tests hold it to the
// bytes RapidJSON's own calls give for the same item, over hand-made items
// at the edges and over every item of every corpus archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "host/charset.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/names.h"
#include "host/text.h"
#include "tests/support/corpus.h"

namespace bftest {
namespace {

using namespace bfhost;
using Item = bfhost::Item;

// The item as a RapidJSON call per key and value writes it.
void ReferenceItem(JsonWriter& w, const Item& item, ArchiveNames& names) {
  w.StartObject();
  w.Key("name");
  std::string text;
  if (!item.HasName) {
    w.Null();
  } else {
    text = names.Text(item);
    w.String(text.data(), rapidjson::SizeType(text.size()));
  }
  w.Key("path");
  if (!item.HasName) {
    w.Null();
  } else {
    const std::string path = NormalisedPath(text, item.Attr, names.Delimiter());
    w.String(path.data(), rapidjson::SizeType(path.size()));
  }
  w.Key("name_hex");
  const std::string hex = Hex(item.Name);
  w.String(hex.data(), rapidjson::SizeType(hex.size()));
  w.Key("size");
  w.Uint(item.Size);
  w.Key("packed");
  w.Uint(item.Packed);
  w.Key("dos_datetime");
  w.Uint(item.DateTime);
  w.Key("datetime");
  if (const auto iso = DosDateTimeIso(item.DateTime)) w.String(iso->data(), 19);
  else w.Null();
  w.Key("attr");
  w.Uint(item.Attr);
  if (names.Encrypted(item)) {
    w.Key("encrypted");
    w.Bool(true);
  }
  w.EndObject();
}

// Both writers over the same items in an array, as a listing writes them,
// each with names of its own from `names` (they remember their choice).
std::pair<std::string, std::string> BothWriters(const std::vector<Item>& items,
                                                const std::function<ArchiveNames()>& names) {
  std::string out[2];
  for (int which = 0; which < 2; ++which) {
    ArchiveNames n = names();
    rapidjson::StringBuffer b;
    JsonWriter w(b);
    w.StartArray();
    for (const Item& it : items) {
      if (which == 0) WriteItem(w, it, n);
      else ReferenceItem(w, it, n);
    }
    w.EndArray();
    out[which] = std::string(b.GetString(), b.GetSize());
  }
  return {out[0], out[1]};
}

Item MakeItem(std::string name, u32 size, u32 packed, u32 dt, u8 attr, bool hasName = true) {
  Item it;
  it.HasName = hasName;
  it.Name = std::move(name);
  it.Size = size;
  it.Packed = packed;
  it.DateTime = dt;
  it.Attr = attr;
  return it;
}

TEST(JsonItemWriter, AgreesWithTheWriterCallsAtTheEdges) {
  std::string every;  // every byte but NUL, which ends a name
  for (int c = 1; c < 256; ++c) every += char(c);
  const struct {
    const char* why;
    Item item;
  } kCases[] = {
      {"a plain name and a real date", MakeItem("README.TXT", 20, 18, 0x1CCF6000, 0x20)},
      {"no name: null, empty hex", MakeItem("", 0, 0, 0x1CCF6000, 0, false)},
      {"an empty name", MakeItem("", 1, 1, 0x1CCF6000, 0)},
      {"quote, backslash and every control byte escaped",
       MakeItem("a\"b\\c\b\t\n\f\r\x01\x1f\x7f", 1, 2, 0x1CCF6000, 1)},
      {"every byte value, decoded by the code page", MakeItem(every, 3, 4, 0x1CCF6000, 2)},
      {"largest numbers", MakeItem("X", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF)},
      {"one digit numbers", MakeItem("X", 9, 0, 0, 0)},
      {"each power of ten", MakeItem("X", 1000000000, 100000, 10, 100)},
      {"month 0: no date", MakeItem("X", 1, 1, 0x00000000, 0)},
      {"month 13: no date", MakeItem("X", 1, 1, (13u << 5 | 1) << 16, 0)},
      {"29 February of a leap year", MakeItem("X", 1, 1, (20u << 9 | 2u << 5 | 29) << 16, 0)},
      {"29 February of 2001: no date", MakeItem("X", 1, 1, (21u << 9 | 2u << 5 | 29) << 16, 0)},
      {"hour 24: no date", MakeItem("X", 1, 1, (1u << 5 | 1) << 16 | 24u << 11, 0)},
      {"seconds 62: no date", MakeItem("X", 1, 1, (1u << 5 | 1) << 16 | 31u, 0)},
      {"last day of 2107", MakeItem("X", 1, 1, (127u << 9 | 12u << 5 | 31) << 16 | 0xBF7D, 0)},
      {"a name longer than 256 bytes", MakeItem(std::string(700, 'N'), 1, 1, 0x1CCF6000, 0)},
      {"a long name of control bytes", MakeItem(std::string(300, '\x01'), 1, 1, 0, 0)},
      {"encrypted bit", MakeItem("SECRET.DOC", 1, 1, 0x1CCF6000, 0x22)},
      {"a folder gets its slash", MakeItem("DIR\\SUB", 0, 0, 0x1CCF6000, 0x10)},
      {"a folder that has it", MakeItem("DIR/", 0, 0, 0x1CCF6000, 0x10)},
      {"a folder named by slashes alone", MakeItem("//", 0, 0, 0x1CCF6000, 0x10)},
      {"ARC's leading space, then slashes", MakeItem(" /\\A|B C", 1, 1, 0x1CCF6000, 0)},
      {"two leading spaces: one is dropped", MakeItem("  A", 1, 1, 0x1CCF6000, 0)},
      {"delimiters and backslashes inside", MakeItem("A\\B|C/D\xFF" "E", 1, 1, 0, 0x10)},
  };
  const Format* zip = Module::Linked().find("ZIP");  // marks bit 0x02 as encrypted
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    for (const std::string& cs : CharsetNames()) {
      for (const char delimiter : {'/', '\\', '|', ' ', '\xFF'}) {
        SCOPED_TRACE(cs + " delimiter " + std::to_string(u8(delimiter)));
        const auto [ours, reference] = BothWriters({c.item, c.item}, [&] {
          return ArchiveNames(CharsetChoice{false, *FindCharset(cs)}, delimiter, zip);
        });
        EXPECT_EQ(ours, reference);
      }
    }
  }
}

// Names are tested a word of eight bytes at a time: each byte that decides
// the escaping, or the decoding, at every place of a name of 1 to 25 bytes,
// so at every place of a whole word and of the padded last one.
TEST(JsonItemWriter, AgreesWithTheWriterCallsAtEveryPlaceOfAWord) {
  const struct {
    const char* why;
    char c;
  } kBytes[] = {
      {"a quote: escaped", '"'},
      {"a backslash: escaped, and a delimiter in the path", '\\'},
      {"the first control byte: escaped", '\x01'},
      {"the last control byte: escaped", '\x1f'},
      {"a space, the first byte that is not", ' '},
      {"DEL: not escaped", '\x7f'},
      {"the first byte that is not ASCII: decoded", '\x80'},
      {"the last byte: decoded", '\xff'},
  };
  const Format* zip = Module::Linked().find("ZIP");
  for (const auto& b : kBytes) {
    SCOPED_TRACE(b.why);
    std::vector<Item> items;
    for (size_t len = 1; len <= 25; ++len)
      for (size_t at = 0; at < len; ++at) {
        std::string name(len, 'A');
        name[at] = b.c;
        items.push_back(MakeItem(name, u32(len), u32(at), 0x1CCF6000, 0));
      }
    const auto [ours, reference] = BothWriters(
        items, [&] { return ArchiveNames(CharsetChoice{false, *FindCharset("cp437")}, '/', zip); });
    EXPECT_EQ(ours, reference);
  }
}

// Numbers are laid out by a digit count taken from their bit width: each
// side of every power of ten and of two, in every numeric field.
TEST(JsonItemWriter, AgreesWithTheWriterCallsOnNumbersOfEveryLength) {
  std::vector<u32> values = {0, 1, 0xFFFFFFFFu};
  for (u64 p = 10; p <= 0xFFFFFFFFu; p *= 10)
    for (const u64 v : {p - 1, p, p + 1}) values.push_back(u32(v));
  for (unsigned b = 1; b < 32; ++b)
    for (const u64 v : {(u64(1) << b) - 1, u64(1) << b}) values.push_back(u32(v));
  std::vector<Item> items;
  for (const u32 v : values) items.push_back(MakeItem("N", v, v, v, u8(v)));
  const auto [ours, reference] =
      BothWriters(items, [] { return ArchiveNames(CharsetChoice{false, *FindCharset("cp437")}, '/', nullptr); });
  EXPECT_EQ(ours, reference);
}

TEST(JsonItemWriter, AgreesWithTheWriterCallsOverTheCorpus) {
  BF_REQUIRE_CORPUS();
  const Module& module = Module::Linked();
  size_t items = 0;
  for (const CorpusFile& f : CorpusFiles()) {
    SCOPED_TRACE(f.path);
    if (!std::filesystem::is_regular_file(f.full)) continue;  // named but not (yet) there
    ListRequest req;
    req.FileName = f.full.string();
    req.Archive = FileData::FromPath(f.full.string());
    std::vector<Item> listed;
    ListCallbacks cb;
    cb.OnItem = [&](const Item& it) { listed.push_back(it); };
    const ListResult r = ListArchive(module, req, cb);
    items += listed.size();
    for (const char* cs : {"CP437", "CP932", "UTF-8"}) {
      const auto [ours, reference] = BothWriters(listed, [&] {
        return ArchiveNames(CharsetChoice{false, *FindCharset(cs)}, '/', r.Fmt);
      });
      ASSERT_EQ(ours, reference) << cs;
    }
    const auto [ours, reference] = BothWriters(listed, [&] {  // auto: per archive
      return ArchiveNames(CharsetChoice{}, '/', r.Fmt, [&] {
        ListRequest again = req;
        again.Only = r.Fmt;
        return EveryNameUtf8(module, again);
      });
    });
    ASSERT_EQ(ours, reference) << "auto";
  }
  EXPECT_GT(items, 1000u);  // the walk reached the corpus
}

}  // namespace
}  // namespace bftest
