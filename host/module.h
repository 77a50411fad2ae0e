// The module as the host sees it: its four exported entry points, set up in
// the documented order, and the formats it registered.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "frame/records.h"

namespace bfhost {

struct ModuleApi {
  void(BF_CALL* SetMemoryManager)(const tMemoryManager*);
  i32(BF_CALL* SetStartupInfo)(const tStartupInfo*);
  const char*(BF_CALL* GetFMTVersion)();
  const char*(BF_CALL* GetSign)();
};

struct Format {
  int Index;          // registration order, from 0
  std::string Tag;
  const tFormatInfo* Info;
  i32 Kind;
  DetectFn Detect;
  GetItemFn GetItem;
  CloseFn Close;
  bool ReadsListing() const { return Info->Flags & 0x10; }  // items from a listing text
};

class Module {
 public:
  // Installs the memory manager, hands over the services and collects the
  // registered formats. One module per process: the services copy is the
  // module's.
  explicit Module(const ModuleApi& api);
  // The same, handing the module `relay(filled)` instead of the filled
  // record (the Windows test host lays the record out by byte offsets).
  Module(const ModuleApi& api,
         const std::function<const tStartupInfo*(const tStartupInfo&)>& relay);

  // The module linked into this program, set up on first use.
  static const Module& Linked();

  const std::vector<Format>& formats() const { return formats_; }
  const Format* find(const std::string& tag) const;  // case-insensitive
  const char* version() const { return api_.GetFMTVersion(); }
  const char* sign() const { return api_.GetSign(); }
  i32 startupResult() const { return startupResult_; }

  // Calls tAPISetStartupInfo again with `table`. The module keeps calling
  // the host through the services copy of the first call, so what it
  // registers arrives here; `answer(i)` is the result of the i-th
  // RegisterFormat call.
  struct Reregistration {
    i32 result = 0;
    std::vector<const tFormatInfo*> infos;
  };
  Reregistration RegisterAgain(const tStartupInfo& table,
                               const std::function<i32(size_t)>& answer) const;

 private:
  ModuleApi api_;
  std::vector<Format> formats_;
  i32 startupResult_ = 0;
};

}  // namespace bfhost
