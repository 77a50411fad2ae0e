// basefmt._basefmt: the host layer and driver as a Python extension. Every
// listing runs with the GIL released; the path delimiter is the calling
// thread's (the driver sets it per listing), so threads list side by side.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "host/charset.h"
#include "host/container.h"
#include "host/cores.h"
#include "host/descriptor.h"
#include "host/fields.h"
#include "host/driver.h"
#include "host/json.h"
#include "host/memory.h"
#include "host/module.h"
#include "host/names.h"
#include "host/pipeline.h"
#include "host/scan.h"
#include "host/text.h"
#include "host/walk.h"

namespace py = pybind11;
using namespace bfhost;

namespace {

// Turns Python arguments into requests for the host, runs the listing, scan or walk, and turns
// what came back into dicts, lists or JSON Lines. Arguments are converted and checked first, with
// the GIL held. The long work then runs without the GIL and fills plain C++ vectors, strings or a
// text buffer; a failure to open is kept as text there and raised only once the GIL is back. The
// exceptions are small cached files, which are listed without letting go of the GIL, and
// list_many, whose worker threads hand finished files to the calling thread through atomic flags.
PyObject* gTooLarge = nullptr;  // basefmt.FileTooLarge, owned by the module
// Both pointers are filled while the module is initialised, so the helpers that raise with them
// rely on that having happened.
PyObject* gChanged = nullptr;   // basefmt.FileChanged, owned by the module

struct Ref {  // one owned reference
  PyObject* p;
  explicit Ref(PyObject* o) : p(o) {
    if (!p) throw py::error_already_set();
  }
  ~Ref() { Py_XDECREF(p); }
  PyObject* release() { return std::exchange(p, nullptr); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// A path as Python hands it over: the object (for exceptions) and the
// file-system bytes (for the host).
struct PathArg {
  // Kept as passed (str, bytes or a path object), so an exception's filename is the very object
  // the caller gave.
  py::object object;
  // May hold bytes that are not valid UTF-8, so it goes through Utf8 or FsText before it becomes
  // Python text.
  std::string bytes;
};

// As os.fsencode: the path protocol, then a str encoded as the file system's
// names are (surrogates escaped), bytes as they are.
PathArg ToPath(const py::object& path) {
  if (PyUnicode_CheckExact(path.ptr()) && PyUnicode_IS_ASCII(path.ptr())) {
    // ASCII text encodes to itself in every encoding a file system's names have.
    return {path, std::string(static_cast<const char*>(PyUnicode_DATA(path.ptr())),
                              size_t(PyUnicode_GET_LENGTH(path.ptr())))};
  }
  const Ref fs(PyOS_FSPath(path.ptr()));
  if (PyBytes_Check(fs.p))
    return {path, std::string(PyBytes_AS_STRING(fs.p), size_t(PyBytes_GET_SIZE(fs.p)))};
  const Ref encoded(PyUnicode_EncodeFSDefault(fs.p));
  if (!PyBytes_Check(encoded.p)) throw py::type_error("a path encodes to bytes");
  return {path, std::string(PyBytes_AS_STRING(encoded.p), size_t(PyBytes_GET_SIZE(encoded.p)))};
}

// Raises OSError(errno, text, filename), which Python turns into its
// subclass (FileNotFoundError, PermissionError, IsADirectoryError, ...).
[[noreturn]] void RaiseOsError(PyObject* type, int err, const std::string& text,
                               const py::object& filename) {
  // Calling the type, rather than setting an error directly, lets OSError choose the subclass:
  // with ENOENT the object made is a FileNotFoundError. The module's own exception types are
  // subclasses already and stay what they are.
  PyObject* exc = PyObject_CallFunction(type, "isO", err, text.c_str(), filename.ptr());
  if (exc) {
    // The class is taken from the object, as it may be narrower than `type`. PyErr_SetObject takes
    // its own reference, so the one held here is dropped afterwards.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
  }
  // Also reached when the exception object could not be made; the error pending is then the one
  // from that failed call.
  throw py::error_already_set();
}

// The host says why a file could not be opened in its message only; the
// errno is found again from the file itself.
[[noreturn]] void RaiseOpenError(const OpenError& e, const PathArg& path) {
  // Tested before the file is examined: such a file can be read and opened, so the search for an
  // errno below would find nothing wrong with it.
  if (dynamic_cast<const TooLarge*>(&e))
    RaiseOsError(gTooLarge, EFBIG, "file is 2 GiB or larger, more than this host can map",
                 path.object);
  int err = 0;
  struct stat st;
  // stat follows links, so a dangling link gives ENOENT, like a missing file.
  if (stat(path.bytes.c_str(), &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    // Raised at once, without the trial open below, because opening a pipe or device can block or
    // have side effects.
    RaiseOsError(PyExc_OSError, EINVAL, "not a regular file", path.object);
  } else {
    // The open is only a test of permission and the descriptor is closed at once. O_NONBLOCK keeps
    // it from hanging if the path has become a pipe since the stat.
    const int fd = open(path.bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) err = errno;
    else close(fd);
  }
  if (err) RaiseOsError(PyExc_OSError, err, std::strerror(err), path.object);
  // Readable now but not a moment ago (or mapping failed): the host's words.
  std::string text = e.what();
  const std::string prefix = path.bytes + ": ";
  // OSError shows the file name itself, so a leading one is cut: for the path "a.zip", "a.zip:
  // cannot map" becomes "cannot map". A text without that prefix stays whole.
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  RaiseOsError(PyExc_OSError, EIO, text, path.object);
}

char ToDelimiter(const py::object& d) {
  // The common case without a Python object made: a str of one ASCII character.
  if (PyUnicode_Check(d.ptr()) && PyUnicode_GET_LENGTH(d.ptr()) == 1 &&
      PyUnicode_READ_CHAR(d.ptr(), 0) < 0x80)
    return char(PyUnicode_READ_CHAR(d.ptr(), 0));
  std::string s;
  if (py::isinstance<py::bytes>(d)) s = std::string(py::bytes(d));
  else if (py::isinstance<py::str>(d)) s = std::string(py::str(d));
  else throw py::type_error("delimiter must be a str or bytes of one character");
  if (s.size() != 1 || static_cast<unsigned char>(s[0]) >= 0x80)
    throw py::value_error("delimiter must be one ASCII character");
  return s[0];
}

// The check comes before the cast, which would turn -1 into 2^64 - 1.
uint64_t ToOffset(long long offset) {
  if (offset < 0) throw py::value_error("offset must not be negative");
  return uint64_t(offset);
}

// Null stands for no restriction, and only a missing tag gives it. An unknown tag raises instead,
// so a mistyped one cannot quietly widen the search to every format.
const Format* ToFormat(const Module& module, const std::optional<std::string>& tag) {
  if (!tag) return nullptr;
  const Format* f = module.find(*tag);
  if (!f) throw py::value_error("unknown format '" + *tag + "' (see basefmt.formats())");
  return f;
}

// "auto" (per archive: UTF-8 when its non-ASCII names all are, else CP437)
// or one code page for every archive.
CharsetChoice ToCharset(const std::string& name) {
  // The default choice is the automatic one; the `false` in the last return turns it off in favour
  // of the code page found.
  if (name == "auto") return CharsetChoice{};
  const auto c = FindCharset(name);
  if (!c) {
    std::string known = "auto";
    for (const std::string& n : CharsetNames()) known += ", " + n;
    throw py::value_error("unknown charset '" + name + "' (one of " + known + ")");
  }
  return CharsetChoice{false, *c};
}

// Dict keys, made once and kept for the life of the process.
struct Keys {
  // The order of these members matters: K() fills them by position, so a new key goes in at the
  // same place in both lists.
  PyObject *file, *format, *offset, *items, *result, *name, *name_hex, *name_bytes, *size,
      *packed, *dos_datetime, *datetime, *attr, *path, *encrypted, *charset, *error;
};
// The first call creates Python strings and so needs the GIL; later calls only return the same
// struct.
const Keys& K() {
  static const Keys k = {
      PyUnicode_InternFromString("file"),         PyUnicode_InternFromString("format"),
      PyUnicode_InternFromString("offset"),       PyUnicode_InternFromString("items"),
      PyUnicode_InternFromString("result"),       PyUnicode_InternFromString("name"),
      PyUnicode_InternFromString("name_hex"),     PyUnicode_InternFromString("name_bytes"),
      PyUnicode_InternFromString("size"),         PyUnicode_InternFromString("packed"),
      PyUnicode_InternFromString("dos_datetime"), PyUnicode_InternFromString("datetime"),
      PyUnicode_InternFromString("attr"),         PyUnicode_InternFromString("path"),
      PyUnicode_InternFromString("encrypted"),    PyUnicode_InternFromString("charset"),
      PyUnicode_InternFromString("error"),
  };
  return k;
}

// PyDict_SetItem takes its own references to key and value, so the shared key stays valid and
// `value` may go out of scope. A failure, such as lack of memory, is passed on as the pending
// Python exception.
void Set(py::dict& d, PyObject* key, py::object value) {
  if (PyDict_SetItem(d.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

py::object TextOrNone(const char* s) { return s ? py::object(py::str(s)) : py::object(py::none()); }

// py::str raises on bytes that are not valid UTF-8, and names from archives or the file system can
// hold such bytes, so they are made valid first.
py::str Utf8(const std::string& s) { return py::str(SanitizeUtf8(s)); }

// The dicts of list() and scan() are made by the thousand while other
// threads wait for the GIL, so the part made under it is kept small:
// straight from the C API, no caster; each item dict a copy of one made
// once with its keys in order (one block copied, no table grown); texts that
// are ASCII written into their objects; `path` the same object as `name`
// when they are equal; and the values that repeat (format tags, results,
// charsets, an item's date as a number and as text) made once and shared.
void Put(PyObject* d, PyObject* key, PyObject* value) {  // takes the value's reference
  const Ref v(value);
  if (PyDict_SetItem(d, key, v.p) != 0) throw py::error_already_set();
}

PyObject* AsciiText(const char* s, size_t n) {
  PyObject* o = PyUnicode_New(Py_ssize_t(n), 127);
  if (o && n) std::memcpy(PyUnicode_DATA(o), s, n);
  return o;
}

bool IsAscii(const std::string& s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

PyObject* Utf8Text(const std::string& s) {  // s is valid UTF-8
  if (IsAscii(s)) return AsciiText(s.data(), s.size());
  return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()));
}

PyObject* NewRef(PyObject* o) {
  Py_INCREF(o);
  return o;
}

PyObject* Number(uint64_t v) {
  // One digit's values (below 2**30) take CPython's short way.
  if (v <= uint64_t(LONG_MAX)) return PyLong_FromLong(long(v));
  return PyLong_FromUnsignedLongLong(v);
}

// Made once, under the GIL, and kept for the life of the process.
PyObject* Interned(std::vector<std::pair<std::string, PyObject*>>& made, const std::string& s) {
  for (const auto& [text, obj] : made)
    if (text == s) return NewRef(obj);
  PyObject* o = PyUnicode_InternFromString(s.c_str());
  if (!o) throw py::error_already_set();
  made.emplace_back(s, o);
  return NewRef(o);
}
PyObject* TagText(const Format& f) {
  // By the format's place: a run of one format's archives finds its tag at once.
  static std::vector<std::pair<const Format*, PyObject*>> byFormat;
  for (const auto& [fmt, obj] : byFormat)
    if (fmt == &f) return NewRef(obj);
  static std::vector<std::pair<std::string, PyObject*>> made;
  PyObject* o = Interned(made, f.Tag);
  byFormat.emplace_back(&f, o);
  return NewRef(o);  // Interned's reference is the table's
}
PyObject* ResultText(Outcome r) {
  const char* name = OutcomeName(r);
  if (!name) return NewRef(Py_None);
  static PyObject* byOutcome[int(Outcome::Stopped) + 1] = {};
  PyObject*& o = byOutcome[int(r)];
  if (!o) {
    static std::vector<std::pair<std::string, PyObject*>> made;
    o = Interned(made, name);  // the table keeps this reference
  }
  return NewRef(o);
}
PyObject* CharsetText(std::string_view c) {
  static std::vector<std::pair<std::string, PyObject*>> made;
  for (const auto& [text, obj] : made)
    if (text == c) return NewRef(obj);
  return Interned(made, std::string(c));
}

// An item's date, as the number and as ISO text (None when it is no date):
// the items of an archive mostly share a few dates, so the last ones seen
// are kept, one per slot of a small table (256 pairs at most).
struct DatePair {
  uint32_t Value = 0;
  PyObject* Number = nullptr;
  PyObject* Iso = nullptr;
};
const DatePair& DateObjects(uint32_t v) {
  static DatePair* const table = new DatePair[256];  // never destroyed: may outlive statics
  DatePair& slot = table[(v ^ (v >> 8) ^ (v >> 16) ^ (v >> 24)) & 255];
  if (slot.Number && slot.Value == v) return slot;
  Ref number(Number(v));
  char iso[19];
  Ref text(DosDateTimeIsoInto(v, iso) ? AsciiText(iso, sizeof iso) : NewRef(Py_None));
  Py_XDECREF(slot.Number);
  Py_XDECREF(slot.Iso);
  slot.Value = v;
  slot.Number = number.release();
  slot.Iso = text.release();
  return slot;
}

// The item dicts' keys in order, with None for every value: each item dict
// starts as a copy of one of these (with or without `encrypted`).
PyObject* ItemTemplate(bool encrypted) {
  static PyObject* made[2] = {nullptr, nullptr};
  PyObject*& t = made[encrypted];
  if (t) return t;
  const Keys& k = K();
  Ref d(PyDict_New());  // keys only text: the compact table
  for (PyObject* key : {k.name, k.path, k.name_hex, k.size, k.packed, k.dos_datetime, k.datetime,
                        k.attr})
    Put(d.p, key, NewRef(Py_None));
  if (encrypted) Put(d.p, k.encrypted, NewRef(Py_None));
  Put(d.p, k.name_bytes, NewRef(Py_None));
  t = d.release();
  return t;
}

// An item's name as the three objects of its dict (`name`, `name_hex`,
// `name_bytes`): names come back again and again across a collection's
// archives (README.TXT, FILE_ID.DIZ, one tool's own files), so the last
// ones seen are kept, one per slot of a table of 1024, each no longer than
// 64 bytes.
struct NameObjects {
  std::string Bytes, Text;  // the key: the name's bytes and their decoding
  PyObject* Name = nullptr;
  PyObject* Hex = nullptr;
  PyObject* Raw = nullptr;
};
constexpr size_t kNameSlots = 1024, kNameKept = 64;

// An item as its dict is made from it: its numbers, and its texts as
// places in one buffer of the listing's (the name's bytes, then its
// decoding and its path where they differ). Made beside the listing
// without the GIL, so the thread that makes the dicts reads a few lines of
// memory in order instead of every record's strings, and finds the flags
// and the name's slot worked out.
struct PackedItem {
  uint32_t BytesAt, BytesLen, TextAt, TextLen, PathAt, PathLen;
  uint32_t Size, Packed, DateTime;
  uint16_t Slot;  // in the names' table; kNameSlots: too long to keep
  uint8_t Attr;
  uint8_t Flags;
};
enum : uint8_t {
  kHasName = 1,
  kEncrypted = 2,
  kTextAscii = 4,
  kPathAscii = 8,
  kPathIsText = 16,
  kTextIsBytes = 32,
};

struct PackedArchive {
  const ListedArchive* A;  // for what is rare (members of an image)
  const Format* Fmt;
  uint64_t Offset;
  Outcome Result;
  bool Member;
  uint32_t CharsetAt, CharsetLen;
  uint32_t First, Count;  // its items
};

struct PackedListing {
  std::vector<PackedArchive> Archives;
  std::vector<PackedItem> Items;
  std::string Text;
  std::string_view At(uint32_t at, uint32_t len) const { return {Text.data() + at, len}; }
};

uint32_t Append(std::string& buf, std::string_view s) {
  const auto at = uint32_t(buf.size());
  buf.append(s);
  return at;
}

uint16_t NameSlot(std::string_view bytes) {
  if (bytes.size() > kNameKept) return uint16_t(kNameSlots);
  uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return uint16_t((h ^ (h >> 10) ^ (h >> 20)) & (kNameSlots - 1));
}

// Without the GIL.
void Pack(const ListedArchive* archives, size_t n, PackedListing& out) {
  size_t items = 0, text = 0;
  for (size_t i = 0; i < n; ++i) {
    items += archives[i].Items.size();
    for (const ListedItem& li : archives[i].Items) text += li.It.Name.size() + 8;
  }
  out.Archives.reserve(n);
  out.Items.reserve(items);
  out.Text.reserve(text + 16 * n);
  for (size_t i = 0; i < n; ++i) {
    const ListedArchive& a = archives[i];
    PackedArchive& pa = out.Archives.emplace_back();
    pa.A = &a;
    pa.Fmt = a.Fmt;
    pa.Offset = a.Offset;
    pa.Result = a.Result;
    pa.Member = !a.Member.empty();
    pa.CharsetAt = Append(out.Text, a.Charset);
    pa.CharsetLen = uint32_t(a.Charset.size());
    pa.First = uint32_t(out.Items.size());
    pa.Count = uint32_t(a.Items.size());
    for (const ListedItem& li : a.Items) {
      PackedItem& pi = out.Items.emplace_back();
      const Item& it = li.It;
      pi.BytesAt = Append(out.Text, it.Name);
      pi.BytesLen = uint32_t(it.Name.size());
      pi.Size = it.Size;
      pi.Packed = it.Packed;
      pi.DateTime = it.DateTime;
      pi.Attr = it.Attr;
      pi.Flags = (it.HasName ? kHasName : 0) | (li.Encrypted ? kEncrypted : 0);
      pi.Slot = NameSlot(it.Name);
      if (it.HasName) {
        const bool same = li.Text == it.Name;
        pi.TextAt = same ? pi.BytesAt : Append(out.Text, li.Text);
        pi.TextLen = uint32_t(li.Text.size());
        const bool pathIsText = li.Path == li.Text;
        pi.PathAt = pathIsText ? pi.TextAt : Append(out.Text, li.Path);
        pi.PathLen = uint32_t(li.Path.size());
        pi.Flags |= (same ? kTextIsBytes : 0) | (pathIsText ? kPathIsText : 0) |
                    (IsAscii(li.Text) ? kTextAscii : 0) | (IsAscii(li.Path) ? kPathAscii : 0);
      } else {
        pi.TextAt = pi.PathAt = pi.BytesAt;
        pi.TextLen = pi.PathLen = 0;
      }
    }
  }
}

PyObject* TextObject(std::string_view s, bool ascii) {  // s is valid UTF-8
  if (ascii) return AsciiText(s.data(), s.size());
  return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()));
}

PyObject* HexText(std::string_view bytes) {
  PyObject* hex = PyUnicode_New(Py_ssize_t(bytes.size() * 2), 127);
  if (hex) HexInto(bytes, static_cast<char*>(PyUnicode_DATA(hex)));
  return hex;
}

const NameObjects& NameObjectsOf(const PackedListing& l, const PackedItem& pi) {
  static NameObjects* const table = new NameObjects[kNameSlots];  // never destroyed
  static NameObjects scratch;  // a name too long to keep, made for one item
  const std::string_view bytes = l.At(pi.BytesAt, pi.BytesLen);
  const std::string_view text = l.At(pi.TextAt, pi.TextLen);
  NameObjects* slot = &scratch;
  if (pi.Slot < kNameSlots) {
    slot = &table[pi.Slot];
    if (slot->Name && slot->Bytes == bytes && slot->Text == text) return *slot;
  }
  Ref name(TextObject(text, pi.Flags & kTextAscii));
  Ref hex(HexText(bytes));
  Ref raw(PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size())));
  Py_XDECREF(slot->Name);
  Py_XDECREF(slot->Hex);
  Py_XDECREF(slot->Raw);
  slot->Name = name.release();
  slot->Hex = hex.release();
  slot->Raw = raw.release();
  if (slot != &scratch) {
    slot->Bytes = bytes;
    slot->Text = text;
  }
  return *slot;
}

PyObject* ItemDict(const PackedListing& l, const PackedItem& pi) {
  const Keys& k = K();
  Ref d(PyDict_Copy(ItemTemplate(pi.Flags & kEncrypted)));
  if (pi.Flags & kHasName) {
    const NameObjects& n = NameObjectsOf(l, pi);
    Put(d.p, k.name, NewRef(n.Name));
    Put(d.p, k.path, (pi.Flags & kPathIsText) ? NewRef(n.Name)
                     : TextObject(l.At(pi.PathAt, pi.PathLen), pi.Flags & kPathAscii));
    Put(d.p, k.name_hex, NewRef(n.Hex));
    Put(d.p, k.name_bytes, NewRef(n.Raw));
  } else {  // no name from the reader: nothing to share
    const std::string_view bytes = l.At(pi.BytesAt, pi.BytesLen);
    Put(d.p, k.name, NewRef(Py_None));
    Put(d.p, k.path, NewRef(Py_None));
    Put(d.p, k.name_hex, HexText(bytes));
    Put(d.p, k.name_bytes, PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size())));
  }
  Put(d.p, k.size, Number(pi.Size));
  Put(d.p, k.packed, Number(pi.Packed));
  const DatePair& date = DateObjects(pi.DateTime);
  Put(d.p, k.dos_datetime, NewRef(date.Number));
  Put(d.p, k.datetime, NewRef(date.Iso));
  Put(d.p, k.attr, Number(pi.Attr));
  if (pi.Flags & kEncrypted) Put(d.p, k.encrypted, NewRef(Py_True));
  return d.release();
}

