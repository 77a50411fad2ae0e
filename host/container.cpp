#include "host/container.h"

#include <rapidjson/document.h>

#include "host/json.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/fat.h"
#include "host/libraries.h"
#include "host/text.h"

namespace bfhost {
namespace {

const ArchiveLibrary& La() { return Libarchive(); }

constexpr size_t kChunk = 1 << 20;  // members are read in pieces of this size

// libarchive reads the source through these: a file by pread in blocks of
// 64 KiB, memory in place.
struct SourceReader {
  const ByteSource& src;
  const MemorySource* mem;
  uint64_t pos = 0;
  std::vector<uint8_t> block;

  static la_ssize_t Read(archive*, void* self, const void** buf) {
    auto& r = *static_cast<SourceReader*>(self);
    const uint64_t size = r.src.Size();
    if (r.pos >= size) return 0;
    const size_t n = size_t(std::min<uint64_t>(size - r.pos, r.mem ? kChunk : 1 << 16));
    if (r.mem) {
      *buf = r.mem->data() + r.pos;
    } else {
      r.block.resize(n);
      if (!r.src.ReadAt(r.pos, r.block.data(), n)) return -1;
      *buf = r.block.data();
    }
    r.pos += n;
    return la_ssize_t(n);
  }
  static la_int64_t Skip(archive*, void* self, la_int64_t request) {
    auto& r = *static_cast<SourceReader*>(self);
    const uint64_t size = r.src.Size();
    const uint64_t n = std::min<uint64_t>(uint64_t(std::max<la_int64_t>(request, 0)),
                                          size > r.pos ? size - r.pos : 0);
    r.pos += n;
    return la_int64_t(n);
  }
  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& r = *static_cast<SourceReader*>(self);
    const la_int64_t base = whence == SEEK_SET ? 0
                            : whence == SEEK_CUR ? la_int64_t(r.pos)
                                                 : la_int64_t(r.src.Size());
    const la_int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    r.pos = uint64_t(to);
    return to;
  }
};

// The filters libarchive decompresses in-process (never by running an
// outside program).
constexpr int kFilters[] = {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                            ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD, ARCHIVE_FILTER_COMPRESS};

bool FilterBuiltIn(int code) {
  archive* probe = La().archive_read_new();
  const int r = La().archive_read_support_filter_by_code(probe, code);
  La().archive_read_free(probe);
  return r == ARCHIVE_OK;
}

// The formats that are containers, the filters chosen by their bytes.
archive* NewReader() {
  archive* a = La().archive_read_new();
  // tar first: registered behind ISO 9660, its reader takes a cut header
  // for the end of the archive.
  La().archive_read_support_format_tar(a);
  La().archive_read_support_format_cpio(a);
  La().archive_read_support_format_7zip(a);
  La().archive_read_support_format_zip(a);
  La().archive_read_support_format_rar(a);
  La().archive_read_support_format_rar5(a);
  La().archive_read_support_format_cab(a);
  La().archive_read_support_format_lha(a);
  La().archive_read_support_format_iso9660(a);
  La().archive_read_support_format_raw(a);  // single compressed files
  for (int code : kFilters)
    if (FilterBuiltIn(code)) La().archive_read_support_filter_by_code(a, code);
  return a;
}

// Only the given filters, outermost first, and the bytes they give as one
// member: a compressed file read layer by layer.
archive* NewLayerReader(const std::vector<int>& filters) {
  archive* a = La().archive_read_new();
  La().archive_read_support_format_raw(a);
  for (int code : filters) La().archive_read_append_filter(a, code);
  return a;
}

// The container's kind as messages name it.
std::string KindName(archive* a) {
  switch (La().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ISO9660: return "ISO 9660";
    case ARCHIVE_FORMAT_TAR: return "tar";
    case ARCHIVE_FORMAT_CPIO: return "cpio";
    case ARCHIVE_FORMAT_7ZIP: return "7z";
    case ARCHIVE_FORMAT_ZIP: return "ZIP";
    case ARCHIVE_FORMAT_RAR: return "RAR";
    case ARCHIVE_FORMAT_RAR_V5: return "RAR 5";
    case ARCHIVE_FORMAT_CAB: return "CAB";
    case ARCHIVE_FORMAT_LHA: return "LHArc";
    case ARCHIVE_FORMAT_RAW: return "compressed";
    default: return "unknown";
  }
}

std::string ErrorText(archive* a) {
  const char* s = La().archive_error_string(a);
  return s && *s ? s : "unreadable";
}

// The name a single compressed file's content goes by: the outer name
// without its compression suffix.
std::string Uncompressed(const std::string& outer) {
  const size_t slash = outer.find_last_of('/');
  std::string base = slash == std::string::npos ? outer : outer.substr(slash + 1);
  for (const char* ext : {".gz", ".bz2", ".xz", ".lzma", ".zst", ".Z", ".GZ", ".BZ2", ".XZ"}) {
    const size_t n = std::strlen(ext);
    if (base.size() > n && base.compare(base.size() - n, n, ext) == 0)
      return base.substr(0, base.size() - n);
  }
  const size_t dot = base.find_last_of('.');
  if (base.size() > 4 && dot != std::string::npos && dot > 0) {
    const std::string e = base.substr(dot);
    if (e == ".tgz" || e == ".TGZ") return base.substr(0, dot) + ".tar";
  }
  return "data";
}

// A container, opened: a FAT image or a libarchive reader standing on its
// first header.
struct Opened {
  std::vector<FatPart> fat;
  std::vector<SkippedPart> skippedParts;
  archive* la = nullptr;
  std::unique_ptr<SourceReader> reader;
  archive_entry* first = nullptr;  // null: no members
  int firstStatus = ARCHIVE_OK;
  bool raw = false;  // a single compressed file
  unsigned layers = 1;  // levels its members are below it: filters, then the format
  ContainerKind kind = ContainerKind::Image;
  ~Opened() {
    if (la) La().archive_read_free(la);
  }
};

// The filters libarchive stacked, outermost first.
std::vector<int> Filters(archive* a) {
  std::vector<int> out;
  for (int i = La().archive_filter_count(a) - 1; i >= 0; --i)
    if (La().archive_filter_code(a, i) != ARCHIVE_FILTER_NONE) out.push_back(La().archive_filter_code(a, i));
  return out;
}

bool StartReader(Opened& o, const ByteSource& src, const MemorySource* mem, archive* a) {
  if (o.la) La().archive_read_free(o.la);
  o.la = a;
  o.reader = std::make_unique<SourceReader>(SourceReader{src, mem, 0, {}});
  La().archive_read_set_callback_data(o.la, o.reader.get());
  La().archive_read_set_read_callback(o.la, SourceReader::Read);
  La().archive_read_set_skip_callback(o.la, SourceReader::Skip);
  La().archive_read_set_seek_callback(o.la, SourceReader::Seek);
  return La().archive_read_open1(o.la) == ARCHIVE_OK;
}

// `room`: the layers that may still be read below this one. A compressed
// file with more filters than that is read through the first `room` only,
// so the depth limit holds for filters as it does for containers.
std::unique_ptr<Opened> Open(const ByteSource& src, const MemorySource* mem, unsigned room) {
  auto o = std::make_unique<Opened>();
  o->fat = OpenFatImage(src, &o->skippedParts);
  if (!o->fat.empty()) return o;
  if (!StartReader(*o, src, mem, NewReader())) return nullptr;
  archive_entry* e = nullptr;
  int r = La().archive_read_next_header(o->la, &e);
  int format = La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == 0) return nullptr;  // no format took it
  std::vector<int> filters = Filters(o->la);
  // libarchive's tar reader takes a block of zeros for the end of an empty
  // archive: what follows the zeros would be lost. Such bytes are no tar;
  // compressed, they are a compressed file's content.
  const bool emptyTar = format == ARCHIVE_FORMAT_TAR && r == ARCHIVE_EOF;
  if (emptyTar && filters.empty()) return nullptr;
  const unsigned layers = unsigned(filters.size()) + (format == ARCHIVE_FORMAT_RAW || emptyTar ? 0 : 1);
  if (emptyTar || (layers > room && room > 0 && !filters.empty())) {
    if (filters.size() > room && room > 0) filters.resize(room);
    if (!StartReader(*o, src, mem, NewLayerReader(filters))) return nullptr;
    r = La().archive_read_next_header(o->la, &e);
    format = La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK;
  }
  o->layers = format == ARCHIVE_FORMAT_RAW ? unsigned(filters.size())
                                           : unsigned(filters.size()) + 1;
  if (format == ARCHIVE_FORMAT_RAW) {
    if (filters.empty() || r < ARCHIVE_WARN) return nullptr;  // raw bytes: no container
    o->raw = true;
  }
  switch (format) {
    case ARCHIVE_FORMAT_ZIP: case ARCHIVE_FORMAT_RAR: case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_CAB: case ARCHIVE_FORMAT_LHA:
      o->kind = ContainerKind::Archive;
      break;
    default: break;
  }
  o->firstStatus = r;
  o->first = r >= ARCHIVE_WARN ? e : nullptr;
  return o;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// libarchive's words for what it cannot do, as opposed to bytes that are wrong.
bool SaysUnsupported(const std::string& message) {
  const std::string m = Lower(message);
  for (const char* w : {"unsupported", "not supported", "unavailable", "encrypt", "password",
                        "solid", "multivolume", "multi-volume", "unknown codec",
                        "unexpected codec"})
    if (m.find(w) != std::string::npos) return true;
  return false;
}

bool SaysEncrypted(const std::string& message) {
  const std::string m = Lower(message);
  return m.find("encrypt") != std::string::npos || m.find("password") != std::string::npos;
}

// A member's bytes as they are read: in memory up to a threshold, past it
// in an anonymous file that is mapped once whole and closed with the
// member, so the heap never holds a large member and nothing of it stays
// behind once it is handed on.
class MemberBytes {
 public:
  explicit MemberBytes(uint64_t inMemory) : inMemory_(inMemory) {}
  ~MemberBytes() {
    if (fd_ >= 0) close(fd_);
  }
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;

