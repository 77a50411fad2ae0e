// Descriptor rows, field by field: every text exactly as the row gives it,
// every other field an empty text, and the mode byte and flags.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/descriptor.h"
#include "host/module.h"

namespace {

// What one format's registered descriptor must contain. FieldByField finds the descriptor by tag
// and walks the host's list of text fields against texts, then compares the two numbers.
// TheTableNamesRealFields goes the other way, from the keys in texts to the host's list.
struct Row {
  // The key for the module lookup. The descriptor's own Tag text is a separate entry in texts, so
  // both have to be written.
  const char* tag;
  // Keys are the host's field names, compared by content and case. A field left out here is still
  // checked, and must then be empty.
  std::map<std::string, std::string> texts;  // the fields that are not empty
  u8 modeByte;
  u32 flags;  // as registration leaves them
};

// Nothing is shared or inherited between rows: a text equal in two fields, such as Packer and
// Unpacker, is written twice, and "ModuleName" is repeated in each row. Leaving a line out is a
// claim of its own. ZXZ gives no "ExtractCmd", for example, so that field must be an empty text. A
// changed descriptor therefore needs its row changed in the same step.
const Row kRows[] = {
    {"DIR",
     {{"ModuleName", "base.fmt"}, {"Tag", "DIR"}, {"Description", "CDDIR (C) 1999 by Corvaine"}},
     2, 0x104},
    {"INS",
     {{"ModuleName", "base.fmt"},
      {"Tag", "INS"},
      {"Description", "installSHIELD archiver"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     1, 0x102},
    {"IS3",
     {{"ModuleName", "base.fmt"},
      {"Tag", "IS3"},
      {"Description", "InstallShield v3.00.xxx"},
      {"Packer", "ICOMP.EXE"},
      {"Unpacker", "ICOMP.EXE"},
      {"ExtractCmd", "-d"},
      {"ExtractPathsCmd", "-d -i"},
      {"AddCmd", "-c"},
      {"MoveCmd", "-c"},
      {"DeleteCmd", "-r"},
      {"TestCmd", "-dt -i"},
      {"RecurseSwitch", "-i"},
      {"Level3Switch", "-sm"},
      {"Level4Switch", "-sl"},
      {"Level5Switch", "-sh"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     2, 0},
    // "Croup" is the row's own spelling.
    {"SWG",
     {{"ModuleName", "base.fmt"},
      {"Tag", "SWG"},
      {"Description", "SWAG (c) SourceWare Archival Croup"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     1, 0x102},
    {"BS2",
     {{"ModuleName", "base.fmt"},
      {"Tag", "BS2"},
      {"Description", "BSArc v2.xx (c) PhysTechSoft"},
      {"Packer", "BSARC.EXE"},
      {"Unpacker", "BSARC.EXE"},
      {"ExtractCmd", "-xy"},
      {"ExtractPathsCmd", "-xy"},
      {"AddCmd", "-ar"},
      {"MoveCmd", "-am"},
      {"DeleteCmd", "-D"},
      {"PasswordSwitch", "-xg"},
      {"TestCmd", "-t"},
      {"SfxSwitch", "+s"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     2, 0},
    {"BSA",
     {{"ModuleName", "base.fmt"},
      {"Tag", "BSA"},
      {"Description", "BSArc v1.xx (c) PhysTechSoft"},
      {"Packer", "BS2.EXE"},
      {"Unpacker", "BS2.EXE"},
      {"ExtractCmd", "-xy"},
      {"ExtractPathsCmd", "-xy"},
      {"AddCmd", "-ar"},
      {"MoveCmd", "-am"},
      {"DeleteCmd", "-D"},
      {"PasswordSwitch", "-xg"},
      {"TestCmd", "-t"},
      {"SfxSwitch", "+s"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     2, 0},
    {"CHZ",
     {{"ModuleName", "base.fmt"},
      {"Tag", "CHZ"},
      {"Description", "ChArc (c) Dialogue"},
      {"Packer", "CHARC.EXE"},
      {"Unpacker", "CHARC.EXE"},
      {"ExtractCmd", "-e -y"},
      {"ExtractPathsCmd", "-e -y"},
      {"AddCmd", "-a -t"},
      {"MoveCmd", "-a -t -m"},
      {"DeleteCmd", "-D"},
      {"TestCmd", "eN"},
      {"PathsSwitch", "-e"},
      {"NoPromptSwitch", "-y"},
      {"SfxSwitch", "-s"},
      {"Level0Switch", "-m0"},
      {"Level1Switch", "-m4"},
      {"Level2Switch", "-m3"},
      {"Level3Switch", "-m1"},
      {"Level4Switch", "-jm1 -jh65535"},
      {"Level5Switch", "-jm -jh65535"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     2, 0},
    {"LIM",
     {{"ModuleName", "base.fmt"},
      {"Tag", "LIM"},
      {"Description", "Limit (c) Iselmar"},
      {"Packer", "LIMIT.EXE"},
      {"Unpacker", "LIMIT.EXE"},
      {"ExtractCmd", "e"},
      {"ExtractPathsCmd", "e -p"},
      {"AddCmd", "a"},
      {"MoveCmd", "a"},
      {"DeleteCmd", "Del"},
      {"TestCmd", "t"},
      {"Level0Switch", "-m0"},
      {"Level1Switch", "-ms"},
      {"Level2Switch", "-ms"},
      {"Level3Switch", "-m1"},
      {"Level4Switch", "-mx"},
      {"Level5Switch", "-mx"},
      {"ListFileChar", "@"},
      {"OptionChar", "1"}},
     2, 0},
    {"ZXZ",
     {{"ModuleName", "base.fmt"},
      {"Tag", "ZXZ"},
      {"Description", "ZXZip (c) Osterly"},
      {"Packer", "ZXZIP386.EXE"},
      {"Unpacker", "ZXUNZIP.EXE"},
      {"AddCmd", "-start8224"},
      {"TestCmd", "-t"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     1, 0},
    {"AIN",
     {{"ModuleName", "base.fmt"},
      {"Tag", "AIN"},
      {"Description", "AIN (c) Transas Marine Ltd"},
      {"Packer", "AIN.EXE"},
      {"Unpacker", "AIN.EXE"},
      {"ExtractCmd", "e"},
      {"ExtractPathsCmd", "x"},
      {"AddCmd", "a"},
      {"MoveCmd", "m"},
      {"DeleteCmd", "d"},
      {"PasswordSwitch", "t"},
      {"TestCmd", "-g"},
      {"NoPromptSwitch", "-y"},
      {"ListCmd", "v"},
      {"Level0Switch", "-m4"},
      {"Level1Switch", "-m3"},
      {"Level2Switch", "-m3"},
      {"Level3Switch", "-m2"},
      {"Level4Switch", "-m1"},
      {"Level5Switch", "-m1"},
      {"ListFileChar", "@"},
      {"OptionChar", "1"}},
     2, 0x10},
    {"UC2",
     {{"ModuleName", "base.fmt"},
      {"Tag", "UC2"},
      {"Description", "Ultra Compressor II (c) Ad Infinit"},
      {"Packer", "UC2.EXE"},
      {"Unpacker", "UC2.EXE"},
      {"ExtractCmd", "E"},
      {"ExtractPathsCmd", "ES"},
      {"AddCmd", "A"},
      {"MoveCmd", "M"},
      {"DeleteCmd", "D"},
      {"TestCmd", "T"},
      {"RecurseSwitch", "-S"},
      {"NoPromptSwitch", "-F"},
      {"ListCmd", "~D"},
      {"Level1Switch", "-TF"},
      {"Level2Switch", "-TF"},
      {"Level3Switch", "-TN"},
      {"Level4Switch", "-TT"},
      {"Level5Switch", "-TST"},
      {"ListFileChar", " "},
      {"OptionChar", "1"}},
     2, 0x10},
};

TEST(DescriptorRows, FieldByField) {
  for (const Row& row : kRows) {
    // With the field name traced inside the inner loop, a failure tells both the row and the
    // field, which the compared texts alone would not.
    SCOPED_TRACE(row.tag);
    const bfhost::Format* f = bfhost::Module::Linked().find(row.tag);
    // Fatal because the descriptor is read right below. It leaves the whole test, so rows after a
    // missing format are not checked in that run.
    ASSERT_NE(f, nullptr);
    // Loops over the host's fields and not over the row's texts; otherwise an unexpected text in a
    // field the row leaves out would go unnoticed.
    for (const auto& field : bfhost::kDescriptorTextFields) {
      SCOPED_TRACE(field.name);
      // field.member is a pointer to member, so one loop can read each text field. The plain arrow
      // binds tighter than the member-pointer one, so Info is reached first and no brackets are
      // needed.
      const char* text = f->Info->*field.member;
      // An unused field must point to an empty text, not be null. The check is fatal because
      // building a std::string from a null pointer below is undefined.
      ASSERT_NE(text, nullptr);
      const auto it = row.texts.find(field.name);
      // For DIR, "Packer" is not in the map, so the expected text is ""; for "Tag" it is "DIR".
      // The comparison is exact, so a lone space as in "ListFileChar" does not pass for empty.
      EXPECT_EQ(std::string(text), it == row.texts.end() ? "" : it->second);
    }
    EXPECT_EQ(f->Info->ModeByte, row.modeByte);
    // Copied into a u32 so that both sides of the comparison have the table's type.
    const u32 flags = f->Info->Flags;
    EXPECT_EQ(flags, row.flags);
  }
}

// Every named field of the table above exists (a misspelt name would make
// its row expect an empty text silently).
TEST(DescriptorRows, TheTableNamesRealFields) {
  // FieldByField looks up only names the host knows, so a stray key in the table is never read
  // there. This loop is the one that starts from the table's keys.
  for (const Row& row : kRows)
    for (const auto& [name, text] : row.texts) {
      bool known = false;
      // Once a match is found, known stays true for the remaining fields. The comparison is by
      // content, since name is a std::string.
      for (const auto& field : bfhost::kDescriptorTextFields) known = known || name == field.name;
      // Not fatal, so one run reports each unknown name together with its row's tag.
      EXPECT_TRUE(known) << row.tag << ": " << name;
    }
}

}  // namespace