// The "member" key, made once.
PyObject* MemberKey() {
  static PyObject* const key = PyUnicode_InternFromString("member");
  return key;
}

// The same for an archive's dict: with or without `member` and `charset`.
PyObject* ArchiveTemplate(bool member, bool charset) {
  static PyObject* made[2][2] = {};
  PyObject*& t = made[member][charset];
  if (t) return t;
  const Keys& k = K();
  Ref d(PyDict_New());
  Put(d.p, k.file, NewRef(Py_None));
  if (member) Put(d.p, MemberKey(), NewRef(Py_None));
  for (PyObject* key : {k.format, k.offset, k.items}) Put(d.p, key, NewRef(Py_None));
  if (charset) Put(d.p, k.charset, NewRef(Py_None));
  Put(d.p, k.result, NewRef(Py_None));
  t = d.release();
  return t;
}

// An archive (or a file in which nothing was recognised: format None) as
// list() gives it; `file` is the file's name as valid UTF-8, `fileText`,
// when given, that name as a str already (the caller's path).
PyObject* ArchiveDict(const std::string& file, const PackedListing& l, const PackedArchive& a,
                      PyObject* fileText) {
  const Keys& k = K();
  Ref d(PyDict_Copy(ArchiveTemplate(a.Member, a.Fmt != nullptr)));
  Put(d.p, k.file, fileText ? NewRef(fileText) : Utf8Text(file));
  if (a.Member) {  // on a disk image, or inside a container
    const MemberPath& m = a.A->Member;
    Ref member(PyList_New(Py_ssize_t(m.size())));
    for (size_t i = 0; i < m.size(); ++i)
      PyList_SET_ITEM(member.p, Py_ssize_t(i), Utf8Text(SanitizeUtf8(m[i])));
    Put(d.p, MemberKey(), member.release());
  }
  Put(d.p, k.format, a.Fmt ? TagText(*a.Fmt) : NewRef(Py_None));
  Put(d.p, k.offset, Number(a.Offset));
  {
    Ref list(PyList_New(Py_ssize_t(a.Count)));
    for (uint32_t i = 0; i < a.Count; ++i)
      PyList_SET_ITEM(list.p, Py_ssize_t(i), ItemDict(l, l.Items[a.First + i]));
    Put(d.p, k.items, list.release());
  }
  if (a.Fmt) Put(d.p, k.charset, CharsetText(l.At(a.CharsetAt, a.CharsetLen)));
  Put(d.p, k.result, ResultText(a.Result));
  return d.release();
}


