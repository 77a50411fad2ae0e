#include "host/format_facts.h"

#include "host/scan_rules.h"

namespace bfhost {
namespace {

using std::string_view_literals::operator""sv;

// An ARJ header id followed by a basic header size of 0 is an end header,
// not a main header: asked, Detect would read the bytes behind it as one.
bool ArjMainHeader(const u8* d, uint64_t left) {
  if (left < 4) return false;
  const u32 size = u32(d[2]) | u32(d[3]) << 8;
  return size != 0 && size <= 2600;
}

constexpr SignatureRow None{};
constexpr SignatureRow Sig(std::string_view bytes, u32 at = 0,
                           SignatureKind kind = SignatureKind::Auto,
                           bool (*starts)(const u8*, uint64_t) = nullptr,
                           const char* mask = nullptr) {
  return {bytes, at, kind, starts, mask};
}

}  // namespace

// In registration order. No signature holds the byte '?' itself: every '?'
// below is a wildcard.
const FormatFacts kFormatFacts[] = {
    {"ACE", {Sig("**ACE**", 7), None}, nullptr, 0, true, false, true, 0},
    {"AIN", {None, None}, "recognised by a check sum over its header, no signature", 0, true,
     false, false, 0},
    // The mark and a method below 20; the rest of the header as Detect tests it.
    {"ARC", {Sig("\x1A\x14", 0, SignatureKind::Chained, ArcDetects, "x<"), None}, nullptr, 0, true,
     false, false, 13},
    {"ARJ", {Sig("\x60\xEA", 0, SignatureKind::Auto, ArjMainHeader), None}, nullptr, 0, true, true,
     false, 0},
    {"BS2", {Sig("\xD4\x03SB"), None}, nullptr, 0, true, false, false, 0},
    // Detect tests byte 3 too.
    {"BSA", {Sig("?\x00\xAE"sv, 0, SignatureKind::Chained), None}, nullptr, 0, true, false, true, 0},
    // The cabinet's size at 8: its data lies behind its table.
    {"CAB", {Sig("MSCF"), None}, nullptr, 8, false, false, false, 0},
    {"CHZ", {Sig("SChF"), Sig("SChD")}, nullptr, 0, true, false, true, 0},
    // The kind without absolute positions; DIR02 keeps them and takes no part.
    {"DIR", {Sig("CDDIR "), None}, nullptr, 0, true, false, true, 0},
    {"HA", {Sig("HA"), None}, nullptr, 0, true, false, false, 0},
    {"HAP", {Sig("\x91" "3HF"), None}, nullptr, 0, true, false, true, 0},
    {"HPK", {None, None}, "its directory is found from a trailer at the end of the file", 0, true,
     false, false, 0},
    {"HYP", {Sig("\x1AHP%"), Sig("\x1AST%")}, nullptr, 0, true, false, true, 0},
    {"INS", {None, None}, "reads its entry count at an absolute position (78)", 0, true, false,
     false, 0},
    {"IS3", {Sig("\x13\x5D\x65\x8C"), None}, nullptr, 0, true, false, false, 0},
    // Detect wants one of the twelve methods.
    {"LHA", {Sig("-l??-", 2, SignatureKind::Strong), None}, nullptr, 0, true, false, false, 0},
    {"LIM", {Sig("LM\x1A\x08\x00"sv), None}, nullptr, 0, true, false, false, 0},
    {"QRK", {Sig("7\x04\x10\x00"sv), None}, nullptr, 0, true, false, true, 0},
    {"RAR", {Sig("RE~^"), Sig("Rar!\x1A\x07\x00"sv)}, nullptr, 0, true, true, true, 0},
    {"SQZ", {Sig("HLSQZ"), None}, nullptr, 0, true, false, false, 0},
    {"SWG", {None, None}, "recognised by the file name alone", 0, true, false, true, 0},
    {"UC2", {Sig("UC2\x1A"), None}, nullptr, 0, true, false, false, 0},
    {"UFA", {Sig("UFA"), None}, nullptr, 0, true, false, true, 0},
    // PK00: the marker some writers put before the first header.
    {"ZIP", {Sig("PK00"), Sig("PK\x03\x04")}, nullptr, 0, true, true, false, 0},
    {"ZOO", {None, None}, "its header points to entries by absolute file positions", 0, true,
     false, false, 0},
    {"ZXZ", {Sig("ZIP", 8), None}, nullptr, 0, false, false, true, 0},
};
const size_t kFormatFactCount = sizeof kFormatFacts / sizeof kFormatFacts[0];

const FormatFacts* FactsFor(std::string_view tag) {
  for (const FormatFacts& f : kFormatFacts)
    if (tag == f.Tag) return &f;
  return nullptr;
}

}  // namespace bfhost
