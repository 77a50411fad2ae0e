// The man page's own sections, beside the ones made from the option
// definitions: the table, the JSON fields, the formats' Flags, examples.
#pragma once
#include <string>

namespace bfcli {

std::string ManTableColumns();  // the table and its attribute letters
std::string ManJsonFields();
std::string ManFormatsFlags();  // what `basefmt formats` shows; the tags follow
std::string ManExamples();

}  // namespace bfcli
