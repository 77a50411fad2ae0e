// The module's binding to the host: the services copy, the memory manager,
// and thin wrappers in the host's argument order that readers call.
#pragma once
#include "frame/records.h"

namespace bf {

extern tStartupInfo gServices;  // copied once by tAPISetStartupInfo

inline char GetPathDelimiter() { return gServices.GetPathDelimiter(); }
inline void ReadBlock(u32 count, void* buffer, u32 h) { gServices.ReadBlock(count, buffer, h); }
inline i32 IoStatus(u32 h) { return gServices.IoStatus(h); }
inline u32 GetFileSize(u32 h) { return gServices.GetFileSize(h); }
inline u32 GetFilePos(u32 h) { return gServices.GetFilePos(h); }
inline void SeekTo(u32 position, u32 h) { gServices.SeekTo(position, h); }
inline i32 AtEof(u32 h) { return gServices.AtEof(h); }
inline i32 FindBytes(u32 start, const void* pattern4, u32 h) {
  return gServices.FindBytes(start, pattern4, h);
}

// Through the host's memory manager (or the default allocator before it is
// set). A request for 0 bytes gives nil; a failure ends the process.
void* MemAlloc(u32 size);
void MemFree(void* block);

}  // namespace bf
