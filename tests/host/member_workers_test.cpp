// A container's members listed on several threads tell every route what one
// thread tells it, also when a member's listing is too large to keep for its
// turn and is listed again then.
#include <gtest/gtest.h>

#include <cinttypes>
#include <string>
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

TEST(MemberWorkers, ListingsTooLargeToKeepAreListedAgainInTheirTurn) {
  if (!HaveProgram("tar")) GTEST_SKIP() << "tar is not installed";
  TempTree t;
  // Members from a few items to thousands, and one that is no archive.
  const int sizes[] = {3, 2500, 1, 4000, 12, 1800, 2};
  for (size_t i = 0; i < std::size(sizes); ++i)
    t.Write("in/A" + std::to_string(i) + ".ZIP", ManyEntries("D" + std::to_string(i), sizes[i]));
  t.Write("in/NOTES.TXT", Bytes("not an archive\n"));
  std::vector<std::string> tar = {"tar", "cf", t.Path("set.tar"), "-C", t.Path("in")};
  for (size_t i = 0; i < std::size(sizes); ++i) tar.push_back("A" + std::to_string(i) + ".ZIP");
  tar.push_back("NOTES.TXT");
  ASSERT_EQ(RunCommand(tar).code, 0);
  const std::string file = t.Path("set.tar");

  ListOptions o;
  o.Into = true;
  o.Recursive = true;
  o.ShowUnrecognisedMembers = true;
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

}  // namespace
}  // namespace bftest
