// The memory manager: the default allocator until the host installs its own.
#include "frame/runtime.h"
#include "frame/services.h"

namespace bf {

constinit tMemoryManager gMemory = {rt::DefaultAlloc, rt::DefaultFree, rt::DefaultRealloc};

void* MemAlloc(u32 size) {
  if (size == 0) return nullptr;
  void* block = gMemory.MemAlloc(size);
  if (!block) rt::FatalExit(203, "base.fmt: memory allocation failed\n");
  return block;
}

void MemFree(void* block) {
  if (!block) return;
  if (gMemory.MemFree(block) != 0) rt::FatalExit(204, "base.fmt: memory release failed\n");
}

}  // namespace bf
