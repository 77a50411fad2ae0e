// The host services as the module relies on them: short reads, seeks past
// the end, the I/O status, lines and the byte search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/files.h"

namespace bfhost {
namespace {

struct Svc {
  tStartupInfo info;
  std::shared_ptr<const FileData> data;
  std::unique_ptr<Handle> h;
  explicit Svc(std::string_view bytes) {
    FillServices(info, nullptr);
    data = FileData::FromBytes(std::vector<u8>(bytes.begin(), bytes.end()));
    h = std::make_unique<Handle>(data);
  }
  u32 id() const { return h->id(); }
  std::string Line() {
    u8 s[256];
    info.ReadLine(s, id());
    return std::string(reinterpret_cast<char*>(s + 1), s[0]);
  }
};

TEST(HostServices, LayoutOfTheSlotsTheModuleCalls) {
  tStartupInfo info;
  FillServices(info, nullptr);
  EXPECT_EQ(info.StructSize, sizeof info);
  EXPECT_NE(info.ReadBlock, nullptr);
  EXPECT_NE(info.FindBytes, nullptr);
  EXPECT_EQ(info.Slot6, nullptr);  // slots the module never calls stay empty
}

TEST(HostServices, ShortReadZeroFillsAndFails) {
  Svc s("abc");
  u8 buf[5];
  std::memset(buf, 0xEE, sizeof buf);
  s.info.ReadBlock(2, buf, s.id());
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);
  EXPECT_EQ(s.info.GetFilePos(s.id()), 2u);
  s.info.ReadBlock(4, buf, s.id());
  EXPECT_NE(s.info.IoStatus(s.id()), 0);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[4], 0xEE);  // nothing written past the count
  EXPECT_EQ(s.info.GetFilePos(s.id()), 3u);
  EXPECT_EQ(s.info.AtEof(s.id()), 1);
}

TEST(HostServices, SeekPastTheEndFailsAndSoDoesTheNextRead) {
  Svc s("abcd");
  s.info.SeekTo(4, s.id());
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);  // the end itself is a valid position
  s.info.SeekTo(9, s.id());
  EXPECT_NE(s.info.IoStatus(s.id()), 0);
  EXPECT_EQ(s.info.GetFilePos(s.id()), 9u);
  // Queries leave the status of the last operation alone.
  EXPECT_EQ(s.info.GetFileSize(s.id()), 4u);
  EXPECT_NE(s.info.IoStatus(s.id()), 0);
  u8 b = 0x55;
  s.info.ReadBlock(1, &b, s.id());
  EXPECT_NE(s.info.IoStatus(s.id()), 0);
  EXPECT_EQ(b, 0);
  s.info.SeekTo(1, s.id());
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);
  s.info.ReadBlock(0, &b, s.id());
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);
}

TEST(HostServices, FindBytesSearchesWithoutMoving) {
  Svc s("xxPK\x03\x04yyPK\x03\x04");
  s.info.SeekTo(1, s.id());
  const u8 pat[4] = {'P', 'K', 3, 4};
  EXPECT_EQ(s.info.FindBytes(0, pat, s.id()), 2);
  EXPECT_EQ(s.info.FindBytes(2, pat, s.id()), 2);
  EXPECT_EQ(s.info.FindBytes(3, pat, s.id()), 8);
  EXPECT_LT(s.info.FindBytes(9, pat, s.id()), 0);
  EXPECT_LT(s.info.FindBytes(1000, pat, s.id()), 0);
  EXPECT_EQ(s.info.GetFilePos(s.id()), 1u);
}

TEST(HostServices, ReadLineHandlesLineEndsAndLongLines) {
  std::string text = "one\r\ntwo\n\n" + std::string(300, 'x') + "\nlast";
  Svc s(text);
  EXPECT_EQ(s.Line(), "one");
  EXPECT_EQ(s.Line(), "two");
  EXPECT_EQ(s.Line(), "");
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);  // an empty line is still a line
  EXPECT_EQ(s.Line(), std::string(255, 'x'));  // the rest of the line is skipped
  EXPECT_EQ(s.Line(), "last");                 // a last line without its end counts
  EXPECT_EQ(s.info.IoStatus(s.id()), 0);
  EXPECT_EQ(s.info.AtEof(s.id()), 1);
  EXPECT_EQ(s.Line(), "");
  EXPECT_NE(s.info.IoStatus(s.id()), 0);
}

TEST(HostServices, HandlesAreNeverZeroAndDistinct) {
  Svc a("1"), b("2");
  EXPECT_NE(a.id(), 0u);
  EXPECT_NE(a.id(), b.id());
}

TEST(HostServices, PathDelimiterIsPerThread) {
  SetPathDelimiter('\\');
  char other = 0;
  std::thread([&] { other = PathDelimiter(); }).join();
  EXPECT_EQ(other, '/');
  EXPECT_EQ(PathDelimiter(), '\\');
  SetPathDelimiter('/');
}

}  // namespace
}  // namespace bfhost
