/*
 * Holds the two constant tables that describe an archive object and an item, one row per field,
 * with their row counts. The rows carry no logic: code that follows them loops up to the count and
 * picks rows by their flags, so row order is output order. The descriptions are roff source, so a
 * hyphen is written \- and a printed backslash \e, each with its backslash doubled for C++.
 */
#include "host/fields.h"

namespace bfhost {

// Rows are filled by position, and the two flags are Always, then Csv: swapping them still
// compiles. Csv and Column are independent: "file" is a CSV column with no catalogue column,
// "charset" the reverse. With five rows flagged here, "items" not among them, an item's own CSV
// columns start at the sixth.
const Field kArchiveFields[] = {
    {"file", "str", true, true, nullptr,
     "the file as named on the command line or found by the walk; \"\\-\" for standard input"},
    {"member", "builtins.list[str]", false, true, "member",
     "inside a container (\\fB\\-\\-into\\fR): the names that lead to the archive, one per "
     "level"},
    {"member_hex", "builtins.list[str]", false, false, nullptr,
     "beside member when a level is not UTF\\-8: each level's bytes in hex"},
    {"format", "Optional[str]", true, true, "format",
     "the format's tag, or null when nothing was recognised"},
    {"offset", "int", true, true, "offset", "where the archive starts in the file"},
    {"items", "builtins.list[Item]", true, false, nullptr,
     "the items, in the archive's order (below)"},
    {"charset", "str", false, false, "charset",
     "the charset its names were decoded with (when a format was found): \\fBauto\\fR "
     "chooses UTF\\-8 or the default code page for each archive; \\fBmixed\\fR where ZIP "
     "entries flagged UTF\\-8 stand beside names in a code page"},
    {"result", "Optional[str]", true, true, "result",
     "how the walk ended: NoMoreItems (the archive's end), BadArchive (damaged: the items "
     "before the damage are listed), Endless (a walk that did not end was stopped), or null "
     "(nothing recognised, or the listing text is needed)"},
    {"error", "str", false, false, nullptr,
     "instead of the above, for a file, folder or member that could not be read; beside "
     "result for a file that changed while it was read"},
    {"skipped", "str", false, false, nullptr,
     "instead of the above, for a folder the walk did not enter (a link not followed, one "
     "reached again, one named twice), and why"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot work
// elsewhere. A new row is counted by itself.
const size_t kArchiveFieldCount = sizeof kArchiveFields / sizeof kArchiveFields[0];

// Every row is a CSV column, even "encrypted", which JSON objects may lack.
const Field kItemFields[] = {
    {"name", "Optional[str]", true, true, "name",
     "the name as the reader gives it (ARC's leading space, CAB's backslashes), decoded; "
     "null when the reader gave none"},
    {"path", "Optional[str]", true, true, "path",
     "the same name with \\e and the delimiter as /, a leading space or / dropped and a / "
     "after a directory: one query finds a file in every format"},
    {"name_hex", "str", true, true, nullptr, "the name's bytes in hex, exact whatever the charset"},
    {"size", "int", true, true, "size", "the unpacked size"},
    {"packed", "int", true, true, "packed",
     "the packed size (0 in CAB, whose folders are packed as a whole)"},
    {"dos_datetime", "int", true, true, "dos_datetime",
     "the DOS date and time as stored, one 32\\-bit number"},
    {"datetime", "Optional[str]", true, true, "datetime",
     "the same as 1994\\-06\\-15T12:30:00, or null when it is no date"},
    {"attr", "int", true, true, "attr", "the attribute byte as the reader gives it"},
    {"encrypted", "bool", false, true, "encrypted",
     "true on the encrypted entries of ZIP, ARJ and RAR; absent elsewhere"},
};
const size_t kItemFieldCount = sizeof kItemFields / sizeof kItemFields[0];

}  // namespace bfhost
