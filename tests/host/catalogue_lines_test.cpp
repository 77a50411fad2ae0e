// The lines `index --from-jsonl` reads, one at a time: what each kind of
// line gives, and that no bytes make it fail.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "host/catalogue_lines.h"
#include "host/container.h"
#include "host/memory.h"

#include "tests/support/run.h"

namespace bftest {
namespace {

using bfhost::CatalogueLine;
using Kind = bfhost::CatalogueLine::Kind;

TEST(CatalogueLines, EachKindOfLine) {
  // A line with an error gives no archive even when it names a format: the b.arj row has "ARJ" and
  // still expects none. A null format gives a File with neither error nor archive, and in the rows
  // that are not Kind::File the name stays empty.
  const struct {
    const char* why;
    const char* line;
    Kind kind;
    const char* file;
    const char* error;  // nullptr: none
    const char* format;  // nullptr: no archive
  } kCases[] = {
      {"empty", "", Kind::Nothing, "", nullptr, nullptr},
      {"a summary", R"({"summary":{"files":3}})", Kind::Nothing, "", nullptr, nullptr},
      {"a folder skipped", R"({"skipped":"/a/b","reason":"a link"})", Kind::Nothing, "", nullptr, nullptr},
      {"not JSON", R"({"file":"a.zip")", Kind::NotArchive, "", nullptr, nullptr},
      {"not an object", R"(["a.zip"])", Kind::NotArchive, "", nullptr, nullptr},
      {"no file", R"({"format":"ZIP"})", Kind::NotArchive, "", nullptr, nullptr},
      {"a file that is no string", R"({"file":7})", Kind::NotArchive, "", nullptr, nullptr},
      {"the file's error", R"({"file":"b.arj","error":"b.arj: Permission denied","format":"ARJ"})",
       Kind::File, "b.arj", "b.arj: Permission denied", nullptr},
      {"a file in which nothing was found", R"({"file":"t.txt","format":null})", Kind::File, "t.txt",
       nullptr, nullptr},
      {"an archive", R"({"file":"a.zip","format":"ZIP","offset":4096,"result":"BadArchive"})",
       Kind::File, "a.zip", nullptr, "ZIP"},
      {"a member as one text", R"({"file":"a.tar","member":"X.ZIP","format":"ZIP"})", Kind::File,
       "a.tar", nullptr, "ZIP"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const CatalogueLine l = bfhost::ReadCatalogueLine(c.line, "CP437");
    EXPECT_EQ(l.What, c.kind);
    EXPECT_EQ(l.File, c.file);
    EXPECT_EQ(l.Error.has_value(), c.error != nullptr);
    // EXPECT carries on after a mismatch, so both sides are tested first: an empty optional must
    // not be dereferenced, nor a null pointer compared as a string.
    if (l.Error && c.error) EXPECT_EQ(*l.Error, c.error);
    EXPECT_EQ(l.Archive.has_value(), c.format != nullptr);
    if (l.Archive && c.format) EXPECT_EQ(l.Archive->Format, c.format);
  }
}

TEST(CatalogueLines, AnArchiveLineGivesItsItemsAsListWroteThem) {
  // The adjacent raw strings join into one line with no newline between them, as the reader takes
  // one line at a time.
  const CatalogueLine l = bfhost::ReadCatalogueLine(
      R"({"file":"a.iso","member":["IN.ZIP","B\uFFFD.LZH"],"member_hex":["494e2e5a4950","42ff2e4c5a48"],)"
      R"("format":"LHA","offset":12,"result":"NoMoreItems",)"
      R"("items":[{"name":"DIR\\A.TXT","name_hex":"4449525c412e545854","size":5,"packed":4,)"
      R"("dos_datetime":707198976,"attr":32,"encrypted":true},7,{"name":null,"name_hex":"ff"}]})",
      "CP850");
  // ASSERT, not EXPECT, because the reference below would bind to an empty optional.
  ASSERT_TRUE(l.Archive);
  const bfhost::ArchiveRecord& a = *l.Archive;
  // The text form of the second level holds U+FFFD where a byte had no character; the hex 42 ff 2e
  // 4c 5a 48 gives back "B", 0xFF, ".LZH".
  EXPECT_EQ(a.Member, bfhost::MemberText({"IN.ZIP", "B\xff.LZH"})) << "the levels' exact bytes";
  EXPECT_EQ(a.Offset, 12u);
  EXPECT_EQ(a.Result, bfhost::Outcome::NoMoreItems);
  EXPECT_EQ(a.Charset, "CP850") << "the line names none: the run's";
  ASSERT_EQ(a.Items.size(), 2u) << "an item that is no object is left out";
  // The line states no count, so this one follows the items kept: three elements less the bare 7.
  EXPECT_EQ(a.ItemCount, 2u);
  EXPECT_EQ(a.Items[0].Text, "DIR\\A.TXT");
  EXPECT_EQ(a.Items[0].It.Name, "DIR\\A.TXT");
  EXPECT_EQ(a.Items[0].Path, "DIR/A.TXT") << "no path given: normalised from the name";
  EXPECT_EQ(a.Items[0].It.Size, 5u);
  EXPECT_EQ(a.Items[0].It.Packed, 4u);
  EXPECT_EQ(a.Items[0].It.DateTime, 707198976u);
  EXPECT_TRUE(a.Items[0].Encrypted);
  // A null name and its bytes are held apart: HasName is false, yet Name still takes the 0xFF from
  // name_hex.
  EXPECT_FALSE(a.Items[1].It.HasName);
  EXPECT_EQ(a.Items[1].It.Name, "\xff");
}

TEST(CatalogueLines, HexThatIsNotHexReadsAsZeros) {
  const CatalogueLine l = bfhost::ReadCatalogueLine(
      R"({"file":"a","format":"ZIP","items":[{"name":"x","name_hex":"zz4g1"}]})", "CP437");
  ASSERT_TRUE(l.Archive);
  ASSERT_EQ(l.Archive->Items.size(), 1u);
  // In pairs, "zz" gives 0x00, "4g" gives 0x40 as the 4 still counts, and the lone "1" is dropped.
  // The explicit length 2 is needed because the string starts with a NUL.
  EXPECT_EQ(l.Archive->Items[0].It.Name, std::string("\x00\x40", 2)) << "an odd last digit is left out";
}

#ifndef BF_UNDER_ASAN
// The module ends the process with 203 on a failed allocation; a program
// that ends its runs its own way hears of the failure first.
void AllocateTooMuch() {
  // 1 GiB of address space, well under the 3.75 GiB asked for below, so the request fails whatever
  // memory the machine has. The limit stays in the death test's child process.
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
  setrlimit(RLIMIT_AS, &limit);
  bfhost::OnAllocationFailure([] {
    (void)!write(2, "handled\n", 8);
    // 71 tells the handler's exit from the module's own 203 and from the 0 below, which is reached
    // only if the allocation returns.
    _exit(71);
  });
  bfhost::CountingMemoryManager().MemAlloc(0xF0000000u);
  _exit(0);
}

TEST(MemoryDeathTest, AFailedAllocationForTheModuleReachesTheProgramsHandlerFirst) {
  // This style runs the test binary anew for the child instead of going on from a bare fork, so
  // threads of the parent cannot leave it with held locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AllocateTooMuch(), testing::ExitedWithCode(71), "handled");
}
#endif

}  // namespace
}  // namespace bftest
