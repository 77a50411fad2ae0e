// libFuzzer target for the container walk over an image in memory: tar,
// cpio, ISO 9660, 7z, ZIP, single compressed files and FAT images, members
// inside members. With the limits small, every member handed on stays
// within them, the depth is kept, and the walk ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/container.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ERROR: container walk: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bfhost::IntoLimits limits;
  limits.MaxMember = 1 << 20;
  limits.MaxTotal = 4 << 20;
  limits.Depth = 3;
  const auto file = bfhost::FileData::FromBytes(std::vector<u8>(data, data + size));
  uint64_t members = 0, bytes = 0;
  bool opened = false;
  bfhost::IntoCallbacks cb;
  cb.Opened = [&](bfhost::ContainerKind) {
    if (opened) Fail("opened twice");
    opened = true;
  };
  cb.Member = [&](const bfhost::MemberPath& path, const std::shared_ptr<const bfhost::FileData>& d,
                  bfhost::ContainerKind) {
    if (!opened) Fail("a member before the file was opened");
    if (path.empty() || path.size() > limits.Depth) Fail("a member deeper than the limit");
    if (!d || d->size() > limits.MaxMember) Fail("a member over MaxMember");
    ++members;
    bytes += d->size();
    if (bytes > limits.MaxTotal + limits.MaxMember) Fail("more unpacked than MaxTotal");
  };
  cb.Problem = [&](const bfhost::MemberPath& path, bfhost::IntoProblem, const std::string&) {
    if (path.size() > limits.Depth) Fail("a problem deeper than the limit");
  };
  try {
    const bfhost::IntoReport r = bfhost::WalkInto(file, "fuzz.bin", limits, cb);
    if (r.Members != members) Fail("the report counts other members than were handed on");
    if (!r.Container && members) Fail("members of no container");
  } catch (const bfhost::OpenError&) {
  }
  return 0;
}
