#include "cli/render.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "cli/csv.h"
#include "host/text.h"

namespace bfcli {

using namespace bfhost;

namespace {

constexpr size_t kChunk = 1 << 16;  // output is handed on in pieces of about this size

// " YYYY-MM-DD HH:MM:SS" laid out by hand into row[1..19]: a formatted
// print per row cost more than listing the archive.
void DateTimeInto(char* row, u32 dos) {
  if (dos == 0) {  // no date stored: blank, not the "1980-00-00" the bits spell
    for (int k = 0; k < 19; ++k) row[k] = ' ';
    return;
  }
  const DosDate d = SplitDosDateTime(dos);
  const auto fixed = [&](int at, unsigned v, int width) {  // zero-padded, like %0Nd
    for (int k = width - 1; k >= 0; --k, v /= 10) row[at + k] = char('0' + v % 10);
  };
  fixed(0, unsigned(d.Year), 4);
  row[4] = '-';
  fixed(5, unsigned(d.Month), 2);
  row[7] = '-';
  fixed(8, unsigned(d.Day), 2);
  row[10] = ' ';
  fixed(11, unsigned(d.Hour), 2);
  row[13] = ':';
  fixed(14, unsigned(d.Minute), 2);
  row[16] = ':';
  fixed(17, unsigned(d.Second), 2);
}

// The tables, CSV rows and scan's one-line entries.
class TextRenderer : public ListingSink {
 public:
  TextRenderer(const RenderOptions& o, ElementOut& out) : o_(o), out_(out) {}

  void ArchiveBegin(const ArchiveStart& a) override {
    names_ = &a.Names;
    where_ = ShownPath(a.Where.File, a.Where.Member);
    offset_ = a.Offset;
    fmt_ = a.Detected.Fmt;
    const bool needsListing = a.Detected.Result == Outcome::NeedsListing;
    // Archives found by a search say so in a line when they have no table
    // (scan's brief form, a listing text missing); a listing text missing at
    // the offset asked is shown only with --all.
    shown_ = a.Searched || !needsListing || o_.All;
    table_ = !needsListing && !(a.Searched && o_.Scan && o_.Brief);
    line_ = a.Searched && !table_;
    if (!shown_) return;
    out_.Begin();
    if (Csv()) {
      std::string member;
      for (const std::string& m : a.Where.Member) member += (member.empty() ? "" : " > ") + m;
      csvRows_.Start(a.Where.File, std::move(member), fmt_->Tag, offset_, o_.CsvRaw);
      return;
    }
    if (table_) {
      text_ += Printf("%s: %s at offset %" PRIu64 "\n", where_.c_str(), fmt_->Tag.c_str(), offset_);
      text_ += " Date       Time     Attr         Size     Packed  Name\n";
      text_ += " ---------- -------- ------ ---------- ----------  ----\n";
      size_ = packed_ = 0;
    } else if (!line_) {
      text_ += where_ + ": " + fmt_->Tag + ", needs the listing text\n";
    }
  }

  void ArchiveItem(const Item& it) override {
    if (!shown_ || !table_) return;
    if (Csv()) {
      CsvRow(it);
      return;
    }
    char row[64];
    row[0] = ' ';
    DateTimeInto(row + 1, it.DateTime);
    row[20] = ' ';
    const std::string attrs = AttrLetters(it.Attr, names_->MarksEncrypted());
    for (int k = 0; k < 6; ++k) row[21 + k] = attrs[size_t(k)];
    row[27] = ' ';
    const auto digits = [&](int at, unsigned v, int width) {
      for (int k = width - 1; k >= 0; --k) {
        row[at + k] = (v || k == width - 1) ? char('0' + v % 10) : ' ';
        v /= 10;
      }
    };
    digits(28, it.Size, 10);
    row[38] = ' ';
    digits(39, it.Packed, 10);
    row[49] = row[50] = ' ';
    text_.append(row, 51);
    // UTF-8 names keep their bytes, so an invalid one shows as \xNN.
    text_ += it.HasName ? EscapeForTerminal(names_->Path(it, true)) : "(no name)";
    text_ += '\n';
    size_ += it.Size;
    packed_ += it.Packed;
    if (text_.size() >= kChunk) Flush();
  }