  bool Add(const uint8_t* p, size_t n) {
    if (fd_ < 0 && !noFile_ && bytes_.size() + n > inMemory_) {
      fd_ = AnonymousFile();
      noFile_ = fd_ < 0;  // then in memory, as small members are
      if (fd_ >= 0 && !WriteAll(bytes_.data(), bytes_.size())) return false;
      if (fd_ >= 0) std::vector<uint8_t>().swap(bytes_);
    }
    size_ += n;
    if (fd_ >= 0) return WriteAll(p, n);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
  }
  uint64_t size() const { return size_; }

  // The bytes as a file to list; null when the anonymous file fails.
  std::shared_ptr<const FileData> Take() {
    if (fd_ < 0) return FileData::FromBytes(std::move(bytes_));
    try {
      auto d = FileData::FromOpenFile(fd_, "a member's temporary file");
      close(fd_);  // the mapping keeps the bytes; they go when it does
      fd_ = -1;
      return d;
    } catch (const OpenError&) {
      return nullptr;
    }
  }

 private:
  static int AnonymousFile() {
#ifdef MFD_CLOEXEC
    const int fd = memfd_create("basefmt-member", MFD_CLOEXEC);
    if (fd >= 0) return fd;
#endif
    const char* dir = std::getenv("TMPDIR");
    return open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n) {
      const ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }

