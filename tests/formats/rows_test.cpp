// Descriptor rows of the catalogue and installer readers, field by field:
// every text exactly as the row gives it, every other field an empty text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/module.h"

namespace {

constexpr const char* kFieldNames[28] = {
    "ModuleName",     "Tag",           "Description",  "Packer",         "Unpacker",
    "ExtractCmd",     "ExtractPathsCmd", "AddCmd",     "MoveCmd",        "DeleteCmd",
    "PasswordSwitch", "TestCmd",       "RecurseSwitch", "PathsSwitch",   "NoPromptSwitch",
    "RecoverySwitch", "SfxSwitch",     "SolidSwitch",  "ListCmd",        "ExtraSwitch",
    "Level0Switch",   "Level1Switch",  "Level2Switch", "Level3Switch",   "Level4Switch",
    "Level5Switch",   "ListFileChar",  "OptionChar"};

struct Row {
  const char* tag;
  std::map<std::string, std::string> texts;  // the fields that are not empty
  u8 modeByte;
  u32 flags;  // as registration leaves them
};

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
};

TEST(DescriptorRows, CatalogueAndInstallerRowsFieldByField) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.tag);
    const bfhost::Format* f = bfhost::Module::Linked().find(row.tag);
    ASSERT_NE(f, nullptr);
    const char* const* fields = &f->Info->ModuleName;
    for (int i = 0; i < 28; ++i) {
      SCOPED_TRACE(kFieldNames[i]);
      ASSERT_NE(fields[i], nullptr);
      const auto it = row.texts.find(kFieldNames[i]);
      EXPECT_EQ(std::string(fields[i]), it == row.texts.end() ? "" : it->second);
    }
    EXPECT_EQ(f->Info->ModeByte, row.modeByte);
    EXPECT_EQ(f->Info->Flags, row.flags);
  }
}

// Every named field of the table above exists (a misspelt name would make
// its row expect an empty text silently).
TEST(DescriptorRows, TheTableNamesRealFields) {
  for (const Row& row : kRows)
    for (const auto& [name, text] : row.texts) {
      bool known = false;
      for (const char* n : kFieldNames) known = known || name == n;
      EXPECT_TRUE(known) << row.tag << ": " << name;
    }
}

}  // namespace
