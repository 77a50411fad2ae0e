/*
 * Supplies the roff text that tells users how list and scan treat containers: what is opened, how
 * members are named, which limits apply and what is reported when one cannot be read.
 */
#include "cli/into.h"

namespace bfcli {

// The words are fixed and nothing is read from the option definitions, so the defaults written
// here, 256MiB for a member and 4GiB for a file, must be edited by hand when those limits change.
// The result ends in a newline, because a roff request is only recognised at the start of a line
// and another section may follow.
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
