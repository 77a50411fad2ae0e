// Fixed-width integers and the calling convention shared by the module and
// its host. Freestanding: no library header is needed.
#pragma once

using u8 = unsigned char;
using u16 = unsigned short;
using u32 = unsigned int;
using i32 = int;
using u64 = unsigned long long;
using i64 = long long;
using uptr = __UINTPTR_TYPE__;

static_assert(sizeof(u16) == 2 && sizeof(u32) == 4 && sizeof(u64) == 8);

// Every call between host and module uses this convention: stdcall on
// 32-bit x86 (the usual one of 32-bit Windows library interfaces), the
// platform default elsewhere.
#if defined(__i386__)
#define BF_CALL __attribute__((stdcall))
#else
#define BF_CALL
#endif

#if defined(_WIN32)
#define BF_EXPORT extern "C"  // exported by frame/base.def under these names
#else
#define BF_EXPORT extern "C" __attribute__((visibility("default")))
#endif
