/*
 * Builds the roff text of several man page sections: the table's columns, the JSON fields, the
 * format flags and the examples. Each public function returns a finished string, and Term and
 * Example give the recurring paragraphs one shape. The JSON section is generated from the field
 * tables in host/fields.h, while the others are fixed prose. No state is kept, so the functions
 * can be called in any order.
 */
#include "cli/manual.h"

#include "host/fields.h"

namespace bfcli {
namespace {

// A tagged paragraph: the term in bold, then its text.
std::string Term(const std::string& term, const std::string& text) {
  // Both arguments go in as they are, so they must already be valid roff. The closing newline lets
  // the next request start a line of its own, which roff needs to recognise it.
  return ".TP\n\\fB" + term + "\\fR\n" + text + "\n";
}

// .nf keeps the command's line breaks and .RS 4 indents it; .fi and .RE undo both. A command line
// must not begin with a dot or an apostrophe, or roff would read it as a request.
std::string Example(const std::string& what, const std::string& command) {
  return ".PP\n" + what + "\n.PP\n.RS 4\n.nf\n" + command + "\n.fi\n.RE\n";
}

}  // namespace

// h and E describe the same bit, 0x02, whose meaning depends on the format. The others have a bit
// each, so an attribute byte of 0x21 is 0x20 + 0x01 and shows a and r.
std::string ManTableColumns() {
  return "Each archive's table has one row per item: its DOS date and time, the attribute "
         "letters, the size, the packed size and the \\fIpath\\fR (below). Its closing line "
         "counts the items and bytes, and ends with \"; damaged, the listing stops here\" when "
         "the archive is damaged. Names are decoded as \\fB\\-\\-charset\\fR says, and every "
         "control character or invalid UTF\\-8 byte is shown as \\e\\fBx\\fR\\fINN\\fR.\n" +
         Term("r", "read\\-only (attribute 0x01)") +
         Term("h", "hidden (0x02), in the formats where the bit means that") +
         Term("E", "encrypted (0x02 in ZIP, ARJ and RAR, whose readers set it for an encrypted "
                   "entry); JSON gives such items \\fB\"encrypted\":true\\fR") +
         Term("s", "system (0x04)") + Term("v", "volume label (0x08)") +
         Term("d", "directory (0x10)") + Term("a", "archive (0x20)") +
         ".PP\nA dot stands for a bit that is not set. Many readers report no attributes at "
         "all, and several clear the hidden bit as their format asks.\n";
}

// One paragraph per table entry, in table order, so a field added to the tables appears here by
// itself. The Doc texts are not escaped on the way and have to be written as roff.
std::string ManJsonFields() {
  std::string archive, item;
  for (size_t i = 0; i < bfhost::kArchiveFieldCount; ++i)
    archive += Term(bfhost::kArchiveFields[i].Key, bfhost::kArchiveFields[i].Doc);
  for (size_t i = 0; i < bfhost::kItemFieldCount; ++i)
    item += Term(bfhost::kItemFields[i].Key, bfhost::kItemFields[i].Doc);
  return "\\fB\\-\\-json\\fR prints one document, "
         "{\"charset\":\\fIchoice\\fR,\"archives\":[...]} (and \"summary\" with "
         "\\fB\\-\\-summary\\-json\\fR); \\fB\\-\\-jsonl\\fR prints each element of "
         "\"archives\" on a line of its own, as soon as its file is done. An archive object:\n" +
         archive + ".PP\nAn item:\n" + item +
         ".PP\nThe summary counts files, archives (and per format), items, unrecognised files "
         "(empty ones included), archives needing their listing text, damaged archives, "
         "errors and skipped folders.\n";
}

// Only the introduction: Extras in cli/main.cpp appends a paragraph for each registered format,
// which is why the text ends in a colon and a newline.
std::string ManFormatsFlags() {
  return "\\fBbasefmt formats\\fR shows each format's tag, description, packer, unpacker and "
         "the \\fBFlags\\fR word its descriptor carries after registration. 0x10 marks the "
         "formats whose items come from the text their archiver prints for its listing "
         "command, not from the archive (AIN and UC2: give it with \\fB\\-\\-listing\\fR). The "
         "other bits (0x100, 0x004 and 0x002, on DIR, INS and SWG) are handed to the host as "
         "they stand; basefmt gives them no meaning. \\fB\\-v\\fR adds the command texts, "
         "\\fB\\-\\-json\\fR every descriptor field by name. The registered formats:\n";
}

// Options are written with \- so that they print as plain minus signs and can be copied into a
// shell. In the jq commands \e stands for a backslash: `\e($f)` in the source prints as `\($f)`,
// jq's string interpolation.
std::string ManExamples() {
  return Example("A collection, recursively, eight files at a time, as JSON Lines with a "
                 "summary at the end:",
                 "basefmt list \\-r \\-j 8 \\-\\-jsonl \\-\\-summary\\-json /mnt/cd > cd.jsonl") +
         Example("Every encrypted item of the collection, and every archive holding a "
                 "README.TXT in any format, with jq:",
                 "jq \\-r 'select(.items) | .file as $f | .items[] | select(.encrypted) |\n"
                 "  \"\\e($f): \\e(.path)\"' cd.jsonl\n"
                 "jq \\-r 'select(any(.items[]?; .path | ascii_upcase | endswith(\"README.TXT\")))"
                 " | .file' cd.jsonl") +
         Example("Names of a Russian DOS collection, in code page 866 where they are not "
                 "UTF\\-8:",
                 "basefmt list \\-r \\-\\-default\\-charset CP866 /mnt/ru") +
         Example("Archives anywhere inside a disk image or a self\\-extracting program:",
                 "basefmt scan disk.img game.exe") +
         Example("An archive inside another one, from standard input:",
                 "7zz x \\-so cd.iso GAMES/X.ARJ | basefmt list \\-");
}

}  // namespace bfcli
