// libFuzzer target for the container walk over an image in memory: tar,
// cpio, ISO 9660, 7z, ZIP, single compressed files and FAT images, members
// inside members. With the limits small, every member handed on stays
// within them, the depth is kept, and the walk ends. The members walked on
// three threads are told exactly as one thread tells them (one input in
// eight), at the limits given and with the unpacked limit halfway through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/container.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ERROR: container walk: %s\n", what);
  std::abort();
}

// What the first walk also checks, as it is told.
struct Checks {
  std::function<void()> Opened;
  std::function<void(const bfhost::MemberPath&, const bfhost::FileData*)> Member;
  std::function<void(const bfhost::MemberPath&)> Problem;
};

// What a walk told, in order: each member (its way, size and kind) and
// each problem, then the report's counts.
std::vector<std::string> Told(const std::shared_ptr<const bfhost::FileData>& file,
                              const bfhost::IntoLimits& limits, unsigned workers,
                              bfhost::IntoReport* report = nullptr, const Checks* checks = nullptr) {
  std::vector<std::string> told;
  const auto member = [](const bfhost::MemberPath& path, const bfhost::FileData& d,
                         bfhost::ContainerKind kind) {
    std::string t = "member";
    for (const std::string& p : path) t += " > " + p;
    return t + " " + std::to_string(d.size()) + " " + std::to_string(int(kind));
  };
  bfhost::IntoCallbacks cb;
  if (checks) cb.Opened = [&](bfhost::ContainerKind) { checks->Opened(); };
  cb.Member = [&](const bfhost::MemberPath& path, const std::shared_ptr<const bfhost::FileData>& d,
                  bfhost::ContainerKind kind) {
    if (checks) checks->Member(path, d.get());
    if (d) told.push_back(member(path, *d, kind));
  };
  cb.Problem = [&](const bfhost::MemberPath& path, bfhost::IntoProblem what, const std::string& m) {
    if (checks) checks->Problem(path);
    std::string t = "problem " + std::to_string(int(what));
    for (const std::string& p : path) t += " > " + p;
    told.push_back(t + ": " + m);
  };
  if (workers > 1) {
    cb.Workers = workers;
    cb.Prepare = [&](const bfhost::MemberPath& path,
                     const std::shared_ptr<const bfhost::FileData>& d, bfhost::ContainerKind kind) {
      return std::shared_ptr<void>(std::make_shared<std::string>(member(path, *d, kind)));
    };
    cb.Commit = [&](std::shared_ptr<void> p) { told.push_back(*static_cast<std::string*>(p.get())); };
  }
  try {
    const bfhost::IntoReport r = bfhost::WalkInto(file, "fuzz.bin", limits, cb);
    told.push_back("report " + std::to_string(r.Container) + " " + std::to_string(r.Containers) +
                   " " + std::to_string(r.Members) + " " + std::to_string(r.Unpacked));
    if (report) *report = r;
  } catch (const bfhost::OpenError&) {
    told.push_back("open error");
  }
  return told;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bfhost::IntoLimits limits;
  limits.MaxMember = 1 << 20;
  limits.MaxTotal = 4 << 20;
  limits.Depth = 3;
  const auto file = bfhost::FileData::FromBytes(std::vector<u8>(data, data + size));
  // One thread, every member and problem checked against the limits.
  uint64_t members = 0, bytes = 0;
  bool opened = false;
  Checks checks;
  checks.Opened = [&] {
    if (opened) Fail("opened twice");
    opened = true;
  };
  checks.Member = [&](const bfhost::MemberPath& path, const bfhost::FileData* d) {
    if (!opened) Fail("a member before the file was opened");
    if (path.empty() || path.size() > limits.Depth) Fail("a member deeper than the limit");
    if (!d || d->size() > limits.MaxMember) Fail("a member over MaxMember");
    ++members;
    bytes += d->size();
    if (bytes > limits.MaxTotal + limits.MaxMember) Fail("more unpacked than MaxTotal");
  };
  checks.Problem = [&](const bfhost::MemberPath& path) {
    if (path.size() > limits.Depth) Fail("a problem deeper than the limit");
  };
  bfhost::IntoReport r;
  const std::vector<std::string> one = Told(file, limits, 1, &r, &checks);
  if (r.Members != members) Fail("the report counts other members than were handed on");
  if (!r.Container && members) Fail("members of no container");
  // Three threads tell what one told; with the unpacked limit halfway too,
  // where members after the first may be walked again. (The first member is
  // always walked on the walking thread: fewer than two hand nothing on.)
  // Each walk costs the sanitizers dear, so one input in eight, by its
  // length, is walked again.
  if (r.Members < 2 || size % 8 != 0) return 0;
  if (Told(file, limits, 3) != one) Fail("three threads told other than one thread");
  if (r.Unpacked > 1) {
    limits.MaxTotal = r.Unpacked / 2;
    if (Told(file, limits, 1) != Told(file, limits, 3))
      Fail("three threads told other than one thread, the unpacked limit halfway");
  }
  return 0;
}
