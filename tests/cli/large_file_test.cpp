// Files of any size: sparse 3 and 5 GiB images (no disk space) with archives
// below and above 4 GiB, found by scan and listed at their 64-bit offsets.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kGiB = uint64_t(1) << 30;

const std::vector<Member> kTwo = {{"ONE.TXT", Bytes("first")}, {"TWO.TXT", Bytes("second!")}};

// A sparse file of `size` bytes with the archives at their offsets; false
// when the file system cannot hold it sparse (the test is then skipped).
bool SparseImage(const fs::path& p, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::vector<u8>>>& parts) {
  { std::ofstream(p, std::ios::binary) << ""; }
  std::error_code ec;
  fs::resize_file(p, size, ec);
  if (ec) return false;
  {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [at, bytes] : parts) {
      f.seekp(std::streamoff(at));
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (!f) return false;
  }
  struct stat st;
  return stat(p.c_str(), &st) == 0 && uint64_t(st.st_blocks) * 512 < 64 * 1024 * 1024;
}

// "offset format items result" of each archive scan reports.
std::vector<std::string> Scanned(const std::string& file) {
  const RunResult r = RunCli({"scan", "--json", file});
  rapidjson::Document d;
  d.Parse(r.out.c_str());
  std::vector<std::string> got;
  if (d.HasParseError()) return {"not JSON: " + r.out + r.err};
  for (const auto& a : d["archives"].GetArray())
    got.push_back(std::to_string(a["offset"].GetUint64()) + " " + a["format"].GetString() + " " +
                  std::to_string(a["items"].Size()) + " " + a["result"].GetString());
  return got;
}

TEST(LargeFiles, ArchivesBelowAndAbove4GiBAreFoundAndListedAtTheirOffsets) {
  TempTree t;
  const auto qrk = QrkArchive(kTwo);
  const auto hap = HapArchive(kTwo);
  // A Quark ends where the file ends (its walk runs to the end); the HAP sits
  // in the zeros, so its walk runs into them, which fill its sector: whole
  // (before the scan knew a sector's slack, the HAPs were reported damaged).
  struct Image {
    uint64_t size;
    std::vector<std::pair<uint64_t, std::vector<u8>>> parts;
    std::vector<std::string> found;
  };
  const uint64_t three = 3 * kGiB, five = 5 * kGiB;
  const std::vector<Image> images = {
      {three,
       {{kGiB + 7, hap}, {three - qrk.size(), qrk}},
       {std::to_string(kGiB + 7) + " HAP 2 NoMoreItems",
        std::to_string(three - qrk.size()) + " QRK 2 NoMoreItems"}},
      {five,
       {{0, hap}, {4 * kGiB - 100, hap}, {4 * kGiB + 12345, hap}, {five - qrk.size(), qrk}},
       {"0 HAP 2 NoMoreItems", std::to_string(4 * kGiB - 100) + " HAP 2 NoMoreItems",
        std::to_string(4 * kGiB + 12345) + " HAP 2 NoMoreItems",
        std::to_string(five - qrk.size()) + " QRK 2 NoMoreItems"}},
  };
  for (const Image& img : images) {
    SCOPED_TRACE(img.size);
    const fs::path p = t.Root / ("image-" + std::to_string(img.size / kGiB) + ".img");
    if (!SparseImage(p, img.size, img.parts)) GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(Scanned(p.string()), img.found);
    for (const auto& [at, bytes] : img.parts) {
      SCOPED_TRACE(at);
      const RunResult l = RunCli({"list", "--offset", std::to_string(at), p.string()});
      EXPECT_NE(l.out.find(": " + std::string(bytes == qrk ? "QRK" : "HAP") + " at offset " +
                           std::to_string(at) + "\n"),
                std::string::npos)
          << l.out << l.err;
      EXPECT_NE(l.out.find("TWO.TXT"), std::string::npos) << l.out;
    }
    fs::remove(p);
  }
}

}  // namespace
}  // namespace bftest