  uint64_t inMemory_;
  std::vector<uint8_t> bytes_;
  int fd_ = -1;
  bool noFile_ = false;
  uint64_t size_ = 0;
};

class Walker {
 public:
  Walker(const IntoLimits& limits, const IntoCallbacks& cb) : limits_(limits), cb_(cb) {}

  IntoReport Run(const ByteSource& src, const MemorySource* mem, const std::string& name) {
    // libarchive turns names stored as UTF-16 (Joliet, 7z, ZIP's Unicode
    // fields) into the thread's locale: UTF-8 here, whatever the process's.
    struct Utf8Locale {
      locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
      locale_t old = utf8 ? uselocale(utf8) : locale_t(0);
      ~Utf8Locale() {
        if (!utf8) return;
        uselocale(old);
        freelocale(utf8);
      }
    } locale;
    IntoReport rep;
    std::unique_ptr<Opened> o = Open(src, mem, limits_.Depth);
    if (cb_.Opened) cb_.Opened(o ? o->kind : ContainerKind::None);
    if (!o) return rep;
    rep.Container = true;
    name_ = name;
    if (o->layers > limits_.Depth) DepthReached();
    else Walk(*o, 0);
    rep.Containers = containers_;
    rep.Members = members_;
    rep.Unpacked = unpacked_;
    return rep;
  }

