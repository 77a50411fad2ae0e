// The host's memory manager: counts live blocks so tests can assert that a
// listing leaves nothing behind once Close ran and every Name was freed.
#pragma once
#include <cstdint>

#include "frame/records.h"

namespace bfhost {

const tMemoryManager& CountingMemoryManager();

// Releases a block the module handed over (a Name).
void ReleaseBlock(void* block);

int64_t LiveBlocks();        // all threads
int64_t ThreadLiveBlocks();  // allocations minus releases on this thread

}  // namespace bfhost