// Python threads calling list() one small file after another hand the GIL
// round: each lets go of it for its listing and wants it back a few
// microseconds later, while another thread holds it for its own dicts. A
// thread that waits for the GIL in Python's way sleeps, and each hand-over
// then costs a wake-up (a futex call by the one letting go, a scheduling by
// the one woken) longer than the listing. So a thread done with its listing
// first watches, for a bounded while, for another listing to let go of the
// GIL and takes it then, awake; only past that while does it wait as
// Python waits. Either way the GIL is taken by PyEval_RestoreThread: the
// watching decides when, never whether.
// A listing let go of the GIL and no watcher has taken it since.
alignas(64) std::atomic<bool> gLetGo{false};
constexpr auto kWatchFor = std::chrono::microseconds(200);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void LetGo() { gLetGo.store(true, std::memory_order_release); }

bool TakeLetGo() {
  return gLetGo.load(std::memory_order_relaxed) &&
         gLetGo.exchange(false, std::memory_order_acquire);
}

// Without the GIL, before PyEval_RestoreThread.
void WatchForGil() {
  if (TakeLetGo()) return;
  const auto until = std::chrono::steady_clock::now() + kWatchFor;
  do {
    for (int i = 0; i < 64; ++i)
      if (TakeLetGo()) return;
  } while (std::chrono::steady_clock::now() < until);
}

