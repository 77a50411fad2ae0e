// Whole small archives laid by hand, for tests of collections and scans:
// Quark, HAP and UFA, whose readers exist in every build, plus files and
// folders on disk to list them from.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/layout.h"

namespace bftest {

struct Member {
  std::string Name;
  std::vector<u8> Data;
  u32 DosTime = 0x1C8F6000;  // 1994-04-15 12:00:00
  u32 Size = 0;              // unpacked size; 0: the data's length
};

inline u32 Unpacked(const Member& m) { return m.Size ? m.Size : u32(m.Data.size()); }

// QRK: 37 04 10 00 and 4 bytes, then per entry 3 bytes, the name length,
// the name, attr u16, time u32, unpacked u32, packed u32, 3 bytes, data.
inline std::vector<u8> QrkArchive(const std::vector<Member>& members) {
  Layout l;
  l.Text(std::string("7\x04\x10\x00", 4)).Zeros(4);
  for (const Member& m : members) {
    l.Zeros(3).U8(u32(m.Name.size())).Text(m.Name);
    l.U16(0x20).U32(m.DosTime).U32(Unpacked(m)).U32(u32(m.Data.size())).Zeros(3);
    l.Append(m.Data);
  }
  return l;
}

// HAP: 91 "3HF" and 10 bytes, then per member a lead byte, 8E "hJW",
// packed u32, 9 bytes, attr, time u32, unpacked u32, the name and NUL, and
// the packed data, whose first byte is the start byte 0x15.
inline std::vector<u8> HapArchive(const std::vector<Member>& members) {
  Layout l;
  l.Text("\x91" "3HF").Zeros(10);
  for (const Member& m : members) {
    l.U8(0).Text("\x8EhJW").U32(u32(m.Data.size()) + 1).Zeros(9).U8(0x20);
    l.U32(m.DosTime).U32(Unpacked(m)).TextZ(m.Name).U8(0x15).Append(m.Data);
  }
  return l;
}

// UFA: "UFA" and 5 bytes, then per entry 42 bytes, time u32, packed u32,
// unpacked u32, the name length u16, the name and the data.
inline std::vector<u8> UfaArchive(const std::vector<Member>& members) {
  Layout l;
  l.Text("UFA").Zeros(5);
  for (const Member& m : members) {
    l.Zeros(42).U32(m.DosTime).U32(u32(m.Data.size())).U32(Unpacked(m));
    l.U16(u32(m.Name.size())).Text(m.Name).Append(m.Data);
  }
  return l;
}

inline std::vector<u8> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A stored ZIP of one-byte entries: local headers with the flags given (bit
// 0 encrypted, bit 11 a UTF-8 name), then a central directory that ends the
// walk.
inline std::vector<u8> ZipWith(const std::vector<std::pair<std::string, u32>>& entries) {
  Layout l;
  for (const auto& [name, flags] : entries)
    l.Text("PK\x03\x04").U16(20).U16(flags).U16(0).U16(0x6000).U16(0x1C8F).U32(0).U32(1).U32(1)
        .U16(u32(name.size())).U16(0).Text(name).Text("x");
  l.Text("PK\x01\x02").Zeros(24).U16(1).Zeros(16).Text("x");
  return l.Text("PK\x05\x06").Zeros(18);
}

// A temporary folder, removed with all it holds.
struct TempTree {
  std::filesystem::path Root;
  TempTree() {
    char tmpl[] = "/tmp/bftest-tree-XXXXXX";
    Root = mkdtemp(tmpl);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::permissions(Root, std::filesystem::perms::all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             Root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(Root, ec);
  }
  std::string Path(const std::string& rel) const { return (Root / rel).string(); }
  std::string Write(const std::string& rel, const std::vector<u8>& bytes) const {
    const auto p = Root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  std::string Write(const std::string& rel, const std::string& text) const {
    return Write(rel, Bytes(text));
  }
};

}  // namespace bftest
