// A container's members listed on several threads tell every route what one
// thread tells it, also when a member's listing is too large to keep for its
// turn and is listed again then.
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/container.h"
#include "host/pipeline.h"
#include "tests/support/archives.h"
#include "tests/support/run.h"

namespace bftest {
namespace {

using bfhost::ListOptions;

// A ZIP of `n` one-byte entries named after `stem`.
std::vector<u8> ManyEntries(const std::string& stem, int n) {
  std::vector<std::pair<std::string, u32>> entries;
  for (int i = 0; i < n; ++i) entries.push_back({stem + "/F" + std::to_string(i) + ".TXT", 0});
  return ZipWith(entries);
}

// Everything the sink and the tally heard, as text.
std::string Heard(const std::string& file, const ListOptions& o) {
  bfhost::WalkEntry e;
  e.Path = file;
  bfhost::RecordingSink sink;
  const bfhost::FileListing got = bfhost::ListEntry(bfhost::Module::Linked(), e, o, sink);
  std::string t = "status " + std::to_string(got.Status);
  const bfhost::Summary& s = got.Tally;
  for (uint64_t n : {s.Files, s.Archives, s.Items, s.Containers, s.Members, s.OtherMembers,
                     s.MembersSkipped, s.NotOpened, s.Damaged, s.Errors})
    t += " " + std::to_string(n);
  t += "\n";
  for (const bfhost::ListedArchive& a : sink.Archives) {
    t += bfhost::MemberText(a.Member) + " " + (a.Fmt ? a.Fmt->Tag : "-") + " " +
         std::to_string(a.Offset) + " " + std::to_string(int(a.Result)) + " " +
         std::to_string(a.ItemCount) + " " + a.Charset + "\n";
    for (const bfhost::ListedItem& i : a.Items) t += "  " + i.Text + " " + i.Path + "\n";
  }
  for (const auto& f : sink.Failures) t += "failed " + bfhost::MemberText(f.Member) + " " + f.Message + "\n";
  return t;
}

// A tar of ZIPs of a few to thousands of entries, and a member that is no
// archive: its path.
std::string MixedTar(const TempTree& t) {
  const int sizes[] = {3, 2500, 1, 4000, 12, 1800, 2};
  std::vector<std::string> tar = {"tar", "cf", t.Path("set.tar"), "-C", t.Path("in")};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "A" + std::to_string(i) + ".ZIP";
    t.Write("in/" + name, ManyEntries("D" + std::to_string(i), sizes[i]));
    tar.push_back(name);
  }
  t.Write("in/NOTES.TXT", Bytes("not an archive\n"));
  tar.push_back("NOTES.TXT");
  EXPECT_EQ(RunCommand(tar).code, 0);
  return t.Path("set.tar");
}

ListOptions IntoOptions() {
  ListOptions o;
  o.Into = true;
  o.Recursive = true;
  o.ShowUnrecognisedMembers = true;
  return o;
}

size_t ThreadsNow() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(MemberWorkers, ListingsTooLargeToKeepAreListedAgainInTheirTurn) {
  if (!HaveProgram("tar")) GTEST_SKIP() << "tar is not installed";
  TempTree t;
  const std::string file = MixedTar(t);
  const ListOptions o = IntoOptions();
  const std::string one = Heard(file, o);
  ASSERT_NE(one.find("D3/F3999.TXT"), std::string::npos) << one.substr(0, 2000);
  // Every member kept whole, some too large to keep, every one too large.
  for (const uint64_t kept : {uint64_t(1) << 20, uint64_t(64) << 10, uint64_t(1)}) {
    for (const unsigned workers : {2u, 4u, 7u}) {
      SCOPED_TRACE("kept " + std::to_string(kept) + ", workers " + std::to_string(workers));
      ListOptions many = o;
      many.MemberWorkers = workers;
      many.MemberKept = kept;
      EXPECT_EQ(Heard(file, many), one);
    }
  }
}

// However many containers are walked at once, and however many threads
// each would use, their members take no more threads than the limit.
TEST(MemberWorkers, AllWalksTogetherStartNoMoreThreadsThanTheLimit) {
  if (!HaveProgram("tar")) GTEST_SKIP() << "tar is not installed";
  TempTree t;
  const std::string file = MixedTar(t);
  const std::string one = Heard(file, IntoOptions());
  const size_t before = ThreadsNow();
  bfhost::LimitMemberThreads(2);
  ListOptions many = IntoOptions();
  many.MemberWorkers = 8;
  std::vector<std::string> heard(4);
  std::vector<std::thread> walks;
  for (std::string& h : heard) walks.emplace_back([&] { h = Heard(file, many); });
  for (std::thread& w : walks) w.join();
  for (const std::string& h : heard) EXPECT_EQ(h, one);
  EXPECT_LE(ThreadsNow(), before + 2);
  bfhost::LimitMemberThreads(~0u);
}

}  // namespace
}  // namespace bftest