class Unlocked {
 public:
  Unlocked() : state_(PyEval_SaveThread()) { LetGo(); }
  ~Unlocked() {
    WatchForGil();
    PyEval_RestoreThread(state_);
  }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* state_;
};

// A listing whose dicts are still to be made: its records packed without
// the GIL, the dicts made with it.
struct Pending {
  const std::string* File = nullptr;          // the file's name as valid UTF-8
  PyObject* FileText = nullptr;               // or that name as a str: the caller's path
  bool All = false;                           // scan(): a list of every archive
  PackedListing Packed;                       // the archives and their items
};

// The dicts of a listing; the caller's path is the `file` text where it
// can be.
PyObject* Make(const Pending& p) {
  const PackedListing& l = p.Packed;
  PyObject* const fileText = p.FileText;
  if (!p.All) return ArchiveDict(*p.File, l, l.Archives.front(), fileText);
  Ref out(PyList_New(Py_ssize_t(l.Archives.size())));
  for (size_t i = 0; i < l.Archives.size(); ++i)
    PyList_SET_ITEM(out.p, Py_ssize_t(i), ArchiveDict(*p.File, l, l.Archives[i], fileText));
  return out.release();
}

// With the GIL: the collector is held off while dicts are made (they hold no
// cycles, and it would walk every one of them again and again as they pile up).
struct CollectorOff {
  const bool was = PyGC_Disable() != 0;
  ~CollectorOff() {
    if (was) PyGC_Enable();
  }
};

// With the GIL: this listing's dicts.
py::object MakeDicts(Pending& mine) {
  const CollectorOff off;
  return py::reinterpret_steal<py::object>(Make(mine));
}

// The options every Python listing starts from: one file at a time, as
// `basefmt list FILE` lists it.
ListOptions PyListing(const CharsetChoice& cs, char delimiter) {
  ListOptions o;
  o.Charset = cs;
  o.Base.Delimiter = delimiter;
  o.Recursive = true;  // nothing to complain of: the caller sees format None
  o.ShowUnrecognisedFiles = true;
  return o;
}

// One file through the pipeline, into records (no Python object touched).
struct Recorded {
  RecordingSink sink;
  FileListing got;
  bool changed = false;
  std::string error;  // the file's own failure
};
void RecordFile(const Module& module, const std::string& file, const ListOptions& o,
                std::shared_ptr<const FileData> data, Recorded& out) {
  WalkEntry e;
  e.Path = file;
  out.got = ListEntry(module, e, o, out.sink, std::move(data));
  for (const RecordingSink::Failed& f : out.sink.Failures)
    if (f.Member.empty() && out.error.empty()) out.error = f.Message;
  for (const ListedArchive& a : out.sink.Archives)
    if (!a.Error.empty()) out.changed = true;
  if (out.error == ChangedWhileRead(file)) out.changed = true;
}

// FileData::FromPath looks before it opens: a named pipe or a device is
// refused without being opened.
std::shared_ptr<const FileData> OpenData(const std::string& path) {
  return FileData::FromPath(path);
}

// Opens the file; an OpenError is kept for the caller to raise with the GIL.
std::shared_ptr<const FileData> OpenQuiet(const std::string& path, std::string& error,
                                          bool& tooLarge) {
  // Called while the GIL is released, where no Python exception may be raised. A null result tells
  // the caller to raise later from `error` and `tooLarge`; exceptions other than OpenError pass
  // through.
  try {
    return OpenData(path);
  } catch (const TooLarge& e) {
    // This handler has to stand before the one for OpenError, its base class, which would
    // otherwise catch it and lose the distinction.
    error = e.what();
    tooLarge = true;
  } catch (const OpenError& e) {
    error = e.what();
  }
  return nullptr;
}

// A file that shrank while it was read: FileChanged, whatever was listed.
void RaiseIfChanged(const FileData& file, const PathArg& p) {
  // Meant to be called after the listing and before results are built, because only then is it
  // known whether the data held still for the whole read.
  if (file.Changed()) RaiseOsError(gChanged, EIO, "changed while it was read", p.object);
}

// Rebuilds the exception from its text, since the original was caught while the GIL was released.
// The type matters: RaiseOpenError looks at it to pick FileTooLarge.
[[noreturn]] void RaiseOpenFailure(const std::string& error, bool tooLarge, const PathArg& p) {
  if (tooLarge) RaiseOpenError(TooLarge(error), p);
  RaiseOpenError(OpenError(error), p);
}

py::dict List(const py::object& path, const std::optional<std::string>& format,
              const std::optional<long long>& offset, const py::object& delimiter,
              const py::object& listing, const std::string& charset) {
  const Module& module = Module::Linked();
  const PathArg p = ToPath(path);
  ListOptions o = PyListing(ToCharset(charset), ToDelimiter(delimiter));
  o.Base.Offset = offset ? ToOffset(*offset) : 0;
  o.OffsetGiven = offset.has_value();
  o.Base.Only = ToFormat(module, format);
  std::optional<PathArg> lp;
  if (!listing.is_none()) lp = ToPath(listing);

  Recorded rec;
  std::string error;
  bool tooLarge = false, listingFailed = false;
  std::shared_ptr<const FileData> data;
  std::string fileText;
  Pending pending;
  pending.File = &fileText;
  if (PyUnicode_CheckExact(p.object.ptr()) && PyUnicode_IS_ASCII(p.object.ptr()))
    pending.FileText = p.object.ptr();  // `file` is this very text
  {
    Unlocked unlocked;
    fileText = SanitizeUtf8(p.bytes);
    if (lp) {
      o.Base.Listing = OpenQuiet(lp->bytes, error, tooLarge);
      listingFailed = !o.Base.Listing;
    }
    if (!listingFailed) data = OpenQuiet(p.bytes, error, tooLarge);
    if (data) RecordFile(module, p.bytes, o, data, rec);
    if (data && !rec.changed) {
      if (rec.sink.Archives.empty()) {  // not expected: every file gives one
        rec.sink.Archives.emplace_back().Offset = o.Base.Offset;
      }
      Pack(&rec.sink.Archives.front(), 1, pending.Packed);
    }
  }
  if (!data) RaiseOpenFailure(error, tooLarge, listingFailed ? *lp : p);
  if (rec.changed) RaiseOsError(gChanged, EIO, "changed while it was read", p.object);
  return py::reinterpret_steal<py::dict>(MakeDicts(pending).release());
}

