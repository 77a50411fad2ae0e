#include "cli/into.h"

namespace bfcli {

void AddIntoOptions(CLI::App* cmd, CollectOptions& o) {
  cmd->add_flag("--into", o.Into,
                "also list the archives inside CD images (ISO 9660), FAT disk images, tar, "
                "cpio, 7z, ZIP, RAR, CAB and LHArc archives and gz/bz2/xz/zstd files, by "
                "their names there");
  cmd->add_option("--max-member", o.Limits.MaxMember,
                  "with --into, the most bytes a member (with the members holding it) may "
                  "take; larger ones are skipped, and the peak memory stays within it above "
                  "the lister's own (default 256MiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--max-total", o.Limits.MaxTotal,
                  "with --into, the most bytes unpacked from one file (default 4GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE");
  cmd->add_option("--depth", o.Limits.Depth,
                  "with --into, how many layers inside each other are opened, each container "
                  "and each compression filter one (default 3)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
}

std::string IntoSection() {
  return "With \\fB\\-\\-into\\fR, \\fBlist\\fR and \\fBscan\\fR go into CD images (ISO 9660, "
         "Joliet and Rock Ridge names), FAT12/16/32 floppy and hard-disk images (MBR "
         "partitions), tar and cpio (also gz, bz2, xz, zstd compressed), 7z, ZIP, RAR, CAB and "
         "LHArc archives and single gz/bz2/xz/zstd files. Every member is read into memory and "
         "listed as a file would be; a member that is itself a container is opened in turn, up "
         "to \\fB\\-\\-depth\\fR layers (each compression filter is one). Members that are neither an archive nor a container are "
         "counted in the summary, not printed.\n.PP\n"
         "JSON objects of archives found inside carry \\fB\"member\"\\fR, the names that lead to "
         "the archive, one per level (\\fB\"member_hex\"\\fR when one is not UTF\\-8). The table "
         "heading writes the file, then each level in double quotes behind \\fB > \\fR, names "
         "escaped as item names are and a double quote in a name as \\fB\\\\x22\\fR.\n.PP\n"
         "A member larger than \\fB\\-\\-max\\-member\\fR (default 256MiB, counted with the "
         "members holding it) is skipped; a file stops at \\fB\\-\\-max\\-total\\fR bytes "
         "unpacked (default 4GiB); each with a message naming the member. A damaged container "
         "reports how far it got and the rest goes on; encrypted members are reported and "
         "skipped. What libarchive cannot read (an unsupported method, a solid RAR) is "
         "reported as not opened, counted apart, and leaves the exit status as it is.\n";
}

}  // namespace bfcli
