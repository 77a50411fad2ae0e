// The module linked into a native program (basefmt, the tests, Python).
#include "host/module.h"

BF_EXPORT void BF_CALL tAPISetMemoryManager(const tMemoryManager*);
BF_EXPORT i32 BF_CALL tAPISetStartupInfo(const tStartupInfo*);
BF_EXPORT const char* BF_CALL tAPIGetFMTVersion();
BF_EXPORT const char* BF_CALL tAPIGetSign();

namespace bfhost {

const Module& Module::Linked() {
  static const Module linked(
      ModuleApi{tAPISetMemoryManager, tAPISetStartupInfo, tAPIGetFMTVersion, tAPIGetSign});
  return linked;
}

}  // namespace bfhost