py::object Detect(const py::object& path, const std::optional<long long>& offset) {
  const Module& module = Module::Linked();
  const PathArg p = ToPath(path);
  ListOptions o = PyListing(CharsetChoice{}, '/');
  o.Base.Offset = offset ? ToOffset(*offset) : 0;
  o.OffsetGiven = offset.has_value();
  std::string error;
  bool tooLarge = false;
  Detected r;
  std::shared_ptr<const FileData> data;
  {
    Unlocked unlocked;
    data = OpenQuiet(p.bytes, error, tooLarge);
    if (data) r = DetectFile(module, data, p.bytes, o);
  }
  if (!data) RaiseOpenFailure(error, tooLarge, p);
  RaiseIfChanged(*data, p);
  return r.Fmt ? py::object(py::str(r.Fmt->Tag)) : py::object(py::none());
}

py::list Formats() {
  py::list out;
  for (const Format& f : Module::Linked().formats()) {
    py::dict d;
    for (const DescriptorField& fld : kDescriptorTextFields) {
      // The table pairs each field name with a pointer to the member, so the dict's keys follow
      // the table and a field added there appears here too. A null text becomes None.
      const char* text = f.Info->*fld.member;
      d[fld.name] = text ? py::object(Utf8(text)) : py::object(py::none());
    }
    // Numbers, which the table of text fields does not hold, so they are added by name.
    d["ModeByte"] = py::int_(f.Info->ModeByte);
    d["Flags"] = py::int_(f.Info->Flags);
    out.append(d);
  }
  return out;
}

// What a listing into JSON Lines found, for summaries.
struct Account {
  // The defaults describe a file in which nothing was recognised. An account left untouched, such
  // as that of a skipped folder, therefore reads as None, None, 0, None.
  const Format* fmt = nullptr;
  Outcome result = Outcome::NotRecognised;
  uint64_t items = 0;
  std::string error;
};

// The lines, and each account as (format or None, result or None, items,
// error or None).
py::tuple LinesAndAccounts(const rapidjson::StringBuffer& buffer,
                           const std::vector<Account>& accounts) {
  // Makes Python objects, so callers run it after their unlocked block has ended. The accounts
  // keep their order.
  py::list out(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    const Account& a = accounts[i];
    out[i] = py::make_tuple(a.fmt ? py::object(py::str(a.fmt->Tag)) : py::object(py::none()),
                            TextOrNone(OutcomeName(a.result)), py::int_(a.items),
                            a.error.empty() ? py::object(py::none()) : py::object(Utf8(a.error)));
  }
  // Passed with its length and as bytes: the lines are UTF-8 already and need no decoding.
  return py::make_tuple(py::bytes(buffer.GetString(), buffer.GetSize()), out);
}

// The JSON objects of `basefmt list --jsonl`, a line each, with an account
// of every object the summary counts.
class LinesSink : public JsonListingSink {
 public:
  explicit LinesSink(rapidjson::StringBuffer& b) : JsonListingSink(writer_, b), b_(b), writer_(b) {}
  void ArchiveBegin(const ArchiveStart& a) override {
    fmt_ = a.Detected.Fmt;
    JsonListingSink::ArchiveBegin(a);
  }
  void ArchiveEnd(const ListResult& r, const std::string& error) override {
    JsonListingSink::ArchiveEnd(r, error);
    Accounts.push_back({fmt_, r.Result, r.Items, error});
  }
  void Unrecognised(const Place& where, const FileData& data, uint64_t offset) override {
    JsonListingSink::Unrecognised(where, data, offset);
    if (where.Member.empty()) Accounts.push_back({});
  }
  void Failure(const Place& where, const std::string& message) override {
    JsonListingSink::Failure(where, message);
    Accounts.push_back({nullptr, Outcome::NotRecognised, 0, message});
  }
  std::vector<Account> Accounts;

 protected:
  void ObjectBegins() override { writer_.Reset(b_); }
  void ObjectEnds() override { b_.Put('\n'); }

 private:
  rapidjson::StringBuffer& b_;
  JsonWriter writer_;
  const Format* fmt_ = nullptr;
};

// A walk entry as list_lines takes it: a path, a (path, text) pair for an
// entry that could not be read (text as the CLI writes it, "path: why"),
// or a (path, why, "skipped") triple.
WalkEntry ToEntry(const py::object& p) {
  WalkEntry e;
  if (!py::isinstance<py::tuple>(p)) {
    e.Path = ToPath(p).bytes;
    return e;
  }
  const py::tuple t = p.cast<py::tuple>();
  const bool skipped = t.size() == 3 && std::string(py::str(t[2])) == "skipped";
  if (t.size() != 2 && !skipped)
    throw py::type_error("an unreadable entry is a (path, text) pair, a skipped one a "
                         "(path, text, 'skipped') triple");
  e.Path = ToPath(t[0]).bytes;
  e.Message = std::string(py::str(t[1]));
  e.What = skipped ? WalkEntry::Kind::Skipped : WalkEntry::Kind::Error;
  const std::string prefix = e.Path + ": ";
  if (!skipped && e.Message.compare(0, prefix.size(), prefix) == 0) e.Message.erase(0, prefix.size());
  return e;
}

// Lists many files into JSON Lines, byte for byte the objects `basefmt list
// -r --all --jsonl` writes, and one account per path: (format or None,
// result or None, items, error or None).
py::tuple ListLines(const std::vector<py::object>& paths, const py::object& delimiter,
                    const std::string& charset) {
  const Module& module = Module::Linked();
  const ListOptions o = PyListing(ToCharset(charset), ToDelimiter(delimiter));
  std::vector<WalkEntry> entries;
  entries.reserve(paths.size());
  for (const py::object& p : paths) entries.push_back(ToEntry(p));
  std::vector<Account> accounts(entries.size());
  rapidjson::StringBuffer buffer;
  {
    py::gil_scoped_release unlocked;
    for (size_t i = 0; i < entries.size(); ++i) {
      LinesSink sink(buffer);
      ListEntry(module, entries[i], o, sink);
      if (!sink.Accounts.empty()) accounts[i] = sink.Accounts.front();
    }
  }
  return LinesAndAccounts(buffer, accounts);
}

