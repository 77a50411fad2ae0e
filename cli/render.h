// How `list` and `scan` show what the per-file pipeline found: a table per
// archive, JSON objects (a document or one per line), or CSV rows. A
// renderer writes output elements through an ElementOut (the ordered job
// pool's job) and hands the pipeline's messages to it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "host/pipeline.h"

namespace bfcli {

enum class OutputMode { Table, Json, Jsonl, Csv };  // Csv: one row per item (cli/csv.h)

// Where a renderer's output goes: elements (a table, a JSON object, a line)
// written in pieces, and messages for standard error.
class ElementOut {
 public:
  virtual ~ElementOut() = default;
  virtual void Begin() = 0;
  virtual void Write(std::string_view s) = 0;
  virtual void End() = 0;
  virtual void Message(std::string text) = 0;
};

struct RenderOptions {
  OutputMode Mode = OutputMode::Table;
  bool Scan = false;
  bool Brief = false;  // scan: one line per archive instead of its table
  bool All = false;    // tables: files in which nothing was recognised, listings needed
  bool CsvRaw = false;  // CSV cells as they are, no ' before a formula's first character
};

// The renderer of one file's findings.
std::unique_ptr<bfhost::ListingSink> MakeRenderer(const RenderOptions& o, ElementOut& out);

// Between two output elements: commas in the document, a blank line between
// tables; scan's one-line entries (--brief), CSV rows and JSON lines need nothing.
std::string Separator(const RenderOptions& o);

}  // namespace bfcli
