#include "host/pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <variant>

#include "host/image.h"
#include "host/libraries.h"
#include "host/scan.h"
#include "host/text.h"

namespace bfhost {

std::shared_ptr<const FileData> OpenInput(const std::string& path, bool seenRegular) {
  if (path != "-") return FileData::FromPath(path, seenRegular);
  // Waiting for someone to type an archive would look like a hang.
  if (isatty(STDIN_FILENO) == 1) throw OpenError("-: standard input is a terminal; pipe a file in");
  return FileData::FromDescriptor(STDIN_FILENO, "-");
}

bool StartsWithLoader(const FileData& f) {
  const u8* d = f.data();
  if (f.size() >= 2 && ((d[0] == 'M' && d[1] == 'Z') || (d[0] == 'Z' && d[1] == 'M'))) return true;
  return f.size() >= 3 && (d[0] == 0xE9 || d[0] == 0xEB);
}

namespace {

// The self-extractor rule: nothing was recognised at offset 0 of a
// program, and no offset was named, so the first archive behind its loader
// stands for the file. An image's own bytes are not searched: its members
// are listed by name.
bool LooksBehindLoader(const ListOptions& o, const ListResult& atOffset, bool image,
                       const FileData& data) {
  return o.Sfx && !o.OffsetGiven && o.Base.Offset == 0 && !image && !atOffset.Fmt &&
         atOffset.SkippedForListing.empty() && StartsWithLoader(data);
}

// The search for that archive: the first one found, offset 0 already asked.
ScanRequest BehindLoader(const std::string& name, const std::shared_ptr<const FileData>& data,
                         const ListOptions& o) {
  ScanRequest req;
  req.FileName = name;
  req.Archive = data;
  req.Only = o.Base.Only;
  req.Delimiter = o.Base.Delimiter;
  req.ProbeStart = false;
  req.FirstOnly = true;
  return req;
}

const char* ListingCommandHint(const Format& f) {
  return f.Info->ListCmd && *f.Info->ListCmd ? f.Info->ListCmd : "list";
}

// What a sink hears, kept to be told to another later in the same order
// (a member listed on a worker, told on the file's own thread), up to about
// `most` bytes: past that nothing more is kept (Overflowed), and the member
// is listed again when its turn comes.
class KeptSink : public ListingSink {
 public:
  explicit KeptSink(uint64_t most) : most_(most) {}
  void ArchiveBegin(const ArchiveStart& a) override {
    if (Keep(a.Where.Member.size() * 32))
      heard_.push_back(Begin{a.Where.Member, a.Offset, a.Detected,
                             std::make_unique<ArchiveNames>(std::move(a.Names)), a.Searched});
  }
  void ArchiveItem(const Item& item) override {
    if (Keep(item.Name.size())) heard_.push_back(item);
  }
  void ArchiveEnd(const ListResult& r, const std::string& error) override {
    if (Keep(error.size())) heard_.push_back(End{r, error});
  }
  // `data` stays with the member whose listing this is.
  void Unrecognised(const Place& where, const FileData& data, uint64_t offset) override {
    if (Keep(where.Member.size() * 32)) heard_.push_back(Unknown{where.Member, &data, offset});
  }
  void Failure(const Place& where, const std::string& message) override {
    if (Keep(message.size())) heard_.push_back(Failed{where.Member, message});
  }
  void Skipped(const std::string& path, const std::string& why) override {
    if (Keep(path.size() + why.size())) heard_.push_back(NotWalked{path, why});
  }
  void Note(std::string text) override {
    if (Keep(text.size())) heard_.push_back(std::move(text));
  }
  bool Overflowed() const { return overflowed_; }

