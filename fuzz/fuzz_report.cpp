// libFuzzer target for the catalogue's HTML page: names of any bytes (file
// paths, a format tag, an error text, item names) give a page whose markup
// is the same as with plain names: no name opens, closes or cuts a tag or
// an attribute, and the data block holds no '<' and reads back as JSON
// with the names in it.
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/report.h"
#include "host/catalogue.h"
#include "host/text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ERROR: report: %s\n", what);
  std::abort();
}

const std::string& Dir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* dir = [] {
    char t[] = "/tmp/fuzz_report.XXXXXX";
    if (!mkdtemp(t)) Fail("no temporary folder");
    std::atexit([] {  // libFuzzer ends with exit(): the folder goes with it
      std::error_code ec;
      std::filesystem::remove_all(Dir(), ec);
    });
    return new std::string(t);
  }();
  return *dir;
}

// The page's markup: each tag's name and how many times it comes, and the
// attributes' count; text between tags is left out.
struct Shape {
  std::map<std::string, int> Tags;
  int Attributes = 0;
  bool operator==(const Shape&) const = default;
};

Shape ShapeOf(const std::string& h) {
  Shape s;
  const std::string data = "<script type=\"application/json\" id=\"catalogue-data\">";
  for (size_t i = 0; (i = h.find('<', i)) != std::string::npos;) {
    size_t end = h.find('>', i);
    if (end == std::string::npos) Fail("a tag left open");
    std::string tag = h.substr(i + 1, end - i - 1);
    // Inside attribute values no '>' or '"' of a name: quotes come in pairs.
    size_t quotes = 0;
    for (const char c : tag) quotes += c == '"';
    if (quotes % 2) Fail("an attribute value left open");
    s.Attributes += int(quotes / 2);
    const std::string name = tag.substr(0, tag.find_first_of(" \n"));
    ++s.Tags[name];
    i = end + 1;
    if (name == "style" || name == "script") {  // raw text up to its end tag
      const size_t close = h.find("</" + name + ">", i);
      if (close == std::string::npos) Fail("a raw text element not closed");
      i = close;
    }
  }
  if (h.find(data) == std::string::npos) Fail("no data block");
  return s;
}

std::string Page(const std::vector<std::string>& names, size_t items) {
  const std::string db = Dir() + "/c.db", page = Dir() + "/c.html";
  for (const char* end : {"", "-wal", "-shm", "-journal"}) unlink((db + end).c_str());
  {
    bfhost::Catalogue cat(db);
    bfhost::FileRecord a;
    a.Path = "A" + names[0];
    a.Size = 100;
    bfhost::ArchiveRecord& r = a.Archives.emplace_back();
    r.Format = names[1];
    r.Result = bfhost::Outcome::BadArchive;
    r.Charset = "CP437";
    for (size_t k = 0; k < items; ++k) {
      bfhost::ItemRecord& it = r.Items.emplace_back();
      it.It.HasName = true;
      it.It.Name = names[3 + k];
      it.It.DateTime = 0x2A210000u + uint32_t(k << 25);  // one year per item
      it.Text = bfhost::SanitizeUtf8(names[3 + k]);
      it.Path = it.Text;
    }
    r.ItemCount = r.Items.size();
    bfhost::FileRecord b;
    b.Path = "B" + names[0] + "/" + names[2];
    b.Error = "E" + names[2];  // empty would be no error
    bfhost::FileRecord c;
    c.Path = "C" + names[0] + names[1];
    c.Size = 7;
    cat.Begin();
    cat.Put(a);
    cat.Put(b);
    cat.Put(c);
    cat.Commit();
  }
  bfcli::ReportOptions o;
  o.Db = db;
  o.Output = page;
  if (bfcli::WriteReport(o) != 0) Fail("the page was not written");
  std::ifstream in(page, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Names separated by 0xFF: file, format, error, then up to 6 item names.
  std::vector<std::string> names(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && names.size() < 9) names.emplace_back();
    else names.back() += char(data[i]);
  }
  if (names.size() < 3) names.resize(3);
  const size_t items = names.size() - 3;
  static std::map<size_t, Shape> plain;
  if (!plain.count(items)) {
    std::vector<std::string> p = {"plain", "FMT", "error"};
    for (size_t k = 0; k < items; ++k) p.push_back("item" + std::to_string(k));
    plain[items] = ShapeOf(Page(p, items));
  }
  const std::string h = Page(names, items);
  const Shape got = ShapeOf(h);
  if (!(got == plain[items])) {
    for (const auto& [tag, n] : got.Tags)
      if (plain[items].Tags[tag] != n) std::fprintf(stderr, "<%s> %d times, %d with plain names\n", tag.c_str(), n, plain[items].Tags[tag]);
    std::fprintf(stderr, "%d attributes, %d with plain names\n", got.Attributes, plain[items].Attributes);
    Fail("names changed the markup");
  }
  const std::string open = "<script type=\"application/json\" id=\"catalogue-data\">";
  const size_t at = h.find(open) + open.size();
  const std::string json = h.substr(at, h.find("</script>", at) - at);
  if (json.find('<') != std::string::npos) Fail("a '<' in the data block");
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  if (d.HasParseError() || !d.IsObject() || !d["items"].IsArray() || d["items"].Size() != items)
    Fail("the data block does not read back");
  for (size_t k = 0; k < items; ++k) {
    const auto& row = d["items"][rapidjson::SizeType(k)];
    if (!row.IsArray() || !row[0].IsString() ||
        std::string(row[0].GetString(), row[0].GetStringLength()) != bfhost::SanitizeUtf8(names[3 + k]))
      Fail("an item name does not read back");
  }
  return 0;
}
