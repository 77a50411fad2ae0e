// Code pages for item names: how the table and the JSON `name` decode the
// archive's bytes (`--charset`). `name_hex` always keeps the bytes.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"

namespace bfhost {

// CP437, CP850, CP866, LATIN1, UTF-8 (letter case ignored; UTF8 too) and
// CP932 (through iconv). Nothing for another name.
std::optional<NameCharset> FindCharset(std::string_view name);

// The names FindCharset knows, as the document's "charset" gives them.
const std::vector<std::string>& CharsetNames();

// Decoders, each giving valid UTF-8: bytes the code page does not map become
// U+FFFD.
std::string Cp850ToUtf8(std::string_view bytes);
std::string Cp866ToUtf8(std::string_view bytes);
std::string Cp932ToUtf8(std::string_view bytes);
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace bfhost
