// The descriptor's text fields in record order, by the names scripts see
// (`basefmt formats --json`, the Python package).
#pragma once
#include "frame/records.h"

namespace bfhost {

// Ties a field's public name to its place in tFormatInfo. The pointer to member belongs to no
// particular record: `info.*member` reads the field from whichever record is at hand, so one loop
// can serve them all.
struct DescriptorField {
  const char* name;
  // Only fields of type const char* fit here; a number or flag in the record needs other handling.
  const char* tFormatInfo::*member;
};

// Scripts see these names, so changing one breaks its readers even though the code still compiles.
// A text field added to tFormatInfo does not appear by itself; it needs its own row.
inline constexpr DescriptorField kDescriptorTextFields[] = {
    {"ModuleName", &tFormatInfo::ModuleName},
    {"Tag", &tFormatInfo::Tag},
    {"Description", &tFormatInfo::Description},
    {"Packer", &tFormatInfo::Packer},
    {"Unpacker", &tFormatInfo::Unpacker},
    {"ExtractCmd", &tFormatInfo::ExtractCmd},
    {"ExtractPathsCmd", &tFormatInfo::ExtractPathsCmd},
    {"AddCmd", &tFormatInfo::AddCmd},
    {"MoveCmd", &tFormatInfo::MoveCmd},
    {"DeleteCmd", &tFormatInfo::DeleteCmd},
    {"PasswordSwitch", &tFormatInfo::PasswordSwitch},
    {"TestCmd", &tFormatInfo::TestCmd},
    {"RecurseSwitch", &tFormatInfo::RecurseSwitch},
    {"PathsSwitch", &tFormatInfo::PathsSwitch},
    {"NoPromptSwitch", &tFormatInfo::NoPromptSwitch},
    {"RecoverySwitch", &tFormatInfo::RecoverySwitch},
    {"SfxSwitch", &tFormatInfo::SfxSwitch},
    {"SolidSwitch", &tFormatInfo::SolidSwitch},
    {"ListCmd", &tFormatInfo::ListCmd},
    {"ExtraSwitch", &tFormatInfo::ExtraSwitch},
    {"Level0Switch", &tFormatInfo::Level0Switch},
    {"Level1Switch", &tFormatInfo::Level1Switch},
    {"Level2Switch", &tFormatInfo::Level2Switch},
    {"Level3Switch", &tFormatInfo::Level3Switch},
    {"Level4Switch", &tFormatInfo::Level4Switch},
    {"Level5Switch", &tFormatInfo::Level5Switch},
    {"ListFileChar", &tFormatInfo::ListFileChar},
    {"OptionChar", &tFormatInfo::OptionChar},
};

}  // namespace bfhost
