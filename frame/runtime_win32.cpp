// Run-time layer for the 32-bit Windows DLL: the process heap, process exit
// and the standard error handle, straight from KERNEL32. No C run-time is
// linked, so the few routines the compiler may call on its own (zeroing and
// copying buffers) are here too.
#include "frame/runtime.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, u32 flags, uptr bytes);
__declspec(dllimport) void* __stdcall HeapReAlloc(void* heap, u32 flags, void* block, uptr bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, u32 flags, void* block);
__declspec(dllimport) void* __stdcall GetStdHandle(u32 which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, u32 bytes,
                                              u32* written, void* overlapped);
__declspec(dllimport) __attribute__((noreturn)) void __stdcall ExitProcess(u32 code);
}

namespace bf::rt {

void* BF_CALL DefaultAlloc(u32 size) { return HeapAlloc(GetProcessHeap(), 0, size); }
i32 BF_CALL DefaultFree(void* block) { return HeapFree(GetProcessHeap(), 0, block) ? 0 : 1; }
void* BF_CALL DefaultRealloc(void* block, u32 size) {
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void FatalExit(i32 code, const char* message) {
  u32 n = 0, written = 0;
  while (message[n]) ++n;
  constexpr u32 kStdError = u32(-12);
  WriteFile(GetStdHandle(kStdError), message, n, &written, nullptr);
  ExitProcess(u32(code));
}

}  // namespace bf::rt

// The library's entry point: nothing to set up (all module data is constant-
// initialised), so every attach and detach succeeds.
extern "C" int __stdcall DllEntry(void*, u32, void*) { return 1; }

extern "C" {
void* memset(void* p, int v, uptr n) {
  volatile u8* b = static_cast<u8*>(p);
  for (uptr i = 0; i < n; ++i) b[i] = u8(v);
  return p;
}
void* memcpy(void* to, const void* from, uptr n) {
  volatile u8* d = static_cast<u8*>(to);
  const u8* s = static_cast<const u8*>(from);
  for (uptr i = 0; i < n; ++i) d[i] = s[i];
  return to;
}
void* memmove(void* to, const void* from, uptr n) {
  volatile u8* d = static_cast<u8*>(to);
  const u8* s = static_cast<const u8*>(from);
  if (d < s) {
    for (uptr i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (uptr i = n; i-- > 0;) d[i] = s[i];
  }
  return to;
}
int memcmp(const void* a, const void* b, uptr n) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  for (uptr i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
}