  void TellTo(ListingSink& to, const std::string& file) {
    ArchiveNames* names = nullptr;
    for (auto& h : heard_) {
      if (auto* b = std::get_if<Begin>(&h)) {
        names = b->Names.get();
        to.ArchiveBegin({{file, b->Member}, b->Offset, b->Detected, *names, b->Searched});
      } else if (auto* it = std::get_if<Item>(&h)) {
        to.ArchiveItem(*it);
      } else if (auto* e = std::get_if<End>(&h)) {
        to.ArchiveEnd(e->Result, e->Error);
      } else if (auto* u = std::get_if<Unknown>(&h)) {
        to.Unrecognised({file, u->Member}, *u->Data, u->Offset);
      } else if (auto* f = std::get_if<Failed>(&h)) {
        to.Failure({file, f->Member}, f->Message);
      } else if (auto* n = std::get_if<NotWalked>(&h)) {
        to.Skipped(n->Path, n->Why);
      } else {
        to.Note(std::move(std::get<std::string>(h)));
      }
    }
    heard_.clear();
  }

 private:
  struct Begin {
    MemberPath Member;
    uint64_t Offset;
    ListResult Detected;
    std::unique_ptr<ArchiveNames> Names;
    bool Searched;
  };
  struct End {
    ListResult Result;
    std::string Error;
  };
  struct Unknown {
    MemberPath Member;
    const FileData* Data;
    uint64_t Offset;
  };
  struct Failed {
    MemberPath Member;
    std::string Message;
  };
  struct NotWalked {
    std::string Path, Why;
  };
  using Heard = std::variant<Begin, Item, End, Unknown, Failed, NotWalked, std::string>;
  // Room for `more` bytes besides the event itself; false once there is none.
  bool Keep(size_t more) {
    if (overflowed_) return false;
    kept_ += sizeof(Heard) + more;
    if (kept_ <= most_) return true;
    overflowed_ = true;
    std::vector<Heard>().swap(heard_);
    return false;
  }
  const uint64_t most_;
  uint64_t kept_ = 0;
  bool overflowed_ = false;
  std::vector<Heard> heard_;
};

// A member listed on a worker: what its listing said and came to.
struct ListedMember {
  explicit ListedMember(uint64_t most) : Heard(most) {}
  std::shared_ptr<const FileData> Data;  // what the kept messages point into
  MemberPath Path;
  ContainerKind Kind = ContainerKind::None;
  KeptSink Heard;
  FileListing Out;
};

// One file's walk through the rules, with what it found so far.
class FileLister {
 public:
  FileLister(const Module& module, const WalkEntry& entry, const ListOptions& o, ListingSink& sink)
      : module_(module), entry_(entry), o_(o), sink_(sink) {}

  FileListing Run(std::shared_ptr<const FileData> data) {
    try {
      Entry(std::move(data));
    } catch (const std::bad_alloc&) {
      throw;  // the run's to handle: what the sink holds of the file is to be taken back
    } catch (const ResourceShortage&) {
      throw;  // not the file's fault: the run decides
    } catch (const std::exception& e) {
      sink_.Note("basefmt: " + entry_.Path + ": " + e.what());
      out_.Raise(2);
      ++out_.Tally.Errors;
    }
    return out_;
  }