 private:
  void Problem(IntoProblem what, const std::string& message) {
    if (cb_.Problem) cb_.Problem(path_, what, message);
  }

  // Said once per container and reason, when the container's walk ends.
  struct Grouped {
    IntoProblem what;
    std::string reason;
    MemberPath first;
    uint64_t count = 0;
  };
  void Group(IntoProblem what, const std::string& reason) {
    if (groups_.empty()) {
      Problem(what, reason);
      return;
    }
    for (Grouped& g : groups_.back()) {
      if (g.what == what && g.reason == reason) {
        ++g.count;
        return;
      }
    }
    groups_.back().push_back({what, reason, path_, 1});
  }
  void Flush() {
    std::vector<Grouped> done = std::move(groups_.back());
    groups_.pop_back();
    for (const Grouped& g : done) {
      if (!cb_.Problem) break;
      if (g.count == 1) {
        const std::string prefix = g.what == IntoProblem::NotOpened ? "not opened: " : "";
        cb_.Problem(g.first, g.what, prefix + g.reason);
        continue;
      }
      const std::string n = std::to_string(g.count) + " members ";
      cb_.Problem(path_, g.what,
                  g.what == IntoProblem::NotOpened ? n + "not opened: " + g.reason
                                                   : n + g.reason);
    }
  }

  void DepthReached() {
    Problem(IntoProblem::Depth, "a container at the depth limit (" +
                                    std::to_string(limits_.Depth) + "); not opened");
  }

  // Hands a member on and opens it when it is a container.
  void Visit(MemberBytes& bytes, unsigned level) {
    const uint64_t size = bytes.size();
    const std::shared_ptr<const FileData> data = bytes.Take();
    if (!data) {
      Group(IntoProblem::NotOpened, "no room for its bytes in memory or a temporary file");
      return;
    }
    ++members_;
    held_ += size;
    MemorySource src(data->data(), data->size());
    const unsigned room = level < limits_.Depth ? limits_.Depth - level : 0;
    std::unique_ptr<Opened> inner = Open(src, &src, room);
    if (cb_.Member) cb_.Member(path_, data, inner ? inner->kind : ContainerKind::None);
    if (inner) {
      if (inner->layers <= room) Walk(*inner, level);
      else DepthReached();
    }
    held_ -= size;
  }

  // Room for one more member below those held.
  uint64_t Room() const { return held_ < limits_.MaxMember ? limits_.MaxMember - held_ : 0; }

  bool Over(uint64_t size) {
    if (size > Room()) {
      Problem(IntoProblem::TooLarge,
              "larger than the " + std::to_string(limits_.MaxMember) +
                  "-byte member limit (with the members around it); skipped");
      return true;
    }
    return false;
  }
  bool TotalReached(uint64_t more) {
    if (unpacked_ + more > limits_.MaxTotal) {
      Problem(IntoProblem::Total, "the " + std::to_string(limits_.MaxTotal) +
                                      "-byte limit on bytes unpacked from one file is reached; "
                                      "the rest is not read");
      stopped_ = true;
      return true;
    }
    return false;
  }

  void Walk(Opened& o, unsigned level) {
    ++containers_;
    groups_.emplace_back();
    for (const SkippedPart& p : o.skippedParts)
      Problem(p.Lost ? IntoProblem::Damaged : IntoProblem::NotOpened,
              p.Label + " " + p.Reason + "; skipped");
    if (!o.fat.empty()) WalkFat(o, level + o.layers);
    else WalkArchive(o, level + o.layers);
    Flush();
  }