// Lists many files on the host's threads, each file's dict as list() gives
// it (or {'file', 'format': None, 'error'}). The workers never take the
// GIL; the calling thread turns each file's records into Python objects in
// order as soon as it is listed, and waits without the GIL for the next.
py::list ListMany(const std::vector<py::object>& paths, const py::object& delimiter,
                  const std::string& charset, const std::optional<long long>& threads) {
  const Module& module = Module::Linked();
  const ListOptions o = PyListing(ToCharset(charset), ToDelimiter(delimiter));
  if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
  std::vector<std::string> files;
  files.reserve(paths.size());
  for (const py::object& p : paths) files.push_back(ToPath(p).bytes);
  const size_t n = files.size();
  struct Listed {
    Recorded rec;
    PackedListing packed;  // the first archive, as its dict is made
    std::atomic<bool> ready{false};
  };
  std::vector<Listed> listed(n);
  const size_t cores = UsableCores();
  const size_t want = std::min<size_t>(threads ? size_t(*threads) : cores, n);

  // Files are taken a few at a time from the front, so they are ready
  // roughly in order.
  constexpr size_t kRun = 8;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
  const auto work = [&] {
    for (;;) {
      const size_t at = next.fetch_add(kRun);
      if (at >= n || stop.load()) break;
      for (size_t i = at; i < std::min(n, at + kRun); ++i) {
        try {
          Recorded& r = listed[i].rec;
          RecordFile(module, files[i], o, nullptr, r);
          if (r.error.empty() && !r.changed && !r.sink.Archives.empty())
            Pack(&r.sink.Archives.front(), 1, listed[i].packed);
        } catch (const std::exception& e) {  // memory
          listed[i].rec.error = e.what();
        }
        listed[i].ready.store(true, std::memory_order_release);
      }
      { std::lock_guard<std::mutex> lock(m); }
      cv.notify_one();
    }
  };
  std::vector<std::thread> workers;
  if (want > 1) {
    py::gil_scoped_release unlocked;
    try {
      while (workers.size() < want) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // goes on with the threads it has, or lists on this one
    }
  }
  struct Joiner {
    std::vector<std::thread>& workers;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop = true;
      py::gil_scoped_release unlocked;
      for (std::thread& t : workers) t.join();
    }
  } joiner{workers, stop};
  if (workers.empty()) {  // one thread: every file listed without the GIL, then turned
    py::gil_scoped_release unlocked;
    work();
  }

  const CollectorOff collectorOff;
  const Keys& k = K();
  py::list out(n);
  for (size_t i = 0; i < n; ++i) {
    Listed& l = listed[i];
    while (!l.ready.load(std::memory_order_acquire)) {
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(100),
                    [&] { return l.ready.load(std::memory_order_acquire); });
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    Recorded& r = l.rec;
    std::string error = r.error;
    if (error.empty() && r.changed) error = ChangedWhileRead(files[i]);
    if (!error.empty() || r.sink.Archives.empty()) {
      py::dict e;
      Set(e, k.file, Utf8(files[i]));
      Set(e, k.format, py::none());
      Set(e, k.error, Utf8(error));
      out[i] = e;
    } else {
      PyObject* path = paths[i].ptr();
      const bool ascii = PyUnicode_CheckExact(path) && PyUnicode_IS_ASCII(path);
      out[i] = py::reinterpret_steal<py::object>(
          ArchiveDict(ascii ? std::string() : SanitizeUtf8(files[i]), l.packed,
                      l.packed.Archives.front(), ascii ? path : nullptr));
    }
    RecordingSink().Archives.swap(r.sink.Archives);
    PackedListing().Items.swap(l.packed.Items);
    if (i % 256 == 255 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return out;
}

py::list Scan(const py::object& path, const std::optional<std::string>& format,
              const py::object& delimiter, const std::string& charset) {
  const Module& module = Module::Linked();
  const PathArg p = ToPath(path);
  ListOptions o = PyListing(ToCharset(charset), ToDelimiter(delimiter));
  o.Scan = true;
  o.ShowUnrecognisedFiles = false;
  o.Base.Only = ToFormat(module, format);
  Recorded rec;
  std::string error;
  bool tooLarge = false;
  std::shared_ptr<const FileData> data;
  std::string fileText;
  Pending pending;
  pending.File = &fileText;
  if (PyUnicode_CheckExact(p.object.ptr()) && PyUnicode_IS_ASCII(p.object.ptr()))
    pending.FileText = p.object.ptr();  // `file` is this very text
  pending.All = true;
  {
    Unlocked unlocked;
    fileText = SanitizeUtf8(p.bytes);
    data = OpenQuiet(p.bytes, error, tooLarge);
    if (data) RecordFile(module, p.bytes, o, data, rec);
    if (data && !rec.changed) {
      Pack(rec.sink.Archives.data(), rec.sink.Archives.size(), pending.Packed);
    }
  }
  if (!data) RaiseOpenFailure(error, tooLarge, p);
  if (rec.changed) RaiseOsError(gChanged, EIO, "changed while it was read", p.object);
  return py::reinterpret_steal<py::list>(MakeDicts(pending).release());
}

// The way back from ToPath: bytes that do not decode become surrogates under the usual POSIX
// settings, so the text can be passed in again and names the same file. Utf8 does not serve here,
// as it may change the bytes.
py::str FsText(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), Py_ssize_t(bytes.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// The walk is gathered whole without the GIL and then sorted into two lists, each in walk order.
py::tuple Walk(const std::vector<py::object>& roots, bool recursive,
               const std::vector<std::string>& include, const std::vector<std::string>& exclude,
               bool follow) {
  std::vector<std::string> paths;
  for (const py::object& r : roots) paths.push_back(ToPath(r).bytes);
  WalkOptions opt;
  opt.Recursive = recursive;
  opt.Follow = follow;
  opt.Include = include;
  opt.Exclude = exclude;
  std::vector<WalkEntry> entries;
  {
    py::gil_scoped_release unlocked;
    entries = WalkAll(paths, opt);
  }
  py::list files, errors;
  for (const WalkEntry& e : entries) {
    // Folders the walk did not enter match neither branch and appear in neither list; WalkEntries
    // reports them.
    if (e.What == WalkEntry::Kind::File) {
      files.append(FsText(e.Path));
    } else if (e.What == WalkEntry::Kind::Error) {
      py::dict d;
      d["path"] = FsText(e.Path);
      d["error"] = Utf8(e.Message);
      errors.append(d);
    }
  }
  return py::make_tuple(files, errors);
}

py::list WalkEntries(const std::vector<py::object>& roots, const std::vector<std::string>& include,
                     const std::vector<std::string>& exclude, bool follow, bool split) {
  std::vector<std::string> paths;
  for (const py::object& r : roots) paths.push_back(ToPath(r).bytes);
  WalkOptions opt;
  opt.Recursive = true;
  opt.Follow = follow;
  opt.Include = include;
  opt.Exclude = exclude;
  opt.Split = split;
  std::vector<WalkEntry> entries;
  {
    py::gil_scoped_release unlocked;
    entries = WalkAll(paths, opt);
  }
  py::list out;
  for (const WalkEntry& e : entries) {
    if (e.What == WalkEntry::Kind::File) out.append(FsText(e.Path));
    else if (e.What == WalkEntry::Kind::Error)
      out.append(py::make_tuple(FsText(e.Path), Utf8(e.Path + ": " + e.Message)));
    else if (e.What == WalkEntry::Kind::Folder)
      out.append(py::make_tuple(FsText(e.Path), "", "folder"));
    else
      out.append(py::make_tuple(FsText(e.Path), Utf8(e.Message), "skipped"));
  }
  return out;
}

// --into for one file: JSON Lines, the objects `basefmt list|scan --into
// --jsonl` writes for it (with -r --all, `all`: members in which nothing was
// recognised too), and an account (format, result, items, error) per object
// the summary counts.
py::tuple IntoLines(const py::object& path, bool scan, bool all, const py::object& delimiter,
                    const std::string& charset, uint64_t maxMember, uint64_t maxTotal,
                    unsigned depth) {
  const Module& module = Module::Linked();
  const std::string file = ToPath(path).bytes;
  ListOptions o = PyListing(ToCharset(charset), ToDelimiter(delimiter));
  if (depth < 1) throw py::value_error("depth must be at least 1");
  o.Scan = scan;
  o.Into = true;
  o.Limits.MaxMember = maxMember;
  o.Limits.MaxTotal = maxTotal;
  o.Limits.Depth = depth;
  o.ShowUnrecognisedMembers = all;
  rapidjson::StringBuffer buffer;
  std::vector<Account> accounts;
  {
    py::gil_scoped_release unlocked;
    WalkEntry e;
    e.Path = file;
    LinesSink sink(buffer);
    ListEntry(module, e, o, sink);
    accounts = std::move(sink.Accounts);
  }
  return LinesAndAccounts(buffer, accounts);
}

// The cluster's lines: each object of `list --jsonl` with every key of the
// field table in its order (absent: null, a list empty, `encrypted` false),
// or with `flat` one line per item beside its archive's keys ("item": its
// place, null on the one line of an object without items).
py::bytes StableLines(const py::bytes& text, bool flat) {
  const std::string in = text;
  rapidjson::StringBuffer out;
  bool bad = false;
  {
    py::gil_scoped_release unlocked;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    const auto value = [&w](const rapidjson::Value& o, const Field& f, bool item) {
      const auto m = o.FindMember(f.Key);
      if (m != o.MemberEnd()) {
        m->value.Accept(w);
      } else if (std::strncmp(f.Python, "builtins.list", 13) == 0) {
        w.StartArray();
        w.EndArray();
      } else if (item && std::strcmp(f.Python, "bool") == 0) {
        w.Bool(false);
      } else {
        w.Null();
      }
    };
    // One line's values in buffers used again for every line: no
    // allocation a line unless a line outgrows them.
    std::vector<char> values(size_t(1) << 16), stack(size_t(1) << 12);
    rapidjson::MemoryPoolAllocator<> valueAlloc(values.data(), values.size());
    rapidjson::MemoryPoolAllocator<> stackAlloc(stack.data(), stack.size());
    for (size_t at = 0; at < in.size() && !bad; valueAlloc.Clear(), stackAlloc.Clear()) {
      size_t end = in.find('\n', at);
      if (end == std::string::npos) end = in.size();
      rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                 rapidjson::MemoryPoolAllocator<>>
          d(&valueAlloc, 1024, &stackAlloc);
      if (end > at) d.Parse(in.data() + at, end - at);
      at = end + 1;
      if (d.IsNull()) continue;  // an empty line
      if (d.HasParseError() || !d.IsObject()) {
        bad = true;
        break;
      }
      const auto im = d.FindMember("items");
      const rapidjson::Value* items =
          im != d.MemberEnd() && im->value.IsArray() ? &im->value : nullptr;
      const size_t n = items ? items->Size() : 0;
      const auto archive = [&] {
        for (size_t k = 0; k < kArchiveFieldCount; ++k) {
          const Field& f = kArchiveFields[k];
          const bool isItems = std::strcmp(f.Key, "items") == 0;
          if (isItems && flat) continue;
          w.Key(f.Key);
          if (!isItems) {
            value(d, f, false);
            continue;
          }
          w.StartArray();
          for (size_t i = 0; i < n; ++i) {
            w.StartObject();
            for (size_t j = 0; j < kItemFieldCount; ++j) {
              w.Key(kItemFields[j].Key);
              if ((*items)[i].IsObject()) value((*items)[i], kItemFields[j], true);
              else w.Null();
            }
            w.EndObject();
          }
          w.EndArray();
        }
      };
      for (size_t i = 0; i < (flat ? std::max<size_t>(n, 1) : 1); ++i) {
        w.Reset(out);
        w.StartObject();
        archive();
        if (flat) {
          w.Key("item");
          if (n) w.Uint64(i);
          else w.Null();
          for (size_t j = 0; j < kItemFieldCount; ++j) {
            w.Key(kItemFields[j].Key);
            if (n && (*items)[i].IsObject()) value((*items)[i], kItemFields[j], true);
            else w.Null();
          }
        }
        w.EndObject();
        out.Put('\n');
      }
    }
  }
  if (bad) throw py::value_error("not JSON Lines of archive objects");
  return py::bytes(out.GetString(), out.GetSize());
}

// The field table: (key, Python type, always there) per archive and item field.
py::tuple Fields() {
  const auto rows = [](const Field* f, size_t n) {
    py::list out;
    for (size_t i = 0; i < n; ++i) out.append(py::make_tuple(f[i].Key, f[i].Python, f[i].Always));
    return out;
  };
  return py::make_tuple(rows(kArchiveFields, kArchiveFieldCount), rows(kItemFields, kItemFieldCount));
}


// ---- list(), scan() and detect() called straight, without pybind11's
// dispatcher: they are called once per file, by the thousand, from threads
// that each hold the GIL for it.

// A call's arguments by Python's rules: the first `positional` by place or
// by name, the rest by name only. out[i] is null for one not given.
bool TakeArgs(const char* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              const char* const* names, Py_ssize_t count, Py_ssize_t positional, PyObject** out) {
  if (nargs > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional arguments (%zd given)", fn,
                 positional, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t named = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t j = 0; j < named; ++j) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, j);
    Py_ssize_t i = 0;
    while (i < count && PyUnicode_CompareWithASCIIString(key, names[i]) != 0) ++i;
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
      return false;
    }
    if (out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fn, names[i]);
      return false;
    }
    out[i] = args[nargs + j];
  }
  if (!out[0]) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fn, names[0]);
    return false;
  }
  return true;
}

