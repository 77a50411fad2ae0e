#include "host/container.h"

#include <rapidjson/document.h>

#include "host/json.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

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

// The formats that are containers; the filters only where libarchive
// decompresses in-process (never by running an outside program).
// Throws std::bad_alloc when libarchive has no memory for a reader.
archive* NewReader() {
  archive* a = La().archive_read_new();
  if (!a) throw std::bad_alloc();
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
  for (int code : {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                   ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD, ARCHIVE_FILTER_COMPRESS}) {
    archive* probe = La().archive_read_new();
    if (!probe) {
      La().archive_read_free(a);
      throw std::bad_alloc();
    }
    const int r = La().archive_read_support_filter_by_code(probe, code);
    La().archive_read_free(probe);
    if (r == ARCHIVE_OK) La().archive_read_support_filter_by_code(a, code);
  }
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

// libarchive out of memory is the run's condition, not a damaged container.
std::string ErrorText(archive* a) {
  if (La().archive_errno(a) == ENOMEM) throw std::bad_alloc();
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
  archive* la = nullptr;
  std::unique_ptr<SourceReader> reader;
  archive_entry* first = nullptr;  // null: no members
  int firstStatus = ARCHIVE_OK;
  bool raw = false;  // a single compressed file
  ContainerKind kind = ContainerKind::Image;
  ~Opened() {
    if (la) La().archive_read_free(la);
  }
};

std::unique_ptr<Opened> Open(const ByteSource& src, const MemorySource* mem) {
  auto o = std::make_unique<Opened>();
  o->fat = OpenFatImage(src);
  if (!o->fat.empty()) return o;
  o->reader = std::make_unique<SourceReader>(SourceReader{src, mem, 0, {}});
  o->la = NewReader();
  La().archive_read_set_callback_data(o->la, o->reader.get());
  La().archive_read_set_read_callback(o->la, SourceReader::Read);
  La().archive_read_set_skip_callback(o->la, SourceReader::Skip);
  La().archive_read_set_seek_callback(o->la, SourceReader::Seek);
  if (La().archive_read_open1(o->la) != ARCHIVE_OK) {
    if (La().archive_errno(o->la) == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  archive_entry* e = nullptr;
  const int r = La().archive_read_next_header(o->la, &e);
  if (La().archive_format(o->la) == 0) return nullptr;  // no format took it
  if ((La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
    bool filtered = false;
    for (int i = 0; i < La().archive_filter_count(o->la); ++i)
      filtered |= La().archive_filter_code(o->la, i) != ARCHIVE_FILTER_NONE;
    if (!filtered || r < ARCHIVE_WARN) return nullptr;  // raw bytes: no container
    o->raw = true;
  }
  switch (La().archive_format(o->la) & ARCHIVE_FORMAT_BASE_MASK) {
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
    std::unique_ptr<Opened> o = Open(src, mem);
    if (cb_.Opened) cb_.Opened(o ? o->kind : ContainerKind::None);
    if (!o) return rep;
    rep.Container = true;
    name_ = name;
    Walk(*o, 0);
    rep.Containers = containers_;
    rep.Members = members_;
    rep.Unpacked = unpacked_;
    return rep;
  }

 private:
  void Problem(IntoProblem what, const std::string& message) {
    if (cb_.Problem) cb_.Problem(path_, what, message);
  }

  // Hands a member on and opens it when it is a container.
  void Visit(std::vector<std::vector<uint8_t>>& pieces, uint64_t size, unsigned level) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(size));
    for (auto& p : pieces) {
      bytes.insert(bytes.end(), p.begin(), p.end());
      std::vector<uint8_t>().swap(p);  // the copy never holds more than a piece twice
    }
    const std::shared_ptr<const FileData> data = FileData::FromBytes(std::move(bytes));
    ++members_;
    held_ += size;
    MemorySource src(data->data(), data->size());
    std::unique_ptr<Opened> inner = Open(src, &src);
    if (cb_.Member) cb_.Member(path_, data, inner ? inner->kind : ContainerKind::None);
    if (inner) {
      if (level < limits_.Depth) {
        Walk(*inner, level);
      } else {
        Problem(IntoProblem::Depth, "a container at the depth limit (" +
                                        std::to_string(limits_.Depth) + "); not opened");
      }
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
    if (!o.fat.empty()) WalkFat(o, level + 1);
    else WalkArchive(o, level + 1);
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
    std::vector<std::vector<uint8_t>> pieces;
    std::string error;
    if (!v.Read(f,
                [&](const uint8_t* p, size_t n) {
                  pieces.emplace_back(p, p + n);
                  return true;
                },
                error)) {
      Problem(IntoProblem::Damaged, "cannot be read: " + error);
      return;
    }
    unpacked_ += f.Size;
    Visit(pieces, f.Size, level);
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
        Problem(IntoProblem::Damaged, "damaged " + KindName(o.la) +
                                          " container: " + ErrorText(o.la) + " (after " +
                                          std::to_string(count) + " members)");
        return;
      }
      retries = 0;
      if (La().archive_entry_filetype(e) == AE_IFREG && !La().archive_entry_hardlink(e)) {
        ++count;
        const char* utf8 = La().archive_entry_pathname_utf8(e);
        const char* bytes = La().archive_entry_pathname(e);
        std::string name = utf8 ? utf8 : bytes ? bytes : "";
        if (o.raw) name = Uncompressed(path_.empty() ? name_ : path_.back());
        path_.push_back(name);
        const bool more = ReadEntry(o, e, level);
        path_.pop_back();
        if (stopped_) return;
        if (!more) {
          Problem(IntoProblem::Damaged, "damaged " + KindName(o.la) +
                                            " container: " + ErrorText(o.la) + " (in member " +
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
      Problem(IntoProblem::Encrypted, "encrypted; skipped");
      return true;
    }
    const bool sized = La().archive_entry_size_is_set(e) && La().archive_entry_size(e) >= 0;
    const uint64_t declared = sized ? uint64_t(La().archive_entry_size(e)) : 0;
    if (Over(declared) || TotalReached(declared)) return true;
    std::vector<std::vector<uint8_t>> pieces;
    uint64_t size = 0;
    for (;;) {
      buf_.resize(kChunk);
      const la_ssize_t n = La().archive_read_data(o.la, buf_.data(), buf_.size());
      if (n < 0) {
        unpacked_ += size;
        if (n == ARCHIVE_FATAL) return false;  // the container cannot go on: its error says so
        Problem(IntoProblem::Damaged, "cannot be read: " + ErrorText(o.la) + " (" +
                                          std::to_string(size) + " bytes in)");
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
      pieces.emplace_back(buf_.begin(), buf_.begin() + n);
    }
    unpacked_ += size;
    Visit(pieces, size, level);
    return true;
  }

  IntoLimits limits_;
  const IntoCallbacks& cb_;
  std::string name_;  // the file's own name
  MemberPath path_;
  std::vector<uint8_t> buf_;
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

}  // namespace bfhost
