#include "cli/into.h"

namespace bfcli {

void AddIntoOptions(CLI::App* cmd, CollectOptions& o) {
  cmd->add_flag("--into", o.Into,
                "also list the archives inside CD images (ISO 9660), FAT disk images, tar, "
                "cpio, 7z, ZIP, RAR, CAB and LHArc archives and gz/bz2/xz/zstd files, by "
                "their names there");
  cmd->add_option("--max-member", o.Limits.MaxMember,
                  "with --into, the most bytes a member (with the members holding it) may "
                  "take in memory; larger ones are skipped (default 256MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--max-total", o.Limits.MaxTotal,
                  "with --into, the most bytes unpacked from one file (default 4GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--depth", o.Limits.Depth,
                  "with --into, how many levels of containers inside each other are opened "
                  "(default 3)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
}

}  // namespace bfcli