bool IsNone(PyObject* o) { return !o || o == Py_None; }

std::string TextArg(PyObject* o, const char* what) {
  Py_ssize_t n = 0;
  if (PyUnicode_Check(o)) {
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw py::error_already_set();
    return std::string(s, size_t(n));
  }
  if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), size_t(PyBytes_GET_SIZE(o)));
  throw py::type_error(std::string(what) + " must be a str");
}

std::optional<std::string> OptionalText(PyObject* o, const char* what) {
  if (IsNone(o)) return std::nullopt;
  return TextArg(o, what);
}

std::optional<long long> OptionalOffset(PyObject* o) {
  if (IsNone(o)) return std::nullopt;
  if (PyFloat_Check(o) || !PyIndex_Check(o)) throw py::type_error("offset must be an int or None");
  const Ref i(PyNumber_Index(o));
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(i.p, &overflow);
  if (overflow) throw py::type_error("offset does not fit in 64 bits");
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

py::object Arg(PyObject* o, const char* byDefault) {
  if (o) return py::reinterpret_borrow<py::object>(o);
  return py::str(byDefault);
}

template <typename F>
PyObject* Call(F&& f) {
  try {
    return f().release().ptr();
  } catch (...) {
    py::detail::translate_exception(std::current_exception());
    return nullptr;
  }
}

PyObject* ListCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path", "format", "offset", "delimiter", "listing", "charset"};
  PyObject* a[6] = {};
  if (!TakeArgs("list", args, nargs, kwnames, names, 6, 5, a)) return nullptr;
  return Call([&] {
    return List(py::reinterpret_borrow<py::object>(a[0]), OptionalText(a[1], "format"),
                OptionalOffset(a[2]), Arg(a[3], "/"),
                a[4] ? py::reinterpret_borrow<py::object>(a[4]) : py::none(),
                a[5] ? TextArg(a[5], "charset") : std::string("auto"));
  });
}

PyObject* ScanCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path", "format", "delimiter", "charset"};
  PyObject* a[4] = {};
  if (!TakeArgs("scan", args, nargs, kwnames, names, 4, 3, a)) return nullptr;
  return Call([&] {
    return Scan(py::reinterpret_borrow<py::object>(a[0]), OptionalText(a[1], "format"),
                Arg(a[2], "/"), a[3] ? TextArg(a[3], "charset") : std::string("auto"));
  });
}

PyObject* DetectCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path", "offset"};
  PyObject* a[2] = {};
  if (!TakeArgs("detect", args, nargs, kwnames, names, 2, 2, a)) return nullptr;
  return Call([&] { return Detect(py::reinterpret_borrow<py::object>(a[0]), OptionalOffset(a[1])); });
}

// Adds fn to the module as a built-in function of its own.
void AddFunction(py::module_& m, PyMethodDef& def) {
  const py::object name = m.attr("__name__");
  PyObject* f = PyCFunction_NewEx(&def, nullptr, name.ptr());
  if (!f) throw py::error_already_set();
  m.attr(def.ml_name) = py::reinterpret_steal<py::object>(f);
}

}  // namespace

