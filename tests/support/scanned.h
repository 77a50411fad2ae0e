// A scan of bytes in memory, as the tests compare it: each archive found
// with its offset, format, items and how its walk ended.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/memory.h"
#include "host/scan.h"

namespace bftest {

struct Key {
  std::string name;
  u32 size, packed, datetime;
  bool operator==(const Key&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Key& k) {
  return os << k.name << "/" << k.size;
}

struct Listing {
  uint64_t offset = 0;
  std::string tag;
  std::vector<Key> items;
  bfhost::Outcome result = bfhost::Outcome::NotRecognised;
};

inline std::vector<Listing> Scan(const std::vector<u8>& file) {
  bfhost::ScanRequest req;
  req.FileName = "image.bin";
  req.Archive = bfhost::FileData::FromBytes(file);
  std::vector<Listing> got;
  bfhost::ScanCallbacks cb;
  cb.Found = [&](uint64_t offset, const bfhost::ListResult& r) {
    got.push_back({offset, r.Fmt->Tag, {}, bfhost::Outcome::NotRecognised});
  };
  cb.OnItem = [&](const bfhost::Item& it) {
    got.back().items.push_back({it.Name, it.Size, it.Packed, it.DateTime});
  };
  cb.Listed = [&](uint64_t, const bfhost::ListResult& r) { got.back().result = r.Result; };
  bfhost::ScanArchives(bfhost::Module::Linked(), req, cb);
  return got;
}

}  // namespace bftest
