/*
 * Builds the man page's list of exit statuses from a table of codes and meanings. ManExitStatus
 * takes the rows in table order, and the count gives their end to code that sees only the header's
 * extern declaration. The codes are text here and numbers in the header, so a changed status must
 * be changed in both.
 */
#include "cli/exit_status.h"

namespace bfcli {

// Meaning goes into the page as it stands, so it must already be valid roff, with hyphens and font
// changes escaped.
const ExitStatus kExitStatuses[] = {
    {"0", "Every file was listed to its end."},
    {"1", "A file was not recognised (not counted under \\fB\\-r\\fR), or an archive needs its "
          "listing text."},
    {"2", "An archive is damaged, a walk did not end, or a file or folder could not be read; 2 "
          "wins over 1. (\\fBindex\\fR: a file or folder could not be read.)"},
    {"64", "A usage error: an unknown command or option, a bad value, or options that exclude "
           "each other (\\fB\\-\\-json\\fR with \\fB\\-\\-jsonl\\fR); nothing was listed."},
    {"69", "libarchive, which \\fB\\-\\-into\\fR needs, could not be loaded: one message before "
           "any file is read."},
    {"71", "Out of memory or of file descriptors: \"basefmt: out of memory while listing FILE\" "
           "(the file's output taken back, the run goes on where it can), or the shortage and "
           "\"stopped\" (the files not yet taken are not listed; none is recorded unreadable for "
           "it)."},
    {"74", "Writing the output failed (a full disk, a closed standard output, a reader gone "
           "while SIGPIPE is ignored): one message, \"basefmt: writing the output failed\" and "
           "the reason; the files not yet taken are not listed. 74 wins over the others."},
    {"130, 143", "SIGINT or SIGTERM: the file being written is finished, \\fB\\-\\-json\\fR "
                 "closes its document with \"interrupted\": true, the summary so far goes to "
                 "standard error; \\fBindex\\fR keeps the batches it committed."},
};
const size_t kExitStatusCount = sizeof kExitStatuses / sizeof kExitStatuses[0];

std::string ManExitStatus() {
  std::string out;
  for (size_t i = 0; i < kExitStatusCount; ++i) {
    std::string codes;
    // Sets each code in bold but not the comma: "130, 143" becomes 130\fR, \fB143. The replacement
    // brings its own space, so those in Codes are dropped.
    for (const char* c = kExitStatuses[i].Codes; *c; ++c) {
      if (*c == ',') codes += "\\fR, \\fB";
      else if (*c != ' ') codes += *c;
    }
    // roff knows .TP only at the start of a line, hence the newline after Meaning.
    out += ".TP\n\\fB" + codes + "\\fR\n" + kExitStatuses[i].Meaning + "\n";
  }
  return out;
}

}  // namespace bfcli
