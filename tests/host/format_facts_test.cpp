// The host's table of what it knows about each format against the module:
// one row per registered format, in registration order, each found by a
// signature or saying why none finds it; and the scan's own tables (its
// signatures, its rules) name only formats of the table.
#include <gtest/gtest.h>

#include "host/format_facts.h"
#include "host/module.h"
#include "host/names.h"
#include "host/scan.h"
#include "host/scan_rules.h"

namespace bftest {
namespace {

using namespace bfhost;

TEST(FormatFacts, OneRowPerRegisteredFormatInItsOrder) {
  const auto& formats = Module::Linked().formats();
  ASSERT_EQ(kFormatFactCount, formats.size());
  ASSERT_EQ(formats.size(), 26u);
  for (size_t i = 0; i < formats.size(); ++i) {
    const FormatFacts& f = kFormatFacts[i];
    EXPECT_EQ(formats[i].Tag, f.Tag) << "row " << i;
    EXPECT_EQ(FactsFor(formats[i].Tag), &f);
    const bool hasSignature = !f.Signatures[0].Bytes.empty();
    EXPECT_NE(hasSignature, f.NoSignature != nullptr)
        << f.Tag << ": a signature, or the reason it has none, not both";
    for (const SignatureRow& s : f.Signatures)
      if (s.Mask) EXPECT_EQ(std::string_view(s.Mask).size(), s.Bytes.size()) << f.Tag;
  }
  EXPECT_EQ(FactsFor("NONE"), nullptr);
}

TEST(FormatFacts, TheScansTablesFollowIt) {
  size_t signatures = 0;
  for (size_t i = 0; i < kFormatFactCount; ++i)
    for (const SignatureRow& s : kFormatFacts[i].Signatures) signatures += !s.Bytes.empty();
  EXPECT_EQ(ScanSignatures().size(), signatures);
  for (const ScanSignature& s : ScanSignatures()) {
    const FormatFacts* f = FactsFor(s.Tag);
    ASSERT_NE(f, nullptr) << s.Tag;
    EXPECT_EQ(f->NoSignature, nullptr) << s.Tag;
  }
  for (const Unscannable& u : UnscannableFormats()) {
    const FormatFacts* f = FactsFor(u.Tag);
    ASSERT_NE(f, nullptr) << u.Tag;
    EXPECT_STREQ(f->NoSignature, u.Why);
  }
  for (const Format& fmt : Module::Linked().formats())
    if (RulesFor(fmt.Tag.c_str())) EXPECT_NE(FactsFor(fmt.Tag), nullptr);
}

TEST(FormatFacts, WhatTheRowsSayTheHostDoes) {
  // The encrypted mark, packed sizes and the slack rule as the rows give them.
  for (const Format& fmt : Module::Linked().formats()) {
    const FormatFacts* f = FactsFor(fmt.Tag);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MarksEncrypted(&fmt), f->MarksEncrypted) << f->Tag;
    const u8 file[1024] = {0x41};  // a non-zero byte, then a sector of zeros
    EXPECT_EQ(SectorSlackAt(f->Tag, file, sizeof file, 1), f->EndsWithTheFile) << f->Tag;
  }
}

}  // namespace
}  // namespace bftest
