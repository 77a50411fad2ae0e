/*
 * Hands a module its memory manager and services, and collects the formats it registers while
 * SetStartupInfo runs. The register callback takes no context argument, so a thread-local pointer
 * leads it to a Registrar on the caller's stack for that call. First setup fills formats_;
 * RegisterAgain uses the same callback but only records the infos.
 */
#include "host/module.h"

#include <algorithm>
#include <cctype>

#include "host/files.h"
#include "host/memory.h"

namespace bfhost {
namespace {

// Who receives RegisterFormat calls, only while SetStartupInfo runs.
struct Registrar {
  std::vector<Format>* formats = nullptr;
  Module::Reregistration* again = nullptr;
  const std::function<i32(size_t)>* answer = nullptr;
};
thread_local Registrar* tRegistrar = nullptr;

i32 BF_CALL Register(i32 kind, CloseFn close, GetItemFn getItem, DetectFn detect,
                     tFormatInfo* info) {
  Registrar* r = tRegistrar;
  // Outside such a call, or on another thread, there is no registrar and the answer is 0.
  if (!r) return 0;
  if (r->again) {
    r->again->infos.push_back(info);
    // The info is already pushed, so the first call asks answer(0).
    return (*r->answer)(r->again->infos.size() - 1);
  }
  r->formats->push_back(Format{int(r->formats->size()), info->Tag ? info->Tag : "", info, kind,
                               detect, getItem, close});
  return 1;
}

}  // namespace

Module::Module(const ModuleApi& api) : Module(api, {}) {}

Module::Module(const ModuleApi& api,
               const std::function<const tStartupInfo*(const tStartupInfo&)>& relay)
    : api_(api) {
  api_.SetMemoryManager(&CountingMemoryManager());
  tStartupInfo info;
  FillServices(info, Register);
  Registrar r;
  r.formats = &formats_;
  tRegistrar = &r;
  startupResult_ = api_.SetStartupInfo(relay ? relay(info) : &info);
  tRegistrar = nullptr;
}

Module::Reregistration Module::RegisterAgain(const tStartupInfo& table,
                                             const std::function<i32(size_t)>& answer) const {
  Reregistration out;
  Registrar r;
  r.again = &out;
  r.answer = &answer;
  tRegistrar = &r;
  out.result = api_.SetStartupInfo(&table);
  tRegistrar = nullptr;
  return out;
}

const Format* Module::find(const std::string& tag) const {
  const auto same = [&](const Format& f) {
    // Both ranges are bounded, so "ZI" does not match "ZIP"; u8 keeps toupper's argument from
    // being negative.
    return std::equal(f.Tag.begin(), f.Tag.end(), tag.begin(), tag.end(),
                      [](char a, char b) { return std::toupper(u8(a)) == std::toupper(u8(b)); });
  };
  const auto it = std::find_if(formats_.begin(), formats_.end(), same);
  // The pointer leads into formats_ and must not outlive this Module.
  return it == formats_.end() ? nullptr : &*it;
}

}  // namespace bfhost
