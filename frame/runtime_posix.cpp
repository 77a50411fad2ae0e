// Run-time layer for the native Linux build: the C library's heap and exit.
#include <stdlib.h>
#include <unistd.h>

#include "frame/runtime.h"

namespace bf::rt {

void* BF_CALL DefaultAlloc(u32 size) { return malloc(size); }
i32 BF_CALL DefaultFree(void* block) {
  free(block);
  return 0;
}
void* BF_CALL DefaultRealloc(void* block, u32 size) { return realloc(block, size); }

void FatalExit(i32 code, const char* message) {
  u32 n = 0;
  while (message[n]) ++n;
  ssize_t ignored = write(2, message, n);
  (void)ignored;
  _exit(code);
}

}  // namespace bf::rt
