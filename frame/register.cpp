// The exported entry points and the registration of every format in the
// host's fixed order.
#include "frame/format.h"
#include "frame/runtime.h"

namespace bf {

extern tMemoryManager gMemory;
constinit tStartupInfo gServices = {};
constinit bool gServicesCopied = false;

extern FormatEntry kFormatAce, kFormatAin, kFormatArc, kFormatArj, kFormatBs2, kFormatBsa,
    kFormatCab, kFormatChz, kFormatDir, kFormatHa, kFormatHap, kFormatHpk, kFormatHyp,
    kFormatIns, kFormatIs3, kFormatLha, kFormatLim, kFormatQrk, kFormatRar, kFormatSqz,
    kFormatSwg, kFormatUc2, kFormatUfa, kFormatZip, kFormatZoo, kFormatZxz;

namespace {

constexpr char kModuleName[] = "base.fmt";
constexpr char kVersion[] = "0.6.1";
constexpr char kSign[] = "Quendel fmt by Ovrin";

struct Registered {
  FormatEntry* Entry;
  u32 Flags;  // stored at registration; 0 keeps the row's 0
};

// The two formats flagged 0x10 read their items from listing texts.
constinit const Registered kOrder[] = {
    {&kFormatAce, 0},     {&kFormatAin, 0x10},  {&kFormatArc, 0},      {&kFormatArj, 0},
    {&kFormatBs2, 0},     {&kFormatBsa, 0},     {&kFormatCab, 0},      {&kFormatChz, 0},
    {&kFormatDir, 0x100 | 0x104},               {&kFormatHa, 0},       {&kFormatHap, 0},
    {&kFormatHpk, 0},     {&kFormatHyp, 0},     {&kFormatIns, 0x102},  {&kFormatIs3, 0},
    {&kFormatLha, 0},     {&kFormatLim, 0},     {&kFormatQrk, 0},      {&kFormatRar, 0},
    {&kFormatSqz, 0},     {&kFormatSwg, 0x102}, {&kFormatUc2, 0x10},   {&kFormatUfa, 0},
    {&kFormatZip, 0},     {&kFormatZoo, 0},     {&kFormatZxz, 0},
};
static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == 26);

void SetModuleName(const Registered& r) {
  r.Entry->Info->ModuleName = kModuleName;
  if (r.Flags) r.Entry->Info->Flags = r.Flags;
}

}  // namespace
}  // namespace bf

BF_EXPORT void BF_CALL tAPISetMemoryManager(const tMemoryManager* mm) {
  bf::gMemory.MemAlloc = mm->MemAlloc;
  bf::gMemory.MemFree = mm->MemFree;
  bf::gMemory.MemRealloc = mm->MemRealloc;
}

BF_EXPORT i32 BF_CALL tAPISetStartupInfo(const tStartupInfo* info) {
  i32 result = 0;
  // The first table stays in force for the life of the library.
  if (!bf::gServicesCopied) bf::CopyMem(&bf::gServices, info, sizeof(tStartupInfo));
  for (const bf::Registered& r : bf::kOrder) {
    bf::SetModuleName(r);
    const bf::FormatEntry& e = *r.Entry;
    if (bf::gServices.RegisterFormat(RegisterKind, e.Close, e.GetItem, e.Detect, e.Info) == 1)
      result = 1;
  }
  bf::gServicesCopied = true;
  return result;
}

BF_EXPORT const char* BF_CALL tAPIGetFMTVersion() { return bf::kVersion; }
BF_EXPORT const char* BF_CALL tAPIGetSign() { return bf::kSign; }