PYBIND11_MODULE(_basefmt, m) {
  m.doc() =
      "base.fmt's host layer and driver: recognise and list the items of 26 DOS-era archive "
      "formats. Listings release the GIL.";
  m.attr("__version__") = BASEFMT_VERSION;
  py::options options;
  options.disable_function_signatures();  // each docstring opens with its own

  gTooLarge = PyErr_NewExceptionWithDoc(
      "basefmt.FileTooLarge",
      "A file larger than this host can map (2 GiB on a 32-bit host).",
      PyExc_OSError, nullptr);
  m.attr("FileTooLarge") = py::handle(gTooLarge);
  gChanged = PyErr_NewExceptionWithDoc(
      "basefmt.FileChanged",
      "The file shrank while it was read (another process truncated it): what was listed "
      "from it is not the file's, so nothing is returned.",
      PyExc_OSError, nullptr);
  m.attr("FileChanged") = py::handle(gChanged);

  m.def("formats", &Formats,
        "formats() -> list[dict]\n\n"
        "The registered formats in registration order: one dict per descriptor row, with the "
        "text fields by name (ModuleName, Tag, Description, Packer, Unpacker, ... OptionChar), "
        "ModeByte and Flags, as `basefmt formats --json` prints them.");

  static PyMethodDef detectDef = {
      "detect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&DetectCall)),
      METH_FASTCALL | METH_KEYWORDS,
      "detect(path, offset=None) -> str | None\n\n"
        "The tag of the first format (in registration order) that recognises an archive at "
        "`offset` of the file, or None. Without an offset, a program no reader recognises "
        "at 0 is looked behind, as list() does.\n\n"
        "Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError, ...) with the "
        "file name when the file cannot be read."};
  AddFunction(m, detectDef);

  static PyMethodDef listDef = {
      "list", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ListCall)),
      METH_FASTCALL | METH_KEYWORDS,
      "list(path, format=None, offset=None, delimiter='/', listing=None, *, charset='auto') "
        "-> dict\n\n"
        "Lists the archive in the file: the object `basefmt list --json` prints for it in "
        "`archives`:\n"
        "  {'file', 'format' (tag or None), 'offset', 'items': [...], 'charset', 'result'}\n"
        "with each item {'name' (decoded with the archive's 'charset', None when the reader "
        "gave no name), 'path' (the name with '/' between folders, no leading space or '/', "
        "'/' after a folder), 'name_hex', 'size', 'packed', 'dos_datetime', 'datetime' (ISO "
        "text or None), 'attr', 'encrypted' (True, only on encrypted ZIP, ARJ and RAR "
        "entries), 'name_bytes' (the exact bytes)}.\n"
        "`result` is 'NoMoreItems', 'BadArchive' (a damaged archive: the items before the "
        "damage are there; not an exception) or 'Endless', and None when no format recognised "
        "the file (or its format needs the listing text).\n\n"
        "format: try only the format with this tag (case-insensitive); offset: where the "
        "archive starts (without it, a program no reader recognises at 0 gives the first "
        "archive behind its loader, as `basefmt list` does); delimiter: the path delimiter in names (one ASCII character); "
        "listing: path of the archiver's listing text for the formats that list from it (AIN, "
        "UC2); charset: how `name` decodes the bytes: 'auto' (UTF-8 for an archive "
        "whose non-ASCII names are all valid UTF-8, else CP437) or CP437, CP850, CP866, "
        "CP932, LATIN1, UTF-8 for every archive.\n\n"
        "Raises OSError subclasses with the file name, "
        "ValueError for an unknown format or charset, a bad offset or delimiter."};
  AddFunction(m, listDef);

  static PyMethodDef scanDef = {
      "scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&ScanCall)),
      METH_FASTCALL | METH_KEYWORDS,
      "scan(path, format=None, delimiter='/', *, charset='auto') -> list[dict]\n\n"
        "Finds the archives in the file, also those that do not start at offset 0 "
        "(self-extracting programs, archives behind a loader, disk and CD images): one pass "
        "over the bytes for the signatures of the readers that have one, that reader's "
        "detection where its archive would start, and every reader at offset 0. Returns one "
        "dict per archive found, in the order of their offsets, each as list() gives it with "
        "its 'offset'. A candidate inside an archive already found is not reported again. "
        "AIN, HPK, INS, SWG, ZOO and the DIR02 kind of DIR are found only at offset 0.\n\n"
        "format: search for this format alone. Raises as list() does."};
  AddFunction(m, scanDef);

  m.def("walk", &Walk, py::arg("roots"), py::arg("recursive") = true,
        py::arg("include") = std::vector<std::string>{},
        py::arg("exclude") = std::vector<std::string>{}, py::arg("follow") = false,
        "walk(roots, recursive=True, include=[], exclude=[], follow=False) -> "
        "tuple[list[str], list[dict]]\n\n"
        "The files `basefmt list -r` lists, in its order: the roots as given, each "
        "directory's entries sorted by their bytes, depth first; links to files listed, links "
        "to folders below a root followed only with follow=True (`-L`), no directory walked "
        "twice. Roots that are not directories are taken as files (a missing one is reported "
        "where it is listed). include/exclude: globs on the base name, letter case ignored. "
        "Returns (files, errors): the files and the entries that could not be read "
        "({'path', 'error'}).");

  m.def("list_lines", &ListLines, py::arg("paths"), py::arg("delimiter") = "/",
        py::kw_only(), py::arg("charset") = "auto",
        "list_lines(paths, delimiter='/', *, charset='auto') -> tuple[bytes, list[tuple]]\n\n"
        "Lists many files in one call: JSON Lines with one object per file, byte for byte what "
        "`basefmt list --json` writes for it (an unreadable file gives {'file', 'format': null, "
        "'error'}), and for each file (format, result, items, error). A (path, text) pair in "
        "`paths` stands for an entry a walk could not read: it gives the error object with "
        "that text, as `basefmt list -r` writes it; a (path, text, 'skipped') triple a folder "
        "the walk did not enter: {'file', 'format': null, 'skipped'}.");

  m.def("list_many", &ListMany, py::arg("paths"), py::arg("delimiter") = "/", py::kw_only(),
        py::arg("charset") = "auto", py::arg("threads") = py::none(),
        "list_many(paths, delimiter='/', *, charset='auto', threads=None) -> list[dict]\n\n"
        "Lists many files at once on `threads` threads of the host (default: one per core, "
        "never more than the files), which list without the GIL: one dict per path, in "
        "order, as list(path, delimiter=delimiter, charset=charset) gives it, or for a file "
        "that cannot be read or that changed while it was read {'file', 'format': None, "
        "'error'} with the text `basefmt list --json` writes. The calling thread makes each "
        "file's dict as soon as it is listed, so this is the fast way to list many small "
        "files: list() from many Python threads still makes every dict under the GIL.");

  m.def("_walk_entries", &WalkEntries, py::arg("roots"), py::arg("include"),
        py::arg("exclude"), py::arg("follow") = false, py::arg("split") = false,
        "The recursive walk's entries in order, for list_lines: a path for a file, a (path, "
        "text) pair for an entry that could not be read, a (path, text, 'skipped') triple for "
        "a folder not entered. With split (not with follow), the walk stays in the roots: a "
        "folder it would enter is a (path, '', 'folder') triple, to walk as a root.");

  m.def("_stable_lines", &StableLines, py::arg("text"), py::arg("flat"),
        "JSON Lines of archive objects with every key of the field table in its order "
        "(absent: null, lists empty, encrypted false); with flat, one line per item.");

  m.def("_fields", &Fields,
        "The field table: ([(key, type, always)] of an archive, the same of an item).");

  m.def("_live_blocks", &LiveBlocks, "Blocks the module holds now (for tests).");

  m.def("_into_lines", &IntoLines, py::arg("path"), py::arg("scan"), py::arg("all"),
        py::arg("delimiter"), py::arg("charset"), py::arg("max_member"), py::arg("max_total"),
        py::arg("depth"),
        "The JSON Lines of `basefmt list|scan --into --jsonl --no-sfx` for one file (with "
        "`all`, as under -r --all), and an account (format, result, items, error) per object "
        "the summary counts.");
}
