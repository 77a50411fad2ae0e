#include "cli/report.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "host/catalogue.h"
#include "host/json.h"
#include "host/text.h"

namespace bfcli {

using namespace bfhost;

namespace {

std::string Num(uint64_t v) {
  // Thousands apart, as people read counts.
  std::string d = std::to_string(v), out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// printf into a string of any length: labels are names from the catalogue,
// and a fixed buffer would cut the markup around a long one.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  va_list b;
  va_copy(b, a);
  const int n = std::vsnprintf(nullptr, 0, fmt, a);
  va_end(a);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, b);
  va_end(b);
  return out;
}

// Bars as inline SVG: one <rect class="bar"> per row, its count in data-count.
std::string BarChart(const std::string& id, const std::vector<std::pair<std::string, uint64_t>>& rows,
                     bool vertical) {
  uint64_t top = 1;
  for (const auto& r : rows) top = std::max(top, r.second);
  std::string s;
  if (!vertical) {
    const int rowH = 22, labelW = 60, barW = 520;
    const int h = int(rows.size()) * rowH + 4;
    s += Printf("<svg id=\"%s\" class=\"chart\" width=\"%d\" height=\"%d\" role=\"img\">", id.c_str(),
                labelW + barW + 90, h);
    int y = 2;
    for (const auto& [label, n] : rows) {
      const int w = std::max(1, int(double(n) / double(top) * barW));
      const std::string l = HtmlEscape(label);
      s += Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>"
                  "<rect class=\"bar\" data-label=\"%s\" data-count=\"%" PRIu64
                  "\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"><title>%s: %" PRIu64
                  "</title></rect><text x=\"%d\" y=\"%d\">%s</text>",
                  labelW - 6, y + 15, l.c_str(), l.c_str(), n, labelW, y, w, rowH - 6, l.c_str(), n,
                  labelW + w + 6, y + 15, Num(n).c_str());
      y += rowH;
    }
    return s + "</svg>";
  }
  const int colW = std::max(8, std::min(28, 720 / std::max<int>(1, int(rows.size())))), barH = 160;
  const int w = int(rows.size()) * colW + 40;
  s += Printf("<svg id=\"%s\" class=\"chart\" width=\"%d\" height=\"%d\" role=\"img\">", id.c_str(),
              std::max(w, 200), barH + 50);
  int x = 20;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [label, n] = rows[i];
    const int h = n ? std::max(1, int(double(n) / double(top) * barH)) : 0;
    const std::string l = HtmlEscape(label);
    s += Printf("<rect class=\"bar\" data-label=\"%s\" data-count=\"%" PRIu64
                "\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"><title>%s: %" PRIu64 "</title></rect>",
                l.c_str(), n, x, 10 + barH - h, colW - 2, h, l.c_str(), n);
    // Every label when they fit, else every fifth year.
    if (rows.size() <= 26 || i % 5 == 0) {
      s += Printf("<text x=\"%d\" y=\"%d\" transform=\"rotate(-60 %d %d)\" text-anchor=\"end\">%s</text>",
                  x + colW / 2, barH + 24, x + colW / 2, barH + 24, l.c_str());
    }
    x += colW;
  }
  return s + "</svg>";
}

// JSON for a <script type="application/json"> block: '<', '>' and '&' as
// \u escapes, so no name can close the block.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size() + json.size() / 50);
  for (const char c : json) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

