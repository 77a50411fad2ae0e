// Registration, the services copy and the memory manager's fatal paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/records.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/module.h"

// Checks how the linked module registers its formats and how its allocation wrappers treat a
// host's memory manager. The registration tests read the records the linked module already holds,
// then run registration again with another startup table and a callback that supplies the answer
// for each format by index. The memory tests install small stub managers through
// tAPISetMemoryManager and go through MemAlloc and MemFree. The installed manager outlasts a test,
// so one that replaces it in this process has to put the counting manager back.
BF_EXPORT void BF_CALL tAPISetMemoryManager(const tMemoryManager*);
BF_EXPORT const char* BF_CALL tAPIGetFMTVersion();
BF_EXPORT const char* BF_CALL tAPIGetSign();

namespace bf {
void* MemAlloc(u32 size);
void MemFree(void* block);
}  // namespace bf

namespace {

// Compared by position, for the first registration and for a repeated one, so a new format must be
// inserted at the place where it registers.
const std::vector<std::string> kOrder = {
    "ACE", "AIN", "ARC", "ARJ", "BS2", "BSA", "CAB", "CHZ", "DIR", "HA",  "HAP", "HPK", "HYP",
    "INS", "IS3", "LHA", "LIM", "QRK", "RAR", "SQZ", "SWG", "UC2", "UFA", "ZIP", "ZOO", "ZXZ"};

TEST(Registration, AllFormatsInTheFixedOrder) {
  const auto& m = bfhost::Module::Linked();
  std::vector<std::string> tags;
  for (const auto& f : m.formats()) tags.push_back(f.Tag);
  EXPECT_EQ(tags, kOrder);
  EXPECT_EQ(m.startupResult(), 1);
  for (const auto& f : m.formats()) {
    SCOPED_TRACE(f.Tag);
    EXPECT_EQ(f.Kind, RegisterKind);
    ASSERT_NE(f.Info->ModuleName, nullptr);
    EXPECT_STREQ(f.Info->ModuleName, "base.fmt");
  }
}

TEST(Registration, FlagsOnlyForTheFiveFormats) {
  const std::map<std::string, u32> kFlags = {
      {"AIN", 0x10}, {"DIR", 0x104}, {"INS", 0x102}, {"SWG", 0x102}, {"UC2", 0x10}};
  for (const auto& f : bfhost::Module::Linked().formats()) {
    SCOPED_TRACE(f.Tag);
    // A format missing from the map must have flags of exactly 0.
    const auto it = kFlags.find(f.Tag);
    const u32 flags = f.Info->Flags;  // a copy: the packed field is unaligned
    EXPECT_EQ(flags, it == kFlags.end() ? 0u : it->second);
  }
}

TEST(Registration, EveryTextFieldButModuleNamePointsToAText) {
  for (const auto& f : bfhost::Module::Linked().formats()) {
    // Reads the record as 28 adjacent text pointers starting at ModuleName, which is index 0 and
    // skipped; the text fields must stay contiguous.
    const char* const* fields = &f.Info->ModuleName;
    for (int i = 1; i < 28; ++i) EXPECT_NE(fields[i], nullptr) << f.Tag << " field " << i;
  }
}

i32 BF_CALL MustNotBeCalled(i32, CloseFn, GetItemFn, DetectFn, tFormatInfo*) {
  ADD_FAILURE() << "the second table's RegisterFormat was called";
  return 1;
}

TEST(Registration, ASecondTableLeavesTheFirstInForceAndRegistersAgain) {
  const auto& m = bfhost::Module::Linked();
  tStartupInfo other;
  std::memset(&other, 0, sizeof other);
  other.RegisterFormat = MustNotBeCalled;
  // Answering 0 to each format must not cut the run short: all 26 are still offered, and the
  // result is 0.
  const auto again = m.RegisterAgain(other, [](size_t) { return 0; });
  ASSERT_EQ(again.infos.size(), 26u);
  for (size_t i = 0; i < 26; ++i) EXPECT_EQ(again.infos[i]->Tag, kOrder[i]);
  EXPECT_EQ(again.result, 0);
}

TEST(Registration, ResultCountsOnlyAnAnswerOfExactlyOne) {
  const auto& m = bfhost::Module::Linked();
  tStartupInfo other{};
  // One acceptance is enough, even from the last format, index 25.
  EXPECT_EQ(m.RegisterAgain(other, [](size_t i) { return i == 25 ? 1 : 0; }).result, 1);
  EXPECT_EQ(m.RegisterAgain(other, [](size_t) { return 2; }).result, 0);
  // The 1 from the first format survives the 25 answers of 2 after it.
  EXPECT_EQ(m.RegisterAgain(other, [](size_t i) { return i == 0 ? 1 : 2; }).result, 1);
}

TEST(Module, ConstantTexts) {
  EXPECT_STREQ(tAPIGetFMTVersion(), "0.6.1");
  EXPECT_STREQ(tAPIGetSign(), "Quendel fmt by Ovrin");
}

void* BF_CALL NilAlloc(u32) { return nullptr; }
i32 BF_CALL FailingFree(void*) { return 1; }
void* BF_CALL OkAlloc(u32 n) { return std::malloc(n); }

void AllocWith(MemAllocFn alloc, MemFreeFn release) {
  const tMemoryManager mm = {alloc, release, nullptr};
  tAPISetMemoryManager(&mm);
  // With NilAlloc the process ends inside MemAlloc; with OkAlloc the block is obtained and MemFree
  // meets the non-zero answer of FailingFree.
  bf::MemFree(bf::MemAlloc(8));
}

TEST(MemoryDeathTest, FailedAllocationEndsWith203) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the parent keeps its own manager.
  EXPECT_EXIT(AllocWith(NilAlloc, FailingFree),
      testing::ExitedWithCode(203), "allocation failed");
}

TEST(MemoryDeathTest, FailedReleaseEndsWith204) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AllocWith(OkAlloc, FailingFree),
      testing::ExitedWithCode(204), "release failed");
}

TEST(Memory, ZeroBytesAndNilNeverReachTheHost) {
  const tMemoryManager mm = {NilAlloc, FailingFree, nullptr};
  tAPISetMemoryManager(&mm);
  EXPECT_EQ(bf::MemAlloc(0), nullptr);  // would be fatal if it reached NilAlloc
  // Reaching FailingFree here would end the process with 204.
  bf::MemFree(nullptr);
  // Back to the host layer's manager for the other tests.
  tAPISetMemoryManager(&bfhost::CountingMemoryManager());
}

}  // namespace