 private:
  void Entry(std::shared_ptr<const FileData> data) {
    const WalkEntry& e = entry_;
    if (e.What == WalkEntry::Kind::Skipped) {
      sink_.Note("basefmt: " + e.Path + ": " + e.Message);
      ++out_.Tally.Skipped;
      sink_.Skipped(e.Path, e.Message);
      return;
    }
    if (e.What == WalkEntry::Kind::Error) {
      Unreadable(e.Path + ": " + e.Message);
      return;
    }
    ++out_.Tally.Files;
    if (!data) {
      try {
        data = OpenInput(e.Path, e.Regular);
      } catch (const TooLarge& err) {
        if (o_.Into) {  // too large for our readers, not for a container
          Into(nullptr, err.what());
          return;
        }
        Unreadable(err.what());
        return;
      } catch (const OpenError& err) {
        std::string text = err.what();
        struct stat st;
        if (!o_.Recursive && stat(e.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
          text += " (-r walks it)";
        Unreadable(text);
        return;
      }
    }
    if (o_.Into) {
      Into(data, "");
      return;
    }
    if (o_.OpenImages) {
      const ImageKind image = RecogniseImage(*data);
      if (image != ImageKind::None) {
        Image(data, image);
        return;
      }
    }
    One(data);
  }

  // A disk or CD image named or walked: its own bytes at offset 0 (as a
  // container's: no loader, no search), then each file on it within its
  // own bytes, so no reader walks into the next file's clusters; scan then
  // searches the space no file holds, for deleted archives.
  void Image(const std::shared_ptr<const FileData>& data, ImageKind image) {
    const uint64_t before = out_.Tally.Archives;
    kind_ = ContainerKind::Image;
    One(data);
    kind_ = ContainerKind::None;
    const MemorySource src(data->data(), data->size());
    const ImageLayout layout = ReadImageLayout(src);
    for (const std::string& p : layout.Problems) sink_.Note("basefmt: " + entry_.Path + ": " + p);
    for (const ImageFile& f : layout.Files) {
      if (!f.Error.empty()) sink_.Note("basefmt: " + MemberWay(entry_.Path, {f.Path}) + ": " + f.Error);
      std::shared_ptr<const FileData> bytes = FileBytes(data, f);
      if (!bytes) {
        sink_.Note(Printf("basefmt: %s: %" PRIu64 " bytes in pieces, more than --max-member; skipped",
                          MemberWay(entry_.Path, {f.Path}).c_str(), f.Size));
        ++out_.Tally.MembersSkipped;
        continue;
      }
      member_ = {f.Path};
      One(bytes);
      member_.clear();
    }
    if (o_.Scan)
      for (const Extent& e : layout.Free) {
        if (e.Length < kFreeLeast) continue;
        member_ = {Printf("(free space at %" PRIu64 ")", e.At)};
        ScanOne(FileData::Slice(data, e.At, e.Length));
        member_.clear();
      }
    if (out_.Tally.Archives == before) {
      ++out_.Tally.Unrecognised;
      if (!o_.Recursive) {
        sink_.Note(Printf("basefmt: %s: no archive on this %s image (--into also opens the "
                          "containers on it)",
                          entry_.Path.c_str(), ImageKindName(image)));
        out_.Raise(1);
      }
    }
  }

  // Spaces of free space shorter than this hold no archive worth a search.
  static constexpr uint64_t kFreeLeast = 32;

  // A file's bytes on the image: a slice of it when they lie in one piece,
  // else gathered (nullptr when that would take more than --max-member).
  std::shared_ptr<const FileData> FileBytes(const std::shared_ptr<const FileData>& data,
                                            const ImageFile& f) const {
    if (f.Extents.size() == 1) return FileData::Slice(data, f.Extents[0].At, f.Extents[0].Length);
    uint64_t total = 0;
    for (const Extent& e : f.Extents) total += e.Length;
    if (total > o_.Limits.MaxMember) return nullptr;
    std::vector<u8> bytes;
    bytes.reserve(size_t(total));
    for (const Extent& e : f.Extents) {
      if (e.At >= data->size()) break;
      const uint64_t n = std::min(e.Length, data->size() - e.At);
      bytes.insert(bytes.end(), data->data() + e.At, data->data() + e.At + n);
    }
    return FileData::FromBytes(std::move(bytes));
  }

  void One(const std::shared_ptr<const FileData>& data) {
    if (o_.Scan) ScanOne(data);
    else ListOne(data);
  }

  Place Here() const { return {entry_.Path, member_}; }

  // A file or folder that could not be read.
  void Unreadable(const std::string& text) {
    sink_.Note("basefmt: " + text);
    out_.Raise(2);
    ++out_.Tally.Errors;
    static const MemberPath kNone;
    sink_.Failure({entry_.Path, kNone}, text);
  }

  // The file shrank while it was listed: what was listed from it is not
  // the file's, an error for that file.
  void Changed() {
    sink_.Note("basefmt: " + ChangedWhileRead(entry_.Path));
    out_.Raise(2);
    ++out_.Tally.Errors;
  }

  // The file itself (`path` empty) or a member of it, with what it is as a
  // container, listed as a file would be.
  void Member(const std::shared_ptr<const FileData>& data, const MemberPath& path,
              ContainerKind kind) {
    member_ = path;
    kind_ = kind;
    One(data);
    member_.clear();
    kind_ = ContainerKind::None;
  }

  // The file, then the archives inside it (members that are neither an
  // archive nor a container are counted only).
  void Into(const std::shared_ptr<const FileData>& data, const std::string& tooLarge) {
    const std::string& file = entry_.Path;
    out_.Tally.Into = true;
    IntoCallbacks cb;
    cb.Opened = [&](ContainerKind kind) {
      if (data) Member(data, {}, kind);
      else if (kind == ContainerKind::None) Unreadable(tooLarge);
    };
    cb.Member = [&](const MemberPath& path, const std::shared_ptr<const FileData>& member,
                    ContainerKind kind) { Member(member, path, kind); };
    if (o_.MemberWorkers > 1) {
      // Each member listed on a worker into a sink that keeps what it
      // hears; told to this file's sink, and counted, in the walk's order.
      cb.Workers = o_.MemberWorkers;
      cb.Prepare = [this](const MemberPath& path, const std::shared_ptr<const FileData>& member,
                          ContainerKind kind) {
        auto listed = std::make_shared<ListedMember>(o_.MemberKept);
        listed->Data = member;
        listed->Path = path;
        listed->Kind = kind;
        FileLister lister(module_, entry_, o_, listed->Heard);
        lister.Member(member, path, kind);
        listed->Out = lister.out_;
        return std::shared_ptr<void>(std::move(listed));
      };
      cb.Commit = [this](std::shared_ptr<void> prepared) {
        auto& listed = *static_cast<ListedMember*>(prepared.get());
        if (listed.Heard.Overflowed()) {  // too much to keep: listed again, told as it goes
          Member(listed.Data, listed.Path, listed.Kind);
          return;
        }
        listed.Heard.TellTo(sink_, entry_.Path);
        out_.Tally.Merge(listed.Out.Tally);
        out_.Raise(listed.Out.Status);
      };
    }
    cb.Problem = [&](const MemberPath& path, IntoProblem what, const std::string& message) {
      sink_.Note("basefmt: " + MemberWay(file, path) + ": " + message);
      switch (what) {
        case IntoProblem::Damaged: ++out_.Tally.Damaged; out_.Raise(2); break;
        case IntoProblem::TooLarge:
        case IntoProblem::Total: ++out_.Tally.MembersSkipped; out_.Raise(2); break;
        case IntoProblem::Encrypted: ++out_.Tally.MembersSkipped; break;
        case IntoProblem::Depth: return;
        // The container's own limits (a method libarchive lacks, names
        // hidden by encryption) are no damage of the file: said, counted
        // apart, the exit status left as the readers' listing made it.
        case IntoProblem::NotOpened:
        case IntoProblem::NamesHidden: ++out_.Tally.NotOpened; return;
      }
      sink_.Failure({file, path}, message);
    };
    try {
      // The bytes already mapped or read are walked in place, so members
      // stored as they are (an ISO's files, a tar's) are never copied; a
      // file too large to map is read as needed.
      const IntoReport rep = data ? WalkInto(data, file, o_.Limits, cb) : WalkInto(file, o_.Limits, cb);
      out_.Tally.Containers += rep.Containers;
      out_.Tally.Members += rep.Members;
    } catch (const OpenError& err) {
      Unreadable(err.what());
    }
  }

  // The name Detect is given: the file's, or the member's.
  std::string DetectName() const { return member_.empty() ? entry_.Path : MemberFileName(member_); }
  // The file in messages, with the way to the member (messages are escaped
  // as a whole on their way to the terminal).
  std::string Label() const { return MemberWay(entry_.Path, member_); }
  // Whether a file or member in which nothing was recognised is shown: a
  // container is shown by its members.
  bool ShowEmpty() const {
    if (kind_ != ContainerKind::None) return false;
    return member_.empty() ? o_.ShowUnrecognisedFiles : o_.ShowUnrecognisedMembers;
  }

  ArchiveNames& StartNames(const ListRequest& req, const Format* fmt) {
    names_.emplace(o_.Charset, req.Delimiter, fmt, [module = &module_, req, fmt] {
      ListRequest again = req;
      again.Only = fmt;
      return EveryNameUtf8(*module, again);
    });
    return *names_;
  }

  void Judge(const std::string& file, const ListResult& r, uint64_t offset) {
    for (const Format* skipped : r.SkippedForListing) {
      sink_.Note(Printf(
          "basefmt: %s: recognised as %s, whose items come from the text that `%s %s` prints; "
          "pass it with --listing%s",
          file.c_str(), skipped->Tag.c_str(), skipped->Info->Unpacker,
          ListingCommandHint(*skipped),
          r.Result == Outcome::NeedsListing ? "" : " (a later format claimed the file)"));
    }
    // Scan names the archive, since a file may hold several; so does a list
    // that found one behind a loader.
    const bool named = o_.Scan || offset != o_.Base.Offset;
    const std::string the =
        named && r.Fmt ? Printf("the %s archive at offset %" PRIu64, r.Fmt->Tag.c_str(), offset)
                       : "the archive";
    const std::string in = named && r.Fmt ? Printf(" at offset %" PRIu64, offset) : "";
    switch (r.Result) {
      case Outcome::NotRecognised: return;
      case Outcome::NeedsListing:
        if (r.SkippedForListing.empty())
          sink_.Note(Printf("basefmt: %s: %s%s needs the text `%s %s` prints (--listing)",
                            file.c_str(), r.Fmt->Tag.c_str(), in.c_str(), r.Fmt->Info->Unpacker,
                            ListingCommandHint(*r.Fmt)));
        if (!o_.Recursive) out_.Raise(1);
        return;
      case Outcome::BadArchive:
        sink_.Note(Printf("basefmt: %s: %s is damaged (listed %" PRIu64 " item%s)", file.c_str(),
                          the.c_str(), r.Items, r.Items == 1 ? "" : "s"));
        out_.Raise(2);
        return;
      case Outcome::Endless:
        sink_.Note(Printf("basefmt: %s: the walk%s did not end; stopped after %" PRIu64 " item%s",
                          file.c_str(), named ? (" of " + the).c_str() : "", r.Items,
                          r.Items == 1 ? "" : "s"));
        out_.Raise(2);
        return;
      case Outcome::NoMoreItems:
      case Outcome::Stopped: return;
    }
  }

  // One word for a file in which nothing was recognised, and another for one
  // with nothing in it.
  std::string UnrecognisedWords(const FileData& data) const {
    if (data.size() == 0) return "empty";
    return o_.Scan ? "unrecognised (no archive found in it)"
                   : "unrecognised (basefmt scan looks for archives inside files)";
  }

  void NothingFound(const FileData& data) {
    if (kind_ != ContainerKind::None) return;  // shown by its members
    if (!member_.empty()) {
      ++out_.Tally.OtherMembers;
      return;
    }
    ++out_.Tally.Unrecognised;
    if (data.size() == 0) ++out_.Tally.Empty;
    if (!o_.Recursive) {
      sink_.Note("basefmt: " + entry_.Path + ": " + UnrecognisedWords(data));
      out_.Raise(1);
    }
  }

  void ListOne(const std::shared_ptr<const FileData>& data) {
    const std::string& file = entry_.Path;
    ListRequest req = o_.Base;
    req.FileName = DetectName();
    req.Archive = data;
    bool begun = false;
    ListCallbacks cb;
    cb.Detected = [&](const ListResult& r) {
      if (!r.Fmt) return;
      begun = true;
      sink_.ArchiveBegin({Here(), req.Offset, r, StartNames(req, r.Fmt), false});
    };
    cb.OnItem = [&](const Item& it) { sink_.ArchiveItem(it); };
    const ListResult r = ListArchive(module_, req, cb);
    const std::string changed = data->Changed() ? ChangedWhileRead(file) : "";
    if (begun) sink_.ArchiveEnd(r, changed);
    if (!changed.empty()) {  // nothing more is read from it
      if (!begun) sink_.Failure(Here(), changed);
      if (r.Fmt) out_.Tally.AddArchive(r);
      Judge(file, r, req.Offset);
      Changed();
      return;
    }
    if (LooksBehindLoader(o_, r, kind_ == ContainerKind::Image, *data) && ListBehindLoader(data)) {
      if (data->Changed()) Changed();
      return;
    }
    if (!r.Fmt && ShowEmpty()) sink_.Unrecognised(Here(), *data, req.Offset);
    if (r.Fmt) out_.Tally.AddArchive(r);
    else NothingFound(*data);
    Judge(Label(), r, req.Offset);
  }

  // The scan's callbacks that hand each archive found to the sink, count it
  // and judge it.
  ScanCallbacks EachFound(const std::shared_ptr<const FileData>& data) {
    ScanCallbacks cb;
    cb.Found = [this, data](uint64_t offset, const ListResult& r) {
      ListRequest at;
      at.FileName = DetectName();
      at.Archive = data;
      at.Offset = offset;
      at.Delimiter = o_.Base.Delimiter;
      sink_.ArchiveBegin({Here(), offset, r, StartNames(at, r.Fmt), true});
    };
    cb.OnItem = [this](const Item& it) { sink_.ArchiveItem(it); };
    cb.Listed = [this, data](uint64_t offset, const ListResult& r) {
      sink_.ArchiveEnd(r, data->Changed() ? ChangedWhileRead(entry_.Path) : "");
      out_.Tally.AddArchive(r);
      Judge(Label(), r, offset);
    };
    return cb;
  }

  // Lists the first archive the scan finds in a program; false when there
  // is none.
  bool ListBehindLoader(const std::shared_ptr<const FileData>& data) {
    return !ScanArchives(module_, BehindLoader(DetectName(), data, o_), EachFound(data))
                .Archives.empty();
  }

  // Scan does not search the bytes of an image (ISO, FAT, tar, ...): its
  // members are searched by name, so nothing is found twice. Offset 0 is
  // still tried, as list does. True when an archive was found.
  bool ScanOrStart(const ScanRequest& req, const ScanCallbacks& cb) {
    if (kind_ != ContainerKind::Image) return !ScanArchives(module_, req, cb).Archives.empty();
    ListRequest lr;
    lr.FileName = req.FileName;
    lr.Archive = req.Archive;
    lr.Only = req.Only;
    lr.Delimiter = req.Delimiter;
    ListCallbacks lcb;
    lcb.Detected = [&](const ListResult& r) {
      if (r.Fmt) cb.Found(0, r);
    };
    lcb.OnItem = cb.OnItem;
    const ListResult r = ListArchive(module_, lr, lcb);
    if (r.Fmt) cb.Listed(0, r);
    return r.Fmt != nullptr;
  }

  void ScanOne(const std::shared_ptr<const FileData>& data) {
    const std::string& file = entry_.Path;
    ScanRequest req;
    req.FileName = DetectName();
    req.Archive = data;
    req.Only = o_.Base.Only;
    req.Delimiter = o_.Base.Delimiter;
    if (member_.empty()) req.Workers = o_.ScanWorkers;
    ScanCallbacks cb = EachFound(data);
    if (o_.Candidates)
      cb.Rejected = [&](const RejectedCandidate& c) {
        sink_.Note(Printf("basefmt: %s: candidate %s at offset %" PRIu64 " not reported: %s",
                          file.c_str(), c.Fmt->Tag.c_str(), c.Offset, c.Why.c_str()));
      };
    const bool found = ScanOrStart(req, cb);
    if (data->Changed()) {
      Changed();
      if (!found) sink_.Failure(Here(), ChangedWhileRead(file));
      return;
    }
    if (found) return;
    NothingFound(*data);
    if (ShowEmpty()) sink_.Unrecognised(Here(), *data, 0);
  }

  const Module& module_;
  const WalkEntry& entry_;
  const ListOptions& o_;
  ListingSink& sink_;
  FileListing out_;
  // --into: the member being listed (empty: the file itself), and what it
  // is as a container.
  MemberPath member_;
  ContainerKind kind_ = ContainerKind::None;
  std::optional<ArchiveNames> names_;  // the current archive's
};

}  // namespace

FileListing ListEntry(const Module& module, const WalkEntry& entry, const ListOptions& options,
                      ListingSink& sink, std::shared_ptr<const FileData> data) {
  return FileLister(module, entry, options, sink).Run(std::move(data));
}

Detected DetectFile(const Module& module, const std::shared_ptr<const FileData>& data,
                    const std::string& name, const ListOptions& o) {
  ListRequest req = o.Base;
  req.FileName = name;
  req.Archive = data;
  const ListResult r = DetectArchive(module, req);
  if (r.Fmt) return {r.Fmt, req.Offset};
  if (o.OpenImages && !o.OffsetGiven)
    if (const ImageKind image = RecogniseImage(*data); image != ImageKind::None)
      return {nullptr, 0, ImageKindName(image)};
  if (!LooksBehindLoader(o, r, false, *data)) return {};
  const ScanReport rep = ScanArchives(module, BehindLoader(name, data, o));
  if (rep.Archives.empty()) return {};
  return {rep.Archives.front().Result.Fmt, rep.Archives.front().Offset};
}

// ---- RecordingSink

void RecordingSink::ArchiveBegin(const ArchiveStart& a) {
  ListedArchive& l = Archives.emplace_back();
  l.Member = a.Where.Member;
  l.Offset = a.Offset;
  l.Fmt = a.Detected.Fmt;
  l.Result = a.Detected.Result;
  names_ = &a.Names;
}

void RecordingSink::ArchiveItem(const Item& it) {
  ListedArchive& l = Archives.back();
  ++l.ItemCount;
  ListedItem& r = l.Items.emplace_back();
  r.It = it;
  if (it.HasName) {
    r.Text = names_->Text(it);
    r.Path = NormalisedPath(r.Text, it.Attr, names_->Delimiter());
  }
  r.Encrypted = names_->Encrypted(it);
}

void RecordingSink::ArchiveEnd(const ListResult& r, const std::string& error) {
  ListedArchive& l = Archives.back();
  l.Result = r.Result;
  l.ItemCount = r.Items;
  l.Charset = names_->Used().Name;
  l.Error = error;
  names_ = nullptr;
}

void RecordingSink::Unrecognised(const Place& where, const FileData&, uint64_t offset) {
  ListedArchive& l = Archives.emplace_back();
  l.Member = where.Member;
  l.Offset = offset;
}

void RecordingSink::Failure(const Place& where, const std::string& message) {
  Failures.push_back({where.Member, message});
}


// ---- JsonListingSink

void JsonListingSink::ArchiveBegin(const ArchiveStart& a) {
  ObjectBegins();
  WriteArchiveHead(w_, a.Where.File, a.Where.Member, a.Detected, a.Offset);
  names_ = &a.Names;
}

void JsonListingSink::ArchiveItem(const Item& it) {
  WriteItem(w_, it, *names_);
  if (buffer_.GetSize() >= handOnAt_) BufferFull();
}

void JsonListingSink::ArchiveEnd(const ListResult& r, const std::string& error) {
  WriteArchiveTail(w_, r, *names_, error);
  names_ = nullptr;
  ObjectEnds();
}

void JsonListingSink::Unrecognised(const Place& where, const FileData&, uint64_t offset) {
  ObjectBegins();
  const ListResult none;
  WriteArchiveHead(w_, where.File, where.Member, none, offset);
  ArchiveNames names(CharsetChoice{}, '/', nullptr);
  WriteArchiveTail(w_, none, names);
  ObjectEnds();
}

void JsonListingSink::Failure(const Place& where, const std::string& message) {
  ObjectBegins();
  WriteArchiveError(w_, where.File, where.Member, message);
  ObjectEnds();
}

void JsonListingSink::Skipped(const std::string& path, const std::string& why) {
  ObjectBegins();
  WriteSkipped(w_, path, why);
  ObjectEnds();
}

}  // namespace bfhost