constexpr const char* kStyle = R"css(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.6em 0 .5em}
.totals{display:flex;flex-wrap:wrap;gap:.8em}.totals div{background:#fff;border:1px solid #ddd;padding:.5em .9em;border-radius:4px}
.totals b{display:block;font-size:1.3em}
.chart text{font-size:11px;fill:#333}.chart rect.bar{fill:#4a7bb7}.chart rect.bar:hover{fill:#2c5a94}
table{border-collapse:collapse;background:#fff}td,th{border:1px solid #ddd;padding:.2em .5em;text-align:left;vertical-align:top}
th{background:#eee}th.sort{cursor:pointer}td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.archive{cursor:pointer}tr.archive:hover{background:#f0f5ff}tr.items td{background:#f8f8f8}
.note{background:#fff8dc;border:1px solid #e8d98a;padding:.4em .7em;margin:.5em 0}
.controls{margin:.5em 0;display:flex;gap:.6em;align-items:center;flex-wrap:wrap}
.bad{color:#a00}.path{word-break:break-all}
)css";

constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('catalogue-data').textContent);
  var A = data.archives, I = data.items;
  var pageSize = 100, page = 0, sortKey = 0, sortDir = 1, shown = [];
  var el = function (id) { return document.getElementById(id); };
  function td(text, cls) {
    var c = document.createElement('td');
    c.textContent = text;
    if (cls) c.className = cls;
    return c;
  }
  function years(a) { return a[5]; }
  function matches(a, q, fmt, year) {
    if (fmt && a[2] !== fmt) return false;
    if (year && years(a).indexOf(+year) < 0) return false;
    if (!q) return true;
    if (a[0].toLowerCase().indexOf(q) >= 0) return true;
    for (var k = a[6]; k < a[6] + a[7]; ++k)
      if (I[k][0].toLowerCase().indexOf(q) >= 0) return true;
    return false;
  }
  function key(a) {
    switch (sortKey) {
      case 1: return a[2];
      case 2: return a[4];
      case 3: return years(a).length ? years(a)[0] : 0;
      default: return a[0];
    }
  }
  function refresh() {
    var q = el('filter').value.trim().toLowerCase(), fmt = el('format').value, year = el('year').value;
    shown = [];
    for (var i = 0; i < A.length; ++i) if (matches(A[i], q, fmt, year)) shown.push(i);
    shown.sort(function (x, y) {
      var a = key(A[x]), b = key(A[y]);
      return (a < b ? -1 : a > b ? 1 : x - y) * sortDir;
    });
    page = 0;
    draw();
  }
  function itemsRow(a) {
    var tr = document.createElement('tr'), c = document.createElement('td');
    tr.className = 'items';
    c.colSpan = 6;
    var t = document.createElement('table'), h = document.createElement('tr');
    ['Item', 'Size', 'Date'].forEach(function (x) {
      var th = document.createElement('th'); th.textContent = x; h.appendChild(th);
    });
    t.appendChild(h);
    for (var k = a[6]; k < a[6] + a[7]; ++k) {
      var r = document.createElement('tr');
      r.appendChild(td(I[k][0], 'path'));
      r.appendChild(td(I[k][1].toLocaleString(), 'n'));
      r.appendChild(td(I[k][2] || '-'));
      t.appendChild(r);
    }
    c.appendChild(t);
    if (a[7] < a[4]) {
      var p = document.createElement('p');
      p.className = 'note';
      p.textContent = (a[4] - a[7]).toLocaleString() + ' of its ' + a[4].toLocaleString() +
          ' items are not carried in this page; basefmt find --db lists them.';
      c.appendChild(p);
    }
    tr.appendChild(c);
    return tr;
  }
  function draw() {
    var body = el('archive-rows');
    while (body.firstChild) body.removeChild(body.firstChild);
    var end = Math.min(shown.length, (page + 1) * pageSize);
    for (var n = page * pageSize; n < end; ++n) {
      var a = A[shown[n]], tr = document.createElement('tr');
      tr.className = 'archive';
      tr.appendChild(td(a[0], 'path'));
      tr.appendChild(td(String(a[1]), 'n'));
      tr.appendChild(td(a[2]));
      tr.appendChild(td(a[3], a[3] === 'NoMoreItems' ? '' : 'bad'));
      tr.appendChild(td(a[4].toLocaleString(), 'n'));
      var ys = years(a);
      tr.appendChild(td(ys.length ? (ys[0] === ys[ys.length - 1] ? ys[0] : ys[0] + '\u2013' + ys[ys.length - 1]) : '-'));
      tr.addEventListener('click', (function (a, tr) {
        return function () {
          if (tr.nextSibling && tr.nextSibling.className === 'items') tr.parentNode.removeChild(tr.nextSibling);
          else tr.parentNode.insertBefore(itemsRow(a), tr.nextSibling);
        };
      })(a, tr));
      body.appendChild(tr);
    }
    el('page-info').textContent = shown.length
        ? 'archives ' + (page * pageSize + 1).toLocaleString() + '\u2013' + end.toLocaleString() +
          ' of ' + shown.length.toLocaleString() + (shown.length < A.length ? ' shown by the filter (' + A.length.toLocaleString() + ' in all)' : '')
        : 'no archive matches';
    el('prev').disabled = page === 0;
    el('next').disabled = end >= shown.length;
  }
  var fmts = {}, ys = {};
  A.forEach(function (a) { fmts[a[2]] = 1; years(a).forEach(function (y) { ys[y] = 1; }); });
  Object.keys(fmts).sort().forEach(function (f) {
    var o = document.createElement('option'); o.value = f; o.textContent = f; el('format').appendChild(o);
  });
  Object.keys(ys).sort().forEach(function (y) {
    var o = document.createElement('option'); o.value = y; o.textContent = y; el('year').appendChild(o);
  });
  el('filter').addEventListener('input', refresh);
  el('format').addEventListener('change', refresh);
  el('year').addEventListener('change', refresh);
  el('prev').addEventListener('click', function () { if (page > 0) { --page; draw(); } });
  el('next').addEventListener('click', function () { if ((page + 1) * pageSize < shown.length) { ++page; draw(); } });
  Array.prototype.forEach.call(document.querySelectorAll('th.sort'), function (th) {
    th.addEventListener('click', function () {
      var k = +th.getAttribute('data-key');
      sortDir = k === sortKey ? -sortDir : 1;
      sortKey = k;
      refresh();
    });
  });
  refresh();
  document.body.setAttribute('data-ready', '1');
})();
)js";

struct ArchiveRow {
  int64_t Id;
  std::string Path;
  uint64_t Offset;
  std::string Format, Result;
  uint64_t Items;
  std::vector<int> Years;
};

}  // namespace

