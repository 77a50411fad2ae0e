/*
 * Gives tests a temporary directory to fill with files, run programs in and list through the CLI.
 * The constructor creates the directory that the Write and Run members work in, and the destructor
 * removes it. Shell and MakeFat go through Run, so they share its working directory and time zone.
 * The free functions prepare images and file times, or turn the CLI's JSON into items that can be
 * compared.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bftest {

void WriteMbr(const std::filesystem::path& image, uint8_t type, uint32_t start, uint32_t sectors) {
  // Opening for both in and out neither creates nor truncates: the image must already exist, and
  // only 18 of its bytes change.
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t e[16] = {0, 0, 0, 0, type};
  for (int i = 0; i < 4; ++i) {
    // Little-endian fields: a start of 2048 (0x800) is stored as 00 08 00 00. The CHS bytes stay
    // 0.
    e[8 + i] = uint8_t(start >> (8 * i));
    e[12 + i] = uint8_t(sectors >> (8 * i));
  }
  f.seekp(446);
  f.write(reinterpret_cast<const char*>(e), 16);
  f.seekp(510);
  f.write("\x55\xAA", 2);
}

namespace fs = std::filesystem;

Scratch::Scratch(const std::string& label) {
  std::string tmpl = (fs::temp_directory_path() / ("basefmt-" + label + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
  path_ = tmpl;
}

Scratch::~Scratch() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

fs::path Scratch::Write(const fs::path& rel, std::string_view content) const {
  const fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
  return p;
}

fs::path Scratch::Write(const fs::path& rel, const Bytes& content) const {
  return Write(rel, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

RunResult Scratch::Run(const std::vector<std::string>& argv) const {
  return RunCommand(argv, {"TZ=UTC"}, path_.string());
}

RunResult Scratch::MakeFat(const std::vector<std::string>& mkfs, const std::string& image,
                           bool mbr) const {
  if (mbr) {
    std::ofstream(path_ / image).close();
    fs::resize_file(path_ / image, 20u << 20);
  }
  RunResult r = Run(mkfs);
  // 16384 KiB is 32768 sectors of 512 bytes, so the partition ends at sector 34816 of the disk's
  // 40960.
  if (r.code == 0 && mbr) WriteMbr(path_ / image, 0x06, 2048, 16384 * 2);
  return r;
}

RunResult Scratch::Shell(const std::string& command) const { return Run({"sh", "-c", command}); }

fs::path ProgramPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const fs::path p = fs::path(d) / name;
    if (d.empty() || access(p.c_str(), X_OK) != 0) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
  }
  return {};
}

bool Stamp(const fs::path& p, time_t t) {
  const timespec ts[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0;
}

std::vector<Item> SortedByName(std::vector<Item> items) {
  // The sort is not stable: items with equal names come out in no fixed order.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

rapidjson::Document CliListJson(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {BASEFMT_CLI, "list", "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = cwd.empty() ? RunCommand(argv) : RunCommand(argv, {"TZ=UTC"}, cwd);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  rapidjson::Document d;
  // Parse copies the strings, so the document stays valid after r is gone.
  d.Parse(r.out.c_str());
  EXPECT_TRUE(!d.HasParseError() && d.IsObject()) << r.out;
  return d;
}

std::vector<Item> JsonItems(const rapidjson::Value& archive) {
  std::vector<Item> items;
  for (const auto& it : archive["items"].GetArray()) {
    Item item;
    // A JSON null leaves the name as nullopt; passing the length keeps embedded NUL characters.
    if (it["name"].IsString())
      item.name = std::string(it["name"].GetString(), it["name"].GetStringLength());
    item.size = it["size"].GetUint();
    item.packed = it["packed"].GetUint();
    item.datetime = it["dos_datetime"].GetUint();
    item.attr = u8(it["attr"].GetUint());
    items.push_back(item);
  }
  return items;
}

}  // namespace bftest
