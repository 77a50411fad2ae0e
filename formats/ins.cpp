// INS: installSHIELD archiver. Signature 2A AB 79 D8 at the offset; the entry
// count sits at file position 78 and the catalogue starts at 82, whatever
// the offset. Entries follow one another with no data between them:
//  0 unused u32 | 4 packed u32 | 8 unpacked u32 | 12 unused[8] | 20 name length L u16
//  | 22 name | 22+L trailing block length S u16 | 24+L trailing block
#include "frame/format.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "INS",
                              .Description = "installSHIELD archiver",
                              .ListFileChar = " ",
                              .OptionChar = "1",
                              .ModeByte = 1};

constexpr u8 kSignature[4] = {0x2A, 0xAB, 0x79, 0xD8};
constexpr u32 kCountAt = 78;
constexpr u32 kFixed = 22;  // up to and with the name length

struct State {
  i32 ItemsLeft;
};

i32 BF_CALL Detect(void** state, const char*, i32 offset, u32 h) {
  SeekTo(u32(offset), h);
  Fields<4> sig;
  sig.Read(0, 4, h);  // a short read leaves zeros, which do not match
  for (u32 i = 0; i < 4; ++i)
    if (sig.U8(i) != kSignature[i]) return 0;
  SeekTo(kCountAt, h);
  Fields<4> count;
  count.Read(0, 4, h);  // a failed read shows on the first GetItem
  State* s = static_cast<State*>(MemAlloc(sizeof(State)));
  s->ItemsLeft = i32(count.U32(0));
  *state = s;
  return 1;  // the file is at the first entry
}

i32 Fail(tArcItem* item) {
  // The name text is ours until the item is handed out.
  MemFree(item->Name);
  item->Name = nullptr;
  return BadArchive;
}

i32 BF_CALL GetItem(void* state, tArcItem* item, u32 h) {
  State* s = static_cast<State*>(state);
  // The status first: a count read that failed in Detect (a file cut
  // before position 82) leaves a count of 0 that would pass for an empty
  // catalogue. After an item the last seek succeeded, so the order changes
  // nothing else.
  if (IoStatus(h) != 0) return BadArchive;
  if (s->ItemsLeft <= 0) return NoMoreItems;
  const u32 here = GetFilePos(h);
  Fields<kFixed> f;
  if (!f.Read(0, kFixed, h)) return BadArchive;
  const u32 n = f.U16(20);
  char* name = static_cast<char*>(MemAlloc(n + 1));
  item->Name = name;
  if (n) {
    ReadBlock(n, name, h);
    if (IoStatus(h) != 0) return Fail(item);
  }
  name[n] = 0;
  Fields<2> trailing;
  if (!trailing.Read(0, 2, h)) return Fail(item);
  const u64 next = u64(GetFilePos(h)) + trailing.U16(0);
  if (!NextHeaderOk(here, next)) return Fail(item);
  SeekTo(u32(next), h);
  if (IoStatus(h) != 0) return Fail(item);
  item->Attr = 0;
  item->UnpackedSize = f.U32(8);
  item->PackedSize = f.U32(4);
  item->DateTime = 0;
  --s->ItemsLeft;
  return ItemOk;
}

i32 BF_CALL Close(void** state) {
  MemFree(*state);  // the slot keeps its value
  return 0;
}

}  // namespace

BF_FORMAT(Ins, kRow, Detect, GetItem, Close);

}  // namespace bf
