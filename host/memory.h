// The host's memory manager: counts live blocks so tests can assert that a
// listing leaves nothing behind once Close ran and every Name was freed.
#pragma once
#include <cstdint>

#include "frame/records.h"

namespace bfhost {

const tMemoryManager& CountingMemoryManager();

// Releases a block the module handed over (a Name).
void ReleaseBlock(void* block);

// Called (on the failing thread) when a block for the module cannot be
// had, before the module hears of it: the module ends the process on a
// failed allocation with status 203, so a program that ends its runs in
// its own way does it here. nullptr (the start): the module's way.
using AllocationFailure = void (*)();
void OnAllocationFailure(AllocationFailure handler);

int64_t LiveBlocks();        // all threads
int64_t ThreadLiveBlocks();  // allocations minus releases on this thread

}  // namespace bfhost
