// The records exchanged with the host, declared once. On 32-bit x86 the
// layout is the host's, byte for byte (pinned by the asserts below); on
// 64-bit Linux the same records hold native pointers.
#pragma once
#include "frame/types.h"

struct tArcItem;
struct tFormatInfo;

// Reader entry points.
using DetectFn = i32(BF_CALL*)(void** state, const char* fileName, i32 offset, u32 handle);
using GetItemFn = i32(BF_CALL*)(void* state, tArcItem* item, u32 handle);
using CloseFn = i32(BF_CALL*)(void** state);

// Host services.
using GetPathDelimiterFn = char(BF_CALL*)();
using ReadBlockFn = void(BF_CALL*)(u32 count, void* buffer, u32 handle);
using ReadLineFn = void(BF_CALL*)(u8* shortString256, u32 handle);
using IoStatusFn = i32(BF_CALL*)(u32 handle);
using GetFileSizeFn = u32(BF_CALL*)(u32 handle);
using GetFilePosFn = u32(BF_CALL*)(u32 handle);
using SeekToFn = void(BF_CALL*)(u32 position, u32 handle);
using AtEofFn = i32(BF_CALL*)(u32 handle);
using FindBytesFn = i32(BF_CALL*)(u32 start, const void* pattern4, u32 handle);
using RegisterFormatFn = i32(BF_CALL*)(i32 kind, CloseFn close, GetItemFn getItem,
                                       DetectFn detect, tFormatInfo* info);

using MemAllocFn = void*(BF_CALL*)(u32 size);
using MemFreeFn = i32(BF_CALL*)(void* block);
using MemReallocFn = void*(BF_CALL*)(void* block, u32 size);

// Result codes of GetItem.
constexpr i32 ItemOk = 0;
constexpr i32 NoMoreItems = 1;
constexpr i32 BadArchive = 2;
constexpr i32 RegisterKind = 2;

// The host's layout is packed; on 64-bit Linux, where no host reads the
// bytes, the records keep natural alignment so every pointer is aligned.
#if __SIZEOF_POINTER__ == 4
#pragma pack(push, 1)
#endif

// 352 bytes: a 16-bit field, then 4-byte slots from offset 2. The module
// calls only the named slots; the others belong to the host.
struct tStartupInfo {
  u16 StructSize;                      // 0
  GetPathDelimiterFn GetPathDelimiter; // 2
  void* Slot6;
  ReadBlockFn ReadBlock;               // 10
  void* Slot14;
  ReadLineFn ReadLine;                 // 18
  void* Slot22;
  void* Slot26;
  void* Slot30;
  void* Slot34;
  IoStatusFn IoStatus;                 // 38
  GetFileSizeFn GetFileSize;           // 42
  GetFilePosFn GetFilePos;             // 46
  void* Slot50;
  SeekToFn SeekTo;                     // 54
  AtEofFn AtEof;                       // 58
  FindBytesFn FindBytes;               // 62
  RegisterFormatFn RegisterFormat;     // 66
  void* Rest[70];                      // 70 .. 350
  u8 Tail[2];                          // 350 .. 352
};

struct tMemoryManager {
  MemAllocFn MemAlloc;
  MemFreeFn MemFree;
  MemReallocFn MemRealloc;  // never called
};

// 117 packed bytes on the host: 28 text pointers, ModeByte, Flags. Every
// text field a format does not use points to an empty text.
struct tFormatInfo {
  const char* ModuleName = nullptr;  // set at registration
  const char* Tag = "";
  const char* Description = "";
  const char* Packer = "";
  const char* Unpacker = "";
  const char* ExtractCmd = "";
  const char* ExtractPathsCmd = "";
  const char* AddCmd = "";
  const char* MoveCmd = "";
  const char* DeleteCmd = "";
  const char* PasswordSwitch = "";
  const char* TestCmd = "";
  const char* RecurseSwitch = "";
  const char* PathsSwitch = "";
  const char* NoPromptSwitch = "";
  const char* RecoverySwitch = "";
  const char* SfxSwitch = "";
  const char* SolidSwitch = "";
  const char* ListCmd = "";
  const char* ExtraSwitch = "";
  const char* Level0Switch = "";
  const char* Level1Switch = "";
  const char* Level2Switch = "";
  const char* Level3Switch = "";
  const char* Level4Switch = "";
  const char* Level5Switch = "";
  const char* ListFileChar = "";
  const char* OptionChar = "";
  u8 ModeByte = 0;
  u32 Flags = 0;
};

#if __SIZEOF_POINTER__ == 4
#pragma pack(pop)
#endif

// Filled by GetItem; the host owns it and the Name it receives.
struct tArcItem {
  char* Name;
  u32 Reserved;
  u32 UnpackedSize;
  u32 PackedSize;
  u32 DateTime;  // DOS time low 16 bits, DOS date high 16 bits
  u8 Attr;
};

#if defined(__i386__)
#define BF_AT(T, f, o) static_assert(__builtin_offsetof(T, f) == o, #T "." #f)
static_assert(sizeof(tStartupInfo) == 352);
BF_AT(tStartupInfo, GetPathDelimiter, 2);
BF_AT(tStartupInfo, ReadBlock, 10);
BF_AT(tStartupInfo, ReadLine, 18);
BF_AT(tStartupInfo, IoStatus, 38);
BF_AT(tStartupInfo, GetFileSize, 42);
BF_AT(tStartupInfo, GetFilePos, 46);
BF_AT(tStartupInfo, SeekTo, 54);
BF_AT(tStartupInfo, AtEof, 58);
BF_AT(tStartupInfo, FindBytes, 62);
BF_AT(tStartupInfo, RegisterFormat, 66);
static_assert(sizeof(tMemoryManager) == 12);
static_assert(sizeof(tFormatInfo) == 117);
BF_AT(tFormatInfo, Tag, 4);
BF_AT(tFormatInfo, ListCmd, 72);
BF_AT(tFormatInfo, ListFileChar, 104);
BF_AT(tFormatInfo, OptionChar, 108);
BF_AT(tFormatInfo, ModeByte, 112);
BF_AT(tFormatInfo, Flags, 113);
BF_AT(tArcItem, Name, 0);
BF_AT(tArcItem, Reserved, 4);
BF_AT(tArcItem, UnpackedSize, 8);
BF_AT(tArcItem, PackedSize, 12);
BF_AT(tArcItem, DateTime, 16);
BF_AT(tArcItem, Attr, 20);
#undef BF_AT
#endif