std::string HtmlEscape(const std::string& text) {
  const std::string t = SanitizeUtf8(text);
  std::string out;
  out.reserve(t.size());
  for (const char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += (u8(c) < 0x20 && c != '\t') ? '?' : c;
    }
  }
  return out;
}

int WriteReport(const ReportOptions& o) {
  Catalogue cat(o.Db, true);
  sqlite3* db = cat.Handle();
  const auto one = [&](const char* sql) {
    Statement s(db, sql);
    return s.Step() ? uint64_t(s.Int(0)) : 0;
  };
  const uint64_t files = one("SELECT count(*) FROM files");
  const uint64_t archives = one("SELECT count(*) FROM archives");
  const uint64_t items = one("SELECT count(*) FROM items");
  const uint64_t bytes = one("SELECT coalesce(sum(size), 0) FROM items");
  const uint64_t damaged = one("SELECT count(*) FROM archives WHERE result IN ('BadArchive', 'Endless')");
  const uint64_t unrecognised = one(
      "SELECT count(*) FROM files f WHERE error IS NULL AND NOT EXISTS "
      "(SELECT 1 FROM archives a WHERE a.file_id = f.id)");
  const uint64_t unreadable = one("SELECT count(*) FROM files WHERE error IS NOT NULL");

  std::vector<std::pair<std::string, uint64_t>> perFormat, perYear;
  {
    Statement s(db, "SELECT format, count(*) FROM archives GROUP BY format ORDER BY count(*) DESC, format");
    while (s.Step()) perFormat.emplace_back(s.Text(0), uint64_t(s.Int(1)));
  }
  {
    Statement s(db,
                "SELECT substr(datetime, 1, 4) AS y, count(*) FROM items WHERE datetime IS NOT NULL "
                "GROUP BY y ORDER BY y");
    while (s.Step()) {
      // A histogram: the years between with no item are there too, at 0.
      const std::string y = s.Text(0);
      const int year = std::atoi(y.c_str());
      if (!perYear.empty())
        for (int gap = std::atoi(perYear.back().first.c_str()) + 1; gap < year; ++gap)
          perYear.emplace_back(std::to_string(gap), 0);
      perYear.emplace_back(y, uint64_t(s.Int(1)));
    }
  }
  const uint64_t undated = items - [&] {
    uint64_t n = 0;
    for (const auto& y : perYear) n += y.second;
    return n;
  }();

  std::vector<ArchiveRow> rows;
  std::map<int64_t, size_t> byId;
  {
    Statement s(db,
                "SELECT a.id, f.path, a.offset, a.format, a.result, a.item_count FROM archives a "
                "JOIN files f ON f.id = a.file_id ORDER BY f.path, a.offset");
    while (s.Step()) {
      byId[s.Int(0)] = rows.size();
      rows.push_back({s.Int(0), s.Text(1), uint64_t(s.Int(2)), s.Text(3), s.Text(4), uint64_t(s.Int(5)), {}});
    }
  }
  {
    Statement s(db,
                "SELECT archive_id, CAST(substr(datetime, 1, 4) AS INTEGER) AS y FROM items "
                "WHERE datetime IS NOT NULL GROUP BY archive_id, y ORDER BY archive_id, y");
    while (s.Step()) {
      const auto r = byId.find(s.Int(0));
      if (r != byId.end()) rows[r->second].Years.push_back(int(s.Int(1)));
    }
  }

  // The data the table draws from: archives, then as many whole archives'
  // items as the page may carry, in the table's first order.
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  uint64_t carried = 0, partial = 0;
  w.StartObject();
  w.Key("items");
  w.StartArray();
  std::vector<std::pair<uint64_t, uint64_t>> spans(rows.size());  // first item, count carried
  {
    Statement s(db, "SELECT path, size, datetime FROM items WHERE archive_id = ?1 ORDER BY seq");
    for (size_t i = 0; i < rows.size(); ++i) {
      spans[i] = {carried, 0};
      if (carried + rows[i].Items > o.MaxItems) {
        if (rows[i].Items) ++partial;
        continue;
      }
      s.Bind(1, rows[i].Id);
      while (s.Step()) {
        w.StartArray();
        WriteString(w, s.IsNull(0) ? std::string("(no name)") : s.Text(0));
        w.Uint64(uint64_t(s.Int(1)));
        if (s.IsNull(2)) w.Null();
        else WriteString(w, s.Text(2));
        w.EndArray();
        ++carried;
        ++spans[i].second;
      }
      s.Reset();
    }
  }
  w.EndArray();
  w.Key("archives");
  w.StartArray();
  for (size_t i = 0; i < rows.size(); ++i) {
    const ArchiveRow& a = rows[i];
    w.StartArray();
    WriteString(w, a.Path);
    w.Uint64(a.Offset);
    WriteString(w, a.Format);
    WriteString(w, a.Result);
    w.Uint64(a.Items);
    w.StartArray();
    for (const int y : a.Years) w.Int(y);
    w.EndArray();
    w.Uint64(spans[i].first);
    w.Uint64(spans[i].second);
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();

  std::string h;
  h.reserve(buf.GetSize() + (1 << 16));
  h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
       "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Catalogue: ";
  h += HtmlEscape(o.Db) + "</title>\n<style>" + kStyle + "</style></head><body>\n";
  h += "<h1>Catalogue <span class=\"path\">" + HtmlEscape(o.Db) + "</span></h1>\n";
  h += "<div class=\"totals\" id=\"totals\">";
  const auto total = [&](const char* id, const char* what, uint64_t n) {
    h += std::string("<div><b id=\"") + id + "\" data-count=\"" + std::to_string(n) + "\">" + Num(n) +
         "</b>" + what + "</div>";
  };
  total("total-files", "files", files);
  total("total-archives", "archives", archives);
  total("total-items", "items", items);
  total("total-bytes", "bytes in items", bytes);
  total("total-damaged", "damaged archives", damaged);
  total("total-unrecognised", "unrecognised files", unrecognised);
  total("total-unreadable", "unreadable files", unreadable);
  h += "</div>\n";
  if (carried < items) {
    h += "<p class=\"note\" id=\"partial\">This page carries the items of " + Num(rows.size() - partial) +
         " of the " + Num(rows.size()) + " archives (" + Num(carried) + " of " + Num(items) +
         " items, at most " + Num(o.MaxItems) +
         " with --max-items); every archive is in the table, and basefmt find lists the rest.</p>\n";
  }

  h += "<h2>Archives per format</h2>\n" + BarChart("chart-formats", perFormat, false) + "\n";
  h += "<h2>Items per year of their DOS date</h2>\n" + BarChart("chart-years", perYear, true) + "\n";
  if (undated) h += "<p>" + Num(undated) + " items carry no valid date.</p>\n";

  // Lists that can be long show their first rows and say how many there are.
  constexpr int kListRows = 200;
  const auto list = [&](const char* id, const char* title, const char* countSql, const char* sql,
                        const std::vector<const char*>& heads, const std::vector<bool>& numeric,
                        bool counted = true) {
    const uint64_t n = one(countSql);
    h += std::string("<h2>") + title + (counted ? " (" + Num(n) + ")" : std::string()) + "</h2>\n";
    if (!n) return;
    h += std::string("<table id=\"") + id + "\"><tr>";
    for (const char* th : heads) h += std::string("<th>") + th + "</th>";
    h += "</tr>\n";
    Statement s(db, sql);
    s.Bind(1, kListRows);
    while (s.Step()) {
      h += "<tr>";
      for (size_t c = 0; c < heads.size(); ++c)
        h += numeric[c] ? "<td class=\"n\">" + Num(uint64_t(s.Int(int(c)))) + "</td>"
                        : "<td class=\"path\">" + HtmlEscape(s.Text(int(c))) + "</td>";
      h += "</tr>\n";
    }
    h += "</table>\n";
    if (n > kListRows) h += "<p class=\"note\">The first " + Num(kListRows) + " of " + Num(n) + " are shown.</p>\n";
  };
  list("damaged", "Damaged archives",
       "SELECT count(*) FROM archives WHERE result IN ('BadArchive', 'Endless')",
       "SELECT f.path, a.offset, a.format, a.result, a.item_count FROM archives a JOIN files f "
       "ON f.id = a.file_id WHERE a.result IN ('BadArchive', 'Endless') ORDER BY f.path, a.offset LIMIT ?1",
       {"File", "Offset", "Format", "How the walk ended", "Items listed"}, {false, true, false, false, true});
  list("unrecognised", "Unrecognised files",
       "SELECT count(*) FROM files f WHERE error IS NULL AND NOT EXISTS "
       "(SELECT 1 FROM archives a WHERE a.file_id = f.id)",
       "SELECT path, size FROM files f WHERE error IS NULL AND NOT EXISTS "
       "(SELECT 1 FROM archives a WHERE a.file_id = f.id) ORDER BY path LIMIT ?1",
       {"File", "Size"}, {false, true});
  list("unreadable", "Unreadable files", "SELECT count(*) FROM files WHERE error IS NOT NULL",
       "SELECT path, error FROM files WHERE error IS NOT NULL ORDER BY path LIMIT ?1", {"File", "Why"},
       {false, false});
  list("largest", "Largest archives",
       "SELECT min(count(*), 20) FROM archives",
       "SELECT f.path, a.format, f.size, a.item_count FROM archives a JOIN files f ON f.id = a.file_id "
       "ORDER BY f.size DESC, f.path LIMIT min(?1, 20)",
       {"File", "Format", "File size", "Items"}, {false, false, true, true}, false);

  h += "<h2>All archives</h2>\n<div class=\"controls\"><label>Name <input id=\"filter\" type=\"search\" "
       "placeholder=\"file or item name\"></label><label>Format <select id=\"format\"><option value=\"\">all"
       "</option></select></label><label>Year <select id=\"year\"><option value=\"\">all</option></select>"
       "</label><button id=\"prev\">&larr;</button><button id=\"next\">&rarr;</button><span id=\"page-info\">"
       "</span></div>\n<p>Click a column head to sort, a row to show its items.</p>\n"
       "<table id=\"archives\"><thead><tr><th class=\"sort\" data-key=\"0\">File</th><th>Offset</th>"
       "<th class=\"sort\" data-key=\"1\">Format</th><th>Result</th><th class=\"sort\" data-key=\"2\">Items</th>"
       "<th class=\"sort\" data-key=\"3\">Years</th></tr></thead><tbody id=\"archive-rows\"></tbody></table>\n";
  h += "<script type=\"application/json\" id=\"catalogue-data\">";
  h += ScriptSafe(std::string(buf.GetString(), buf.GetSize()));
  h += "</script>\n<script>";
  h += kScript;
  h += "</script>\n</body></html>\n";

  const std::string tmp = o.Output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(h.data(), std::streamsize(h.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "basefmt: %s: cannot write\n", EscapeForTerminal(tmp).c_str());
      std::remove(tmp.c_str());
      return 2;
    }
  }
  if (std::rename(tmp.c_str(), o.Output.c_str()) != 0) {
    std::fprintf(stderr, "basefmt: %s: cannot write\n", EscapeForTerminal(o.Output).c_str());
    std::remove(tmp.c_str());
    return 2;
  }
  return 0;
}

}  // namespace bfcli