  void WalkFat(Opened& o, unsigned level) {
    for (const FatPart& part : o.fat) {
      uint64_t count = 0;
      std::string error;
      const bool ok = part.Volume->Walk(
          [&](const FatFile& f) {
            if (stopped_) return false;
            path_.push_back(part.Label.empty() ? f.Path : part.Label + "/" + f.Path);
            ReadFat(*part.Volume, f, level);
            path_.pop_back();
            ++count;
            return !stopped_;
          },
          error);
      if (!ok)
        Problem(IntoProblem::Damaged, "damaged FAT" + std::to_string(part.Volume->Bits()) +
                                          " volume: " + error + " (after " +
                                          std::to_string(count) + " files)");
    }
  }

  void ReadFat(const FatVolume& v, const FatFile& f, unsigned level) {
    if (Over(f.Size) || TotalReached(f.Size)) return;
    MemberBytes bytes(limits_.InMemoryMember);
    bool stored = true;
    std::string error;
    if (!v.Read(f, [&](const uint8_t* p, size_t n) { return stored = bytes.Add(p, n); }, error)) {
      Problem(IntoProblem::Damaged, "cannot be read: " + error);
      return;
    }
    if (!stored) {
      Group(IntoProblem::NotOpened, "no room for its bytes in a temporary file");
      return;
    }
    unpacked_ += f.Size;
    Visit(bytes, level);
  }

  // What a failure of libarchive's reader means. Of an archive our readers
  // list themselves (ZIP, RAR, CAB, LHArc) it is the reader's limit: the
  // listing of the archive says whether its bytes are damaged. Of the
  // others it is damage unless libarchive says it cannot do what is asked.
  // A member's data failing its check sum is damage whatever holds it.
  IntoProblem Failure(const Opened& o, const std::string& message) const {
    const std::string m = Lower(message);
    if (m.find("crc") != std::string::npos && m.find("header crc") == std::string::npos)
      return IntoProblem::Damaged;
    if (o.kind == ContainerKind::Archive || SaysUnsupported(message)) return IntoProblem::NotOpened;
    return IntoProblem::Damaged;
  }

  void WalkArchive(Opened& o, unsigned level) {
    archive_entry* e = o.first;
    int status = o.firstStatus;
    uint64_t count = 0;
    for (int retries = 0; !stopped_;) {
      if (status == ARCHIVE_EOF) return;
      if (status == ARCHIVE_RETRY && ++retries < 16) {
        status = La().archive_read_next_header(o.la, &e);
        continue;
      }
      if (status < ARCHIVE_WARN) {
        const std::string why = ErrorText(o.la);
        if (SaysEncrypted(why)) {
          Problem(IntoProblem::NamesHidden,
                  count ? "encrypted: the names after " + std::to_string(count) +
                              " members are hidden"
                        : "encrypted: names hidden");
          return;
        }
        const IntoProblem what = Failure(o, why);
        const std::string head =
            what == IntoProblem::Damaged ? "damaged " : "not opened: libarchive cannot read this ";
        Problem(what, head + KindName(o.la) + " container: " + why + " (after " +
                          std::to_string(count) + (count == 1 ? " member)" : " members)"));
        return;
      }
      retries = 0;
      if (La().archive_entry_filetype(e) == AE_IFREG && !La().archive_entry_hardlink(e)) {
        ++count;
        const char* utf8 = La().archive_entry_pathname_utf8(e);
        const char* bytes = La().archive_entry_pathname(e);
        std::string name = utf8 ? utf8 : bytes ? bytes : "";
        if (o.raw) {
          // One suffix off per filter read: n.arj.gz.gz is n.arj.
          name = path_.empty() ? name_ : path_.back();
          for (unsigned i = 0; i < o.layers; ++i) {
            const std::string inner = Uncompressed(name);
            if (inner == "data" && i > 0) break;
            name = inner;
          }
        }
        path_.push_back(name);
        const bool more = ReadEntry(o, e, level);
        path_.pop_back();
        if (stopped_) return;
        if (!more) {
          const std::string why = ErrorText(o.la);
          const IntoProblem what = Failure(o, why);
          const std::string head = what == IntoProblem::Damaged
                                       ? "damaged "
                                       : "not opened: libarchive cannot read on in this ";
          Problem(what, head + KindName(o.la) + " container: " + why + " (in member " +
                            std::to_string(count) + ")");
          return;
        }
      }
      status = La().archive_read_next_header(o.la, &e);
    }
  }