  // The closing line says how the walk ended too, so a saved table shows a
  // damaged archive without standard error.
  void ArchiveEnd(const ListResult& r, const std::string&) override {
    names_ = nullptr;
    if (!shown_) return;
    if (Csv() && table_) {
      const char* result = OutcomeName(r.Result);
      csvRows_.End(text_, result ? result : "");
    } else if (!Csv()) {
      if (table_) {
        const char* end = r.Result == Outcome::BadArchive ? "; damaged, the listing stops here"
                          : r.Result == Outcome::Endless  ? "; the walk did not end, stopped here"
                                                          : "";
        text_ += Printf(" %" PRIu64 " item%s, %" PRIu64 " bytes, %" PRIu64 " packed%s\n", r.Items,
                        r.Items == 1 ? "" : "s", size_, packed_, end);
      } else if (line_) {
        std::string line = Printf("%s: %s at offset %" PRIu64, where_.c_str(), fmt_->Tag.c_str(),
                                  offset_);
        if (r.Result == Outcome::NeedsListing) line += ", needs the listing text";
        else line += Printf(", %" PRIu64 " item%s", r.Items, r.Items == 1 ? "" : "s");
        if (r.Result == Outcome::BadArchive) line += ", damaged";
        if (r.Result == Outcome::Endless) line += ", the walk did not end";
        text_ += line + "\n";
      }
    }
    Flush();
    out_.End();
  }

  void Unrecognised(const Place& where, const FileData& data, uint64_t) override {
    if (Csv() || !o_.All) return;
    out_.Begin();
    text_ += ShownPath(where.File, where.Member) + (data.size() ? ": unrecognised\n" : ": empty\n");
    Flush();
    out_.End();
  }
  void Failure(const Place&, const std::string&) override {}
  void Skipped(const std::string&, const std::string&) override {}
  void Note(std::string text) override { out_.Message(std::move(text)); }

 private:
  bool Csv() const { return o_.Mode == OutputMode::Csv; }
  void Flush() {
    out_.Write(text_);
    text_.clear();
  }
  void CsvRow(const Item& it) {
    const std::string name = it.HasName ? names_->Text(it) : std::string();
    const std::string path = it.HasName ? NormalisedPath(name, it.Attr, names_->Delimiter()) : "";
    csvRows_.Add({it.HasName, name, path, it.Name, it.Size, it.Packed, it.DateTime, it.Attr,
                  names_->Encrypted(it)});
  }

  const RenderOptions& o_;
  ElementOut& out_;
  ArchiveNames* names_ = nullptr;
  std::string text_, where_;
  CsvArchiveRows csvRows_;  // an archive's rows wait for its result
  const Format* fmt_ = nullptr;
  uint64_t offset_ = 0, size_ = 0, packed_ = 0;
  bool shown_ = false, table_ = false, line_ = false;
};

// JSON objects, each an output element (a line of its own under --jsonl).
class JsonRenderer : public JsonListingSink {
 public:
  JsonRenderer(const RenderOptions& o, ElementOut& out)
      : JsonListingSink(writer_, buffer_, kChunk), lines_(o.Mode == OutputMode::Jsonl), out_(out),
        writer_(buffer_) {}
  void Note(std::string text) override { out_.Message(std::move(text)); }

 protected:
  void ObjectBegins() override {
    out_.Begin();
    writer_.Reset(buffer_);
  }
  void ObjectEnds() override {
    if (lines_) buffer_.Put('\n');
    Flush();
    out_.End();
  }
  void BufferFull() override { Flush(); }

 private:
  void Flush() {
    out_.Write(std::string_view(buffer_.GetString(), buffer_.GetSize()));
    buffer_.Clear();
  }
  const bool lines_;
  ElementOut& out_;
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
};

}  // namespace

std::unique_ptr<ListingSink> MakeRenderer(const RenderOptions& o, ElementOut& out) {
  if (o.Mode == OutputMode::Json || o.Mode == OutputMode::Jsonl)
    return std::make_unique<JsonRenderer>(o, out);
  return std::make_unique<TextRenderer>(o, out);
}

std::string Separator(const RenderOptions& o) {
  if (o.Mode == OutputMode::Json) return ",";
  if (o.Mode == OutputMode::Csv) return "";
  return o.Mode == OutputMode::Table && !(o.Scan && o.Brief) ? "\n" : "";
}

}  // namespace bfcli
