// The only platform-dependent part of the module: the default heap, in
// force until the host installs its memory manager, and the process exit
// after a failed allocation or release.
#pragma once
#include "frame/types.h"

namespace bf::rt {
void* BF_CALL DefaultAlloc(u32 size);
i32 BF_CALL DefaultFree(void* block);
void* BF_CALL DefaultRealloc(void* block, u32 size);
[[noreturn]] void FatalExit(i32 code, const char* message);
}  // namespace bf::rt