  // False when the container cannot go on.
  bool ReadEntry(Opened& o, archive_entry* e, unsigned level) {
    if (La().archive_entry_is_data_encrypted(e) || La().archive_entry_is_metadata_encrypted(e)) {
      Group(IntoProblem::Encrypted, "encrypted; skipped");
      return true;
    }
    const bool sized = La().archive_entry_size_is_set(e) && La().archive_entry_size(e) >= 0;
    const uint64_t declared = sized ? uint64_t(La().archive_entry_size(e)) : 0;
    if (Over(declared) || TotalReached(declared)) return true;
    MemberBytes bytes(limits_.InMemoryMember);
    uint64_t size = 0;
    for (;;) {
      buf_.resize(kChunk);
      const la_ssize_t n = La().archive_read_data(o.la, buf_.data(), buf_.size());
      if (n < 0) {
        unpacked_ += size;
        if (n == ARCHIVE_FATAL) return false;  // the container cannot go on: its error says so
        const std::string why = ErrorText(o.la);
        if (Failure(o, why) == IntoProblem::NotOpened) {
          Group(IntoProblem::NotOpened, why);
          return true;
        }
        Problem(IntoProblem::Damaged,
                "cannot be read: " + why + " (" + std::to_string(size) + " bytes in)");
        return true;
      }
      if (n == 0) break;
      size += uint64_t(n);
      // A member may be larger than its header says: the limits hold still.
      if (size > Room()) {
        unpacked_ += size;
        Over(size);
        return true;
      }
      if (TotalReached(size)) return true;
      if (!bytes.Add(buf_.data(), size_t(n))) {
        unpacked_ += size;
        Group(IntoProblem::NotOpened, "no room for its bytes in a temporary file");
        return true;
      }
    }
    unpacked_ += size;
    Visit(bytes, level);
    return true;
  }

  IntoLimits limits_;
  const IntoCallbacks& cb_;
  std::string name_;  // the file's own name
  MemberPath path_;
  std::vector<uint8_t> buf_;
  std::vector<std::vector<Grouped>> groups_;  // per container being walked
  uint64_t held_ = 0;  // bytes of the members in memory now
  uint64_t unpacked_ = 0, members_ = 0, containers_ = 0;
  bool stopped_ = false;
};

}  // namespace

IntoReport WalkInto(const std::string& path, const IntoLimits& limits, const IntoCallbacks& cb) {
  FileSource src(path);
  return Walker(limits, cb).Run(src, nullptr, path);
}

IntoReport WalkInto(const std::shared_ptr<const FileData>& data, const std::string& name,
                    const IntoLimits& limits, const IntoCallbacks& cb) {
  MemorySource src(data->data(), data->size());
  return Walker(limits, cb).Run(src, &src, name);
}

}  // namespace bfhost

namespace bfhost {

std::string ShownPath(const std::string& file, const MemberPath& member) {
  std::string out = EscapeForTerminal(file);
  for (const std::string& m : member) {
    out += " > \"";
    for (const char c : EscapeForTerminal(m)) {
      if (c == '"') out += "\\x22";
      else out += c;
    }
    out += '"';
  }
  return out;
}

std::string MemberWay(const std::string& file, const MemberPath& member) {
  std::string out = file;
  for (const std::string& m : member) out += " > \"" + m + "\"";
  return out;
}

std::string MemberText(const MemberPath& member) {
  if (member.empty()) return "";
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  w.StartArray();
  for (const std::string& m : member) WriteString(w, m);
  w.EndArray();
  return std::string(b.GetString(), b.GetSize());
}

MemberPath MemberFromText(const std::string& text) {
  MemberPath out;
  if (text.empty()) return out;
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  if (d.IsArray()) {
    for (const auto& v : d.GetArray())
      if (v.IsString()) out.emplace_back(v.GetString(), v.GetStringLength());
  } else {
    out.push_back(text);  // one level, written as plain text
  }
  return out;
}

std::string MemberJoined(const std::string& text) {
  std::string out;
  for (const std::string& m : MemberFromText(text)) out += (out.empty() ? "" : " > ") + m;
  return out;
}

}  // namespace bfhost
