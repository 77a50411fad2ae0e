/*
 * Turns a catalogue database into one self-contained HTML page and provides the report subcommand
 * that asks for it. Run checks that the database exists and hands the options to WriteReport,
 * which has BuildPage make the whole page as a string and then writes it out. BuildPage counts
 * with SQL, gathers the archives in rows, and writes them and their items as JSON arrays that
 * kScript draws as tables in the browser. The C++ side and the script share only array positions,
 * element ids and outcome words, so a change to one of these on either side needs the matching
 * change on the other.
 */
#include "cli/report.h"

#include "host/container.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "cli/command.h"
#include "cli/output.h"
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
    // A comma goes in where a multiple of three digits is left: 1234567 gets them at i = 1 and i =
    // 4 and becomes 1,234,567. The test on i keeps 123456 from starting with one.
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

using Bars = std::vector<std::pair<std::string, uint64_t>>;

// Charts are HTML boxes sized in percent, so they scale with the window (an
// SVG of fixed width ran off a phone's screen). Every bar is an element of
// class "bar" with its label and count in data-label and data-count.
std::string RowChart(const std::string& id, const Bars& rows) {
  // Starting at 1 keeps the division below from being 0 by 0 when every count is zero.
  uint64_t top = 1;
  for (const auto& r : rows) top = std::max(top, r.second);
  std::string s = "<div id=\"" + id + "\" class=\"hbars\">";
  char pct[32];
  for (const auto& [label, n] : rows) {
    // Callers pass raw text. It is escaped once here and then used in attributes and visible text
    // alike.
    const std::string l = HtmlEscape(label);
    // Widths are relative to the largest count, with a floor of 0.5% so a small one can still be
    // seen: 1 beside 1000 would be 0.10 and is drawn as 0.50.
    std::snprintf(pct, sizeof pct, "%.2f", std::max(0.5, 100.0 * double(n) / double(top)));
    // data-count keeps plain digits for a program to read, while the title and the visible number
    // go through Num.
    s += "<div class=\"hrow\" title=\"" + l + ": " + Num(n) + "\"><span class=\"lab\">" + l +
         "</span><span class=\"track\"><i class=\"bar\" data-label=\"" + l + "\" data-count=\"" +
         std::to_string(n) + "\" style=\"width:" + pct + "%\"></i></span><span class=\"num\">" + Num(n) +
         "</span></div>";
  }
  return s + "</div>";
}

// Columns, one a year. Every label while they fit a phone's width, else
// only the years ending in 0 or 5.
std::string ColumnChart(const std::string& id, const Bars& cols) {
  uint64_t top = 1;
  for (const auto& c : cols) top = std::max(top, c.second);
  std::string s = "<div class=\"chartbox\"><div id=\"" + id + "\" class=\"cols\">";
  char pct[32];
  for (const auto& [label, n] : cols) {
    const std::string l = HtmlEscape(label);
    // A year without items gets no height, while one with items gets at least 0.8%, so an empty
    // year can be told from a nearly empty one.
    std::snprintf(pct, sizeof pct, "%.2f", n ? std::max(0.8, 100.0 * double(n) / double(top)) : 0.0);
    // The labels are years, so atoi gives the year: with 13 or more columns 1995 is named and 1996
    // is not. The title still names every column.
    const bool named = cols.size() <= 12 || std::atoi(label.c_str()) % 5 == 0;
    s += "<div class=\"col\" title=\"" + l + ": " + Num(n) + "\"><i class=\"bar\" data-label=\"" + l +
         "\" data-count=\"" + std::to_string(n) + "\" style=\"height:" + pct + "%\"></i>" +
         (named ? "<span class=\"lab\">" + l + "</span>" : std::string()) + "</div>";
  }
  return s + "</div></div>";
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

// Goes into the page unescaped. Its class names are shared with the markup in BuildPage and with
// kScript, whose chip drops the space from an outcome word, so "not opened" is styled as
// w-notopened. Up to a width of 900px the table rows turn into cards, and cells after the first
// then show their column's name from the data-label attribute that Grid's draw sets.
constexpr const char* kStyle = R"css(
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,sans-serif;margin:0;color:#222;background:#f6f6f4}
main{max-width:1320px;margin:0 auto;padding:1em 1.5em 3em}
h1{font-size:1.4em;margin:0 0 .2em;overflow-wrap:anywhere}h2{font-size:1.1em;margin:1.6em 0 .5em}
.root{margin:0 0 .7em;color:#555;overflow-wrap:anywhere}.root code{color:#222}
.totals{display:flex;flex-wrap:wrap;gap:.4em;margin:0 0 .6em;padding:0;list-style:none}
.totals li{background:#fff;border:1px solid #ddd;border-radius:4px;padding:.15em .6em}
.totals b{font-variant-numeric:tabular-nums}
.w{display:inline-block;padding:0 .45em;border-radius:3px;font-size:.92em;white-space:nowrap;border:1px solid transparent}
.w-whole{background:#e3f2e1;color:#1d5a1a}.w-damaged{background:#fbe1df;color:#8a1810}
.w-encrypted{background:#fdf0cf;color:#6b4a00}.w-notopened{background:#e8e8ef;color:#3c3c55}
.w-unrecognised{background:#eee;color:#444}.w-unreadable{background:#f3e0f3;color:#6a1f6a}
.controls{display:flex;flex-wrap:wrap;gap:.5em .9em;align-items:center;margin:.4em 0 .6em}
.controls label{display:flex;gap:.35em;align-items:center}
#filter{font-size:16px;padding:.35em .5em;width:22em;max-width:100%;border:1px solid #aaa;border-radius:4px}
.controls .search{flex:1 1 18em;max-width:100%}.controls .search input{flex:1;min-width:0}
select,button{font:inherit}
.hint{color:#555;margin:.2em 0 .5em}
table.grid{border-collapse:collapse;background:#fff;width:100%;table-layout:fixed}
.grid td,.grid th{border:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top;overflow-wrap:anywhere}
.grid th{background:#eceae4;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.grid th.sort{cursor:pointer;user-select:none}.grid th.sort:hover{background:#e0ddd4}
.grid th .arrow{color:#999;margin-left:.3em;font-size:.85em}.grid th[aria-sort] .arrow{color:#222}
.grid td.n,.grid th.n{text-align:right;font-variant-numeric:tabular-nums}.grid td.nowrap{white-space:nowrap}
.grid tr.archive{cursor:pointer}.grid tr.archive:hover td{background:#f0f5ff}
.grid tr.open td{background:#eef3fb}
.grid td.inner{background:#f4f4f0;padding:.4em .6em .6em 1.2em}
.member{display:block;color:#555;font-size:.92em}.member:before{content:"\21b3  "}
.pager{display:flex;gap:.5em;align-items:center;margin:.4em 0;flex-wrap:wrap}
.note{background:#fff8dc;border:1px solid #e8d98a;padding:.4em .7em;margin:.5em 0}
.legend{display:grid;grid-template-columns:max-content 1fr;gap:.3em .8em;margin:.3em 0;background:#fff;border:1px solid #ddd;padding:.6em .8em;border-radius:4px}
.legend dt{margin:0}.legend dd{margin:0}
details{margin:.8em 0;background:#fff;border:1px solid #ddd;border-radius:4px;padding:.3em .7em}
details>summary{cursor:pointer;font-weight:600;padding:.2em 0}
details[open]>summary{margin-bottom:.4em}
.hbars{display:grid;gap:3px;max-width:760px}
.hrow{display:grid;grid-template-columns:5.5em minmax(0,1fr) 5.5em;gap:.5em;align-items:center}
.hrow .lab{text-align:right;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.hrow .track{height:14px}.hrow .bar{display:block;height:100%;background:#4a7bb7}
.hrow .num{font-variant-numeric:tabular-nums}
.chartbox{overflow:hidden;padding:0 1em 1.6em;max-width:900px}
.cols{display:flex;align-items:flex-end;height:170px;gap:1px;border-bottom:1px solid #999}
.col{flex:1 1 0;min-width:0;height:100%;display:flex;flex-direction:column;justify-content:flex-end;position:relative}
.col .bar{display:block;background:#4a7bb7}.col:hover .bar{background:#2c5a94}
.col .lab{position:absolute;top:100%;left:50%;transform:translateX(-50%);font-size:10px;white-space:nowrap;padding-top:2px}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,420px),1fr));gap:0 2em}
@media (max-width:900px){
main{padding:.6em .7em 2em}h1{font-size:1.2em}
#filter{width:100%}
.grid,.grid tbody,.grid tr,.grid td{display:block;width:auto}
.grid colgroup{display:none}
.grid{background:none;table-layout:auto}
.grid thead tr{display:flex;flex-wrap:wrap;gap:.3em;margin-bottom:.5em}
.grid thead th{border:1px solid #bbb;border-radius:4px;padding:.15em .5em;font-weight:500}
.grid tbody tr{background:#fff;border:1px solid #ccc;border-radius:6px;margin:0 0 .5em;padding:.35em .6em;display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:.1em .8em}
.grid td{border:0;padding:0;display:flex;gap:.45em;text-align:left;min-width:0}
.grid td>span{min-width:0}
.grid td.n{text-align:left}
.grid td:before{content:attr(data-label);color:#666;flex:none}
.grid td:first-child{grid-column:1/-1;font-weight:600}.grid td:first-child:before{content:none}
.grid td.inner,.grid td.wide{grid-column:1/-1}.grid td.inner{font-weight:normal}
.grid td.inner{display:block;padding:.4em 0 0;background:none}
.grid tr.items{display:block;border:0;padding:0;background:none}
.grid tr.open{border-color:#7a9cc9}
}
)css";

// Goes into the page unescaped, so it must not contain a closing script tag. Archive and item
// tables hold indices into A and I, not copies. In a Grid, set stores the rows and sorts, sort
// orders them and goes back to the first page, and draw builds the rows of one page only. refresh
// applies the four filters: an archive that passes the other three stays when its own name or a
// carried item's path holds the text, and the matching items fill the second table. Items that are
// not carried cannot match. lower is built at the first search and reused.
constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('catalogue-data').textContent);
  var A = data.archives, I = data.items;
  var el = function (id) { return document.getElementById(id); };
  function num(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
  // Archive fields: 0 file, 1 member, 2 offset, 3 format, 4 walk (0 to its
  // end, 1 broken, 2 did not end, 3 not opened), 5 items, 6 file size,
  // 7 years, 8 encrypted items, 9 first carried item, 10 items carried.
  function word(a) {
    if (a[4] === 1 || a[4] === 2) return 'damaged';
    if (a[4] === 3) return 'not opened';
    return a[8] ? 'encrypted' : 'whole';
  }
  function chip(w) {
    var s = document.createElement('span');
    s.className = 'w w-' + w.replace(' ', '');
    s.textContent = w;
    return s;
  }
  function years(a) {
    var y = a[7];
    return y.length ? (y[0] === y[y.length - 1] ? String(y[0]) : y[0] + '\u2013' + y[y.length - 1]) : '-';
  }
  function where(a) { return a[1] ? a[0] + ' \u203a ' + a[1] : a[0]; }
  function fileCell(a) {
    var s = document.createElement('span'), p = document.createElement('span');
    p.textContent = a[0];
    s.appendChild(p);
    if (a[1]) {
      var m = document.createElement('span');
      m.className = 'member';
      m.textContent = a[1];
      s.appendChild(m);
    }
    return s;
  }
  // Item fields: 0 path, 1 size, 2 packed, 3 date as YYYYMMDDhhmm (0: none),
  // 4 attributes, with 256 added when encrypted.
  function date(d) {
    if (!d) return '-';
    var s = String(d);
    return s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8) + ' ' + s.slice(8, 10) + ':' + s.slice(10, 12);
  }
  function attrs(v) {
    // The readers that mark encryption do it with the hidden bit, so an
    // encrypted item's 0x02 is that mark and not an attribute.
    var a = v & 255, s = '';
    if (v & 256) a &= ~2;
    ['R', 1, 'H', 2, 'S', 4, 'V', 8, 'D', 16, 'A', 32].forEach(function (x, i, l) {
      if (i % 2 === 0 && (a & l[i + 1])) s += x;
    });
    return s || '-';
  }
  function enc(v) { return v & 256 ? 'encrypted' : '-'; }

  // A table drawn from rows of data: every column sorts on a click of its
  // head (again: the other way), 100 rows a page. Widths are fixed by the
  // column list, so paging does not move them.
  function Grid(host, cols, opt) {
    opt = opt || {};
    var self = this, rows = [], order = [], page = 0, size = opt.pageSize || 100;
    var sortCol = opt.sortCol || 0, sortDir = 1;
    var table = document.createElement('table'), head = document.createElement('tr');
    var body = document.createElement('tbody'), cg = document.createElement('colgroup');
    var pager = document.createElement('div'), prev = document.createElement('button');
    var next = document.createElement('button'), info = document.createElement('span');
    table.className = 'grid';
    if (opt.id) table.id = opt.id;
    cols.forEach(function (c, i) {
      var col = document.createElement('col');
      if (c.w) col.style.width = c.w;
      cg.appendChild(col);
      var th = document.createElement('th'), arrow = document.createElement('span');
      th.className = 'sort' + (c.num ? ' n' : '');
      th.setAttribute('data-col', i);
      th.title = 'sort by ' + c.h.toLowerCase();
      th.appendChild(document.createTextNode(c.h));
      arrow.className = 'arrow';
      th.appendChild(arrow);
      th.addEventListener('click', function () {
        sortDir = i === sortCol ? -sortDir : 1;
        sortCol = i;
        self.sort();
      });
      head.appendChild(th);
    });
    var thead = document.createElement('thead');
    thead.appendChild(head);
    table.appendChild(cg);
    table.appendChild(thead);
    table.appendChild(body);
    prev.textContent = '\u2190 earlier';
    next.textContent = 'later \u2192';
    pager.className = 'pager';
    pager.appendChild(prev);
    pager.appendChild(next);
    pager.appendChild(info);
    prev.addEventListener('click', function () { if (page > 0) { --page; self.draw(); } });
    next.addEventListener('click', function () { if ((page + 1) * size < order.length) { ++page; self.draw(); } });
    host.appendChild(table);
    host.appendChild(pager);
    this.table = table;
    this.set = function (r) { rows = r; self.sort(); };
    this.sort = function () {
      var c = cols[sortCol], keys = new Array(rows.length);
      for (var i = 0; i < rows.length; ++i) {
        var k = c.key ? c.key(rows[i]) : c.text(rows[i]);
        keys[i] = typeof k === 'string' ? k.toLowerCase() : k;
      }
      order = rows.map(function (_, i) { return i; });
      order.sort(function (x, y) {
        var a = keys[x], b = keys[y];
        return a < b ? -sortDir : a > b ? sortDir : x - y;
      });
      Array.prototype.forEach.call(head.children, function (th, i) {
        if (i === sortCol) th.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
        else th.removeAttribute('aria-sort');
        th.lastChild.textContent = i === sortCol ? (sortDir > 0 ? '\u25b2' : '\u25bc') : '\u2195';
      });
      page = 0;
      self.draw();
    };
    this.draw = function () {
      while (body.firstChild) body.removeChild(body.firstChild);
      var end = Math.min(order.length, (page + 1) * size);
      for (var n = page * size; n < end; ++n) {
        var r = rows[order[n]], tr = document.createElement('tr');
        cols.forEach(function (c) {
          var td = document.createElement('td'), v = c.cell ? c.cell(r) : c.text(r);
          td.setAttribute('data-label', c.h);
          td.className = (c.num ? 'n' : '') + (c.wide ? ' wide' : '') + (c.nowrap ? ' nowrap' : '');
          if (typeof v === 'string') {
            var s = document.createElement('span');
            s.textContent = v;
            v = s;
          }
          td.appendChild(v);
          tr.appendChild(td);
        });
        if (opt.row) opt.row(r, tr);
        body.appendChild(tr);
      }
      info.textContent = order.length
          ? (order.length > size ? num(page * size + 1) + '\u2013' + num(end) + ' of ' : '') + num(order.length) + ' ' + (opt.what || 'rows')
          : (opt.none || 'none');
      prev.disabled = page === 0;
      next.disabled = end >= order.length;
      pager.style.display = order.length > size || !order.length ? '' : 'none';
    };
  }
  function numCol(h, f, w) { return {h: h, num: true, w: w, key: f, text: function (r) { return num(f(r)); }}; }
  function textCol(h, f, w) { return {h: h, w: w, text: f}; }

  function itemCols(withArchive) {
    var c = [textCol('Item', function (k) { return I[k][0]; })];
    c[0].wide = true;
    if (withArchive) c.push({h: 'Archive', w: '25%', wide: true, text: function (k) { return where(A[owner[k]]); },
                             cell: function (k) { return fileCell(A[owner[k]]); }});
    return c.concat([
      numCol('Size', function (k) { return I[k][1]; }, '6.5em'),
      numCol('Packed', function (k) { return I[k][2]; }, '6.5em'),
      {h: 'Date', w: '10.5em', nowrap: true, key: function (k) { return I[k][3]; }, text: function (k) { return date(I[k][3]); }},
      textCol('Attributes', function (k) { return attrs(I[k][4]); }, '8.5em'),
      {h: 'Encrypted', w: '8.5em', text: function (k) { return enc(I[k][4]); },
       cell: function (k) { return I[k][4] & 256 ? chip('encrypted') : '-'; }}]);
  }
  var owner = new Array(I.length);
  A.forEach(function (a, i) { for (var k = a[9]; k < a[9] + a[10]; ++k) owner[k] = i; });

  function openItems(a, tr) {
    var next = tr.nextSibling;
    if (next && next.className === 'items') {
      next.parentNode.removeChild(next);
      tr.classList.remove('open');
      return;
    }
    var row = document.createElement('tr'), c = document.createElement('td');
    row.className = 'items';
    c.className = 'inner';
    c.colSpan = 7;
    var g = new Grid(c, itemCols(false), {what: 'items', none: 'no item is carried in this page'});
    g.table.classList.add('archive-items');
    var ks = [];
    for (var k = a[9]; k < a[9] + a[10]; ++k) ks.push(k);
    g.set(ks);
    if (a[10] < a[5]) {
      var p = document.createElement('p');
      p.className = 'note';
      p.textContent = num(a[5] - a[10]) + ' of its ' + num(a[5]) +
          ' items are not carried in this page; basefmt find --db lists them.';
      c.appendChild(p);
    }
    row.appendChild(c);
    tr.parentNode.insertBefore(row, tr.nextSibling);
    tr.classList.add('open');
  }

  var archives = new Grid(el('archive-table'), [
    {h: 'File', text: function (i) { return where(A[i]); }, cell: function (i) { return fileCell(A[i]); }},
    numCol('Offset', function (i) { return A[i][2]; }, '6em'),
    textCol('Format', function (i) { return A[i][3]; }, '6.5em'),
    {h: 'Outcome', w: '7.5em', text: function (i) { return word(A[i]); }, cell: function (i) { return chip(word(A[i])); }},
    numCol('Items', function (i) { return A[i][5]; }, '5.5em'),
    numCol('Size', function (i) { return A[i][6]; }, '7em'),
    {h: 'Years', w: '7.5em', text: function (i) { return years(A[i]); }}
  ], {id: 'archives', what: 'archives', none: 'no archive matches',
      row: function (i, tr) {
        tr.className = 'archive';
        tr.addEventListener('click', function () { openItems(A[i], tr); });
      }});
  var matches = new Grid(el('match-table'), itemCols(true), {id: 'matches', what: 'items'});

  var lower = null;
  function refresh() {
    var q = el('filter').value.trim().toLowerCase(), fmt = el('format').value;
    var year = el('year').value, out = el('outcome').value;
    var keep = function (a) {
      return (!fmt || a[3] === fmt) && (!out || word(a) === out) && (!year || a[7].indexOf(+year) >= 0);
    };
    var shown = [], found = [];
    if (q && !lower) lower = I.map(function (x) { return x[0].toLowerCase(); });
    for (var i = 0; i < A.length; ++i) {
      var a = A[i];
      if (!keep(a)) continue;
      var hit = !q || where(a).toLowerCase().indexOf(q) >= 0;
      if (q) {
        for (var k = a[9]; k < a[9] + a[10]; ++k) {
          if (lower[k].indexOf(q) < 0) continue;
          if (year && String(I[k][3]).slice(0, 4) !== year) continue;
          found.push(k);
          hit = true;
        }
      }
      if (hit) shown.push(i);
    }
    archives.set(shown);
    el('matches-box').hidden = !q;
    if (q) {
      el('matches-title').textContent = 'Items whose path holds \u201c' + q + '\u201d';
      matches.set(found);
    }
  }
  var fmts = {}, ys = {};
  A.forEach(function (a) { fmts[a[3]] = 1; a[7].forEach(function (y) { ys[y] = 1; }); });
  Object.keys(fmts).sort().forEach(function (f) {
    var o = document.createElement('option'); o.value = f; o.textContent = f; el('format').appendChild(o);
  });
  Object.keys(ys).sort().forEach(function (y) {
    var o = document.createElement('option'); o.value = y; o.textContent = y; el('year').appendChild(o);
  });
  ['filter', 'format', 'year', 'outcome'].forEach(function (id) {
    el(id).addEventListener(id === 'filter' ? 'input' : 'change', refresh);
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-outcome]'), function (b) {
    b.addEventListener('click', function () {
      el('outcome').value = b.getAttribute('data-outcome');
      refresh();
      el('filter').scrollIntoView();
    });
  });

  var damaged = [];
  A.forEach(function (a, i) { if (word(a) === 'damaged') damaged.push(i); });
  if (el('damaged-table')) {
    new Grid(el('damaged-table'), [
      {h: 'File', text: function (i) { return where(A[i]); }, cell: function (i) { return fileCell(A[i]); }},
      numCol('Offset', function (i) { return A[i][2]; }, '7em'),
      textCol('Format', function (i) { return A[i][3]; }, '6.5em'),
      textCol('What happened', function (i) {
        return A[i][4] === 2 ? 'the walk did not end (stopped at the item limit)' : 'a header could not be read';
      }, '16em'),
      numCol('Items listed', function (i) { return A[i][5]; }, '8.5em')
    ], {id: 'damaged', what: 'archives'}).set(damaged);
  }
  if (el('unrecognised-table')) {
    new Grid(el('unrecognised-table'), [
      textCol('File', function (r) { return r[0]; }), numCol('Size', function (r) { return r[1]; }, '9em')
    ], {id: 'unrecognised', what: 'files'}).set(data.unrecognised);
  }
  if (el('unreadable-table')) {
    new Grid(el('unreadable-table'), [
      textCol('File', function (r) { return r[0]; }), {h: 'Why', w: '40%', wide: true, text: function (r) { return r[1]; }}
    ], {id: 'unreadable', what: 'files'}).set(data.unreadable);
  }
  refresh();
  document.body.setAttribute('data-ready', '1');
})();
)js";

// One archive as the page shows it. BuildPage fills it by position, so the order of the fields
// matters.
struct ArchiveRow {
  int64_t Id;
  // Path is already cut below the common root. Member counts only while HasMember is true;
  // otherwise null is written in its place.
  std::string Path, Member;
  bool HasMember;
  uint64_t Offset;
  std::string Format;
  int Walk;  // 0 to its end, 1 broken, 2 did not end, 3 not opened
  // Items is the count the catalogue stores for the archive, and Size is the size of the file
  // holding it, not of the archive. Encrypted is a number of items, added up by a second query.
  uint64_t Items, Size, Encrypted = 0;
  // The distinct years of its items in rising order, plausible ones only. The script shows the
  // first and the last as a range.
  std::vector<int> Years;
};

// The numbers go into the page as they are, and word in kScript reads them: 1 and 2 become
// damaged, 3 not opened, and 0 whole or encrypted.
int WalkOf(const std::string& result) {
  if (result == "NoMoreItems") return 0;
  if (result == "BadArchive") return 1;
  if (result == "Endless") return 2;
  return 3;  // recognised by a reader that needs a listing text, which was not given
}

// The folder every file lies below: the common start of the first and last
// paths in sorted order, cut back to a '/'. Empty when they share none.
std::string CommonRoot(const std::string& first, const std::string& last) {
  size_t n = 0;
  while (n < first.size() && n < last.size() && first[n] == last[n]) ++n;
  // The search starts at the last shared character, so the slash it finds lies in the shared part:
  // for /a/b/x and /a/c/y, n is 3 and the root is /a/. A single file shares its full length with
  // itself, which gives its own folder. With n at 0 the search would still look at the first
  // character, hence the test for 0 in the next line.
  const size_t slash = first.rfind('/', n ? n - 1 : 0);
  return slash == std::string::npos || n == 0 ? std::string() : first.substr(0, slash + 1);
}

std::string Below(const std::string& root, const std::string& path) {
  // A path that does not start with the root comes back whole, and so does every path when the
  // root is empty.
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// "1993-12-10T08:30:00" as the number 199312100830; 0 when it is not that shape.
uint64_t DateNumber(const std::string& iso) {
  uint64_t v = 0;
  int digits = 0;
  for (const char c : iso) {
    if (c >= '0' && c <= '9') {
      // Twelve digits reach the minutes, so the seconds are dropped. The script's date cuts the
      // number at fixed positions and needs all twelve: 1993-12-10 alone has eight and gives 0.
      if (digits == 12) break;
      v = v * 10 + uint64_t(c - '0');
      ++digits;
    }
  }
  return digits == 12 ? v : 0;
}

// The plausible years of a DOS date: from its first year to the year after
// this one. Dates beyond are counted apart so one garbage stamp cannot
// stretch the chart.
int LastPlausibleYear() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  // tm_year counts from 1900, so in 2025 it is 125 and the result is 2026. The year is taken in
  // UTC, not in the local zone.
  return t.tm_year + 1900 + 1;
}

// At most this many unrecognised or unreadable files are carried; the
// heading says how many there are.
constexpr uint64_t kListRows = 20000;

// Gathers everything first: totals, common root, chart counts, archive rows with their outcomes,
// and the JSON in buf. The HTML is put together after that, because the totals, the note on
// carried items and the folded lists need the results. The gathering has an order of its own: the
// root before the rows whose paths it shortens, the rows before their items, and the items before
// the archive entries that point at them.
std::string BuildPage(sqlite3* db, const ReportOptions& o) {
  // For queries that give a single number; no row at all reads as 0.
  const auto one = [&](const char* sql) {
    Statement s(db, sql);
    return s.Step() ? uint64_t(s.Int(0)) : 0;
  };
  const uint64_t files = one("SELECT count(*) FROM files");
  const uint64_t archives = one("SELECT count(*) FROM archives");
  const uint64_t items = one("SELECT count(*) FROM items");
  // SQL's sum over no rows is NULL, which coalesce turns into 0 for a catalogue without items.
  const uint64_t bytes = one("SELECT coalesce(sum(size), 0) FROM items");
  // Counts files that were read without an error and that no archive row refers to, so they do not
  // overlap with the unreadable ones counted next.
  const uint64_t unrecognised = one(
      "SELECT count(*) FROM files f WHERE error IS NULL AND NOT EXISTS "
      "(SELECT 1 FROM archives a WHERE a.file_id = f.id)");
  const uint64_t unreadable = one("SELECT count(*) FROM files WHERE error IS NOT NULL");
  std::string root;
  {
    // The two ends of the sorted paths are enough, since a prefix they share is shared by every
    // path between them. Without files the root stays empty.
    Statement first(db, "SELECT path FROM files ORDER BY path LIMIT 1");
    Statement last(db, "SELECT path FROM files ORDER BY path DESC LIMIT 1");
    if (first.Step() && last.Step()) root = CommonRoot(first.Text(0), last.Text(0));
  }

  Bars perFormat, perYear;
  {
    // Formats with equal counts are ordered by name, so the chart's order does not vary between
    // runs.
    Statement s(db, "SELECT format, count(*) FROM archives GROUP BY format ORDER BY count(*) DESC, format");
    while (s.Step()) perFormat.emplace_back(s.Text(0), uint64_t(s.Int(1)));
  }
  const int firstYear = 1980, lastYear = LastPlausibleYear();
  uint64_t early = 0, late = 0, zero = 0, invalid = 0;
  {
    // -1: a zero stamp, -2: a stamp that is no date.
    Statement s(db,
                "SELECT CASE WHEN datetime IS NOT NULL THEN CAST(substr(datetime, 1, 4) AS INTEGER) "
                "WHEN dos_datetime = 0 THEN -1 ELSE -2 END AS y, count(*) FROM items GROUP BY y ORDER BY y");
    // Rows arrive with y rising: -2 and -1 come before the years, and each year comes after the
    // smaller ones. The gap filling below relies on that.
    while (s.Step()) {
      const int64_t y = s.Int(0);
      const uint64_t n = uint64_t(s.Int(1));
      // -2 is below firstYear as well, which is why the next branch has to tell it from real years
      // before 1980. For example, -2 adds to invalid and 1979 to early.
      if (y == -1) zero += n;
      else if (y < firstYear) (y == -2 ? invalid : early) += n;
      else if (y > lastYear) late += n;
      else {
        // A histogram: the years between with no item are there too, at 0.
        if (!perYear.empty())
          for (int gap = std::atoi(perYear.back().first.c_str()) + 1; gap < y; ++gap)
            perYear.emplace_back(std::to_string(gap), 0);
        // With a last bar of 1993 and y at 1996, the loop has just added 1994 and 1995 with 0.
        perYear.emplace_back(std::to_string(y), n);
      }
    }
  }

  std::vector<ArchiveRow> rows;
  // Leads from an archive's id to its index in rows, for the query over the items further down.
  std::map<int64_t, size_t> byId;
  uint64_t outcome[4] = {};  // whole, damaged, encrypted, not opened
  {
    // rows keeps this order, and it also decides which archives are served first when the item
    // limit is spent.
    Statement s(db,
                "SELECT a.id, f.path, a.member, a.offset, a.format, a.result, a.item_count, f.size "
                "FROM archives a JOIN files f ON f.id = a.file_id ORDER BY f.path, a.member, a.offset");
    while (s.Step()) {
      // Taken before the push, while the size is still the index the new row is about to get.
      byId[s.Int(0)] = rows.size();
      // A NULL member and an empty one are treated alike: HasMember is false for both.
      rows.push_back({s.Int(0), Below(root, s.Text(1)), s.IsNull(2) ? std::string() : MemberJoined(s.Text(2)),
                      !s.IsNull(2) && !s.Text(2).empty(),
                      uint64_t(s.Int(3)), s.Text(4), WalkOf(s.Text(5)), uint64_t(s.Int(6)), uint64_t(s.Int(7)),
                      0, {}});
    }
  }
  {
    // Gives one row for each archive and year, and one with a NULL year for an archive's undated
    // items.
    Statement s(db,
                "SELECT archive_id, CAST(substr(datetime, 1, 4) AS INTEGER) AS y, sum(encrypted) FROM items "
                "GROUP BY archive_id, y ORDER BY archive_id, y");
    while (s.Step()) {
      const auto r = byId.find(s.Int(0));
      if (r == byId.end()) continue;
      ArchiveRow& a = rows[r->second];
      // Added before the year is looked at, so encrypted items without a usable date count too.
      a.Encrypted += uint64_t(s.Int(2));
      // Years outside the chart's range are left out. The script builds its year filter from these
      // lists, so the filter offers no year the chart leaves out.
      if (!s.IsNull(1) && s.Int(1) >= firstYear && s.Int(1) <= lastYear) a.Years.push_back(int(s.Int(1)));
    }
  }
  // Damage outranks encryption: a broken walk with encrypted items counts as damaged. The script's
  // word decides in the same order, and the totals match the outcome filter only as long as both
  // do.
  for (const ArchiveRow& a : rows)
    ++outcome[a.Walk == 1 || a.Walk == 2 ? 1 : a.Walk == 3 ? 3 : a.Encrypted ? 2 : 0];

  // The data the tables draw from: archives, then as many whole archives'
  // items as the page may carry, in the table's first order.
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  // carried counts the items written so far over all archives, so it is also the index of the next
  // one. partial counts archives whose items were left out.
  uint64_t carried = 0, partial = 0;
  w.StartObject();
  w.Key("items");
  w.StartArray();
  // Filled while the items are written and needed when the archives are, which is why items comes
  // first in the document.
  std::vector<std::pair<uint64_t, uint64_t>> spans(rows.size());  // first item, count carried
  {
    Statement s(db,
                "SELECT path, size, packed, datetime, attr, encrypted FROM items WHERE archive_id = ?1 "
                "ORDER BY seq");
    for (size_t i = 0; i < rows.size(); ++i) {
      spans[i] = {carried, 0};
      // An archive's items are carried whole or not at all, and a skipped archive does not stop
      // smaller ones after it: with a limit of 100 and archives of 60, 50 and 40 items, the first
      // and the third are carried. The test uses the stored count, before a row is read.
      if (carried + rows[i].Items > o.MaxItems) {
        if (rows[i].Items) ++partial;
        continue;
      }
      s.Bind(1, rows[i].Id);
      while (s.Step()) {
        // The script tells the five values apart by position alone, so their order must stay that
        // of its list of item fields.
        w.StartArray();
        WriteString(w, s.IsNull(0) ? std::string("(no name)") : s.Text(0));
        w.Uint64(uint64_t(s.Int(1)));
        w.Uint64(uint64_t(s.Int(2)));
        // 0 stands for no date, which the script shows as a dash.
        w.Uint64(s.IsNull(3) ? 0 : DateNumber(s.Text(3)));
        // The attributes fill the low eight bits and encryption takes the bit above them: 0x20 on
        // an encrypted item becomes 32 + 256 = 288. The script parts them again with 255 and 256.
        w.Uint64(uint64_t(s.Int(4) & 0xFF) | (s.Int(5) ? 256 : 0));
        w.EndArray();
        ++carried;
        ++spans[i].second;
      }
      // SQLite takes a new binding only on a statement that has been reset, and the next archive
      // binds its own id.
      s.Reset();
    }
  }
  w.EndArray();
  w.Key("archives");
  w.StartArray();
  for (size_t i = 0; i < rows.size(); ++i) {
    const ArchiveRow& a = rows[i];
    // Eleven values, at positions 0 to 10 as kScript lists them. A field added anywhere but at the
    // end shifts the indices the script uses.
    w.StartArray();
    WriteString(w, a.Path);
    // The script tests this value for truth, so null makes it show the file name alone.
    if (a.HasMember) WriteString(w, a.Member);
    else w.Null();
    w.Uint64(a.Offset);
    WriteString(w, a.Format);
    w.Int(a.Walk);
    w.Uint64(a.Items);
    w.Uint64(a.Size);
    w.StartArray();
    for (const int y : a.Years) w.Int(y);
    w.EndArray();
    w.Uint64(a.Encrypted);
    // The script finds the archive's items from this index on, as many as the next number says. A
    // skipped archive has 0 there, and opening it shows how many of its items the page lacks.
    w.Uint64(spans[i].first);
    w.Uint64(spans[i].second);
    w.EndArray();
  }
  w.EndArray();
  // Errors name the file; below the root they read as the table does.
  const auto fileList = [&](const char* key, const char* sql, bool text) {
    w.Key(key);
    w.StartArray();
    Statement s(db, sql);
    // Both queries passed in must use ?1 as their row limit.
    s.Bind(1, int64_t(kListRows));
    while (s.Step()) {
      w.StartArray();
      WriteString(w, Below(root, s.Text(0)));
      // text tells what the second column holds: a reason in words when true, a file size when
      // false.
      if (!text) {
        w.Uint64(uint64_t(s.Int(1)));
      } else {
        std::string why = s.Text(1);
        // The test is needed because an empty root would be found at position 0 again and again,
        // and the loop would not end. With a root, each round takes out at least one character.
        if (!root.empty())
          for (size_t at; (at = why.find(root)) != std::string::npos;) why.erase(at, root.size());
        WriteString(w, why);
      }
      w.EndArray();
    }
    w.EndArray();
  };
  // The condition is the one counted as unrecognised above, so the number in the heading and the
  // list agree up to the row limit.
  fileList("unrecognised",
           "SELECT path, size FROM files f WHERE error IS NULL AND NOT EXISTS "
           "(SELECT 1 FROM archives a WHERE a.file_id = f.id) ORDER BY path LIMIT ?1",
           false);
  fileList("unreadable", "SELECT path, error FROM files WHERE error IS NOT NULL ORDER BY path LIMIT ?1", true);
  w.EndObject();

  std::string h;
  // Room for the data and 64 KiB more for style, script and markup, so that h is copied less often
  // as it grows.
  h.reserve(buf.GetSize() + (1 << 16));
  // The policy admits inline style and script and data: images and blocks other loads, so anything
  // added to the page has to be inline as well.
  h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Catalogue: ";
  h += HtmlEscape(o.Db) + "</title>\n<style>" + kStyle + "</style></head><body><main>\n";
  h += "<h1>Catalogue " + HtmlEscape(o.Db) + "</h1>\n";
  // Without a common root the paths in the tables are whole and there is nothing to explain.
  if (!root.empty())
    h += "<p class=\"root\" id=\"root\">Files below <code>" + HtmlEscape(root) +
         "</code>; the paths in this page are written from there.</p>\n";

  h += "<ul class=\"totals\" id=\"totals\">";
  // what goes in as markup and is not escaped, so pass fixed text and no names from the catalogue.
  // An outcomeWord makes the entry clickable: the script sets the outcome filter to that word, so
  // it must match one of that list's options.
  const auto total = [&](const char* id, const std::string& what, uint64_t n, const char* outcomeWord) {
    h += std::string("<li") + (outcomeWord ? std::string(" data-outcome=\"") + outcomeWord + "\"" : "") +
         "><b id=\"" + id + "\" data-count=\"" + std::to_string(n) + "\">" + Num(n) + "</b> " + what + "</li>";
  };
  total("total-files", "files", files, nullptr);
  total("total-archives", "archives", archives, nullptr);
  total("total-items", "items", items, nullptr);
  total("total-bytes", "bytes in items", bytes, nullptr);
  // An archive falls into just one of the next four. The two entries after them count files, not
  // archives, and so have no filter to set.
  total("total-whole", "<span class=\"w w-whole\">whole</span>", outcome[0], "whole");
  total("total-damaged", "<span class=\"w w-damaged\">damaged</span>", outcome[1], "damaged");
  total("total-encrypted", "<span class=\"w w-encrypted\">encrypted</span>", outcome[2], "encrypted");
  total("total-notopened", "<span class=\"w w-notopened\">not opened</span>", outcome[3], "not opened");
  total("total-unrecognised", "<span class=\"w w-unrecognised\">unrecognised</span>", unrecognised, nullptr);
  total("total-unreadable", "<span class=\"w w-unreadable\">unreadable</span>", unreadable, nullptr);
  h += "</ul>\n";

  // The outcome options have no value of their own, so their text is what the script compares with
  // word. The formats and years are added by the script from the archives in the data.
  h += "<div class=\"controls\"><label class=\"search\">Name <input id=\"filter\" type=\"search\" "
       "placeholder=\"part of a file or item name\" autocomplete=\"off\"></label>"
       "<label>Format <select id=\"format\"><option value=\"\">all</option></select></label>"
       "<label>Year <select id=\"year\"><option value=\"\">all</option></select></label>"
       "<label>Outcome <select id=\"outcome\"><option value=\"\">all</option>"
       "<option>whole</option><option>damaged</option><option>encrypted</option>"
       "<option>not opened</option></select></label></div>\n";
  // Archives without items count among the carried ones. With a limit of 100 and archives of 60,
  // 50 and 40 items, the note speaks of 2 of the 3 archives and 100 of 150 items.
  if (carried < items) {
    h += "<p class=\"note\" id=\"partial\">This page carries the items of " + Num(rows.size() - partial) +
         " of the " + Num(rows.size()) + " archives (" + Num(carried) + " of " + Num(items) +
         " items, at most " + Num(o.MaxItems) +
         " with --max-items); every archive is in the table, and basefmt find lists the rest.</p>\n";
  }
  // The script looks these elements up by id: it puts its tables into the two empty boxes and
  // shows the matches section only while the name filter holds text.
  h += "<section id=\"matches-box\" hidden><h2 id=\"matches-title\">Items</h2><div id=\"match-table\"></div>"
       "</section>\n<h2>Archives</h2>\n<p class=\"hint\">A click on a column head sorts by it (again: the "
       "other way); a click on an archive shows its items.</p>\n<div id=\"archive-table\"></div>\n";

  // The texts have to follow WalkOf and the script's word: damaged covers walks 1 and 2, while
  // encrypted is said only of archives read to their end.
  h += "<h2>What the outcomes mean</h2>\n<dl class=\"legend\" id=\"legend\">"
       "<dt><span class=\"w w-whole\">whole</span></dt><dd>The archive was read to its end; every item "
       "is listed.</dd>"
       "<dt><span class=\"w w-damaged\">damaged</span></dt><dd>The reading stopped at a header that "
       "could not be read, or at the item limit of a walk that did not end; the items before are "
       "listed.</dd>"
       "<dt><span class=\"w w-encrypted\">encrypted</span></dt><dd>Read to its end, and some items are "
       "encrypted (marked in its item list).</dd>"
       "<dt><span class=\"w w-notopened\">not opened</span></dt><dd>Its format was recognised, but it "
       "is listed from a listing text that was not given.</dd>"
       "<dt><span class=\"w w-unrecognised\">unrecognised</span></dt><dd>A file in which no archive "
       "format was found.</dd>"
       "<dt><span class=\"w w-unreadable\">unreadable</span></dt><dd>A file that could not be read "
       "(the reason is given).</dd></dl>\n";

  // Both charts are finished here and do not follow the page's filters. The second section stays
  // open, because the note on dates left out belongs inside it.
  h += "<div class=\"charts\"><section><h2>Archives per format</h2>\n" + RowChart("chart-formats", perFormat) +
       "</section>\n<section><h2>Items per year of their DOS date</h2>\n" + ColumnChart("chart-years", perYear);
  if (early + late + zero + invalid) {
    std::string odd;
    const auto part = [&](uint64_t n, const std::string& what) {
      // Counts of 0 are passed over and the others joined by commas: with early at 1 and zero at 2
      // the note reads "1 item dated before 1980, 2 items with a zero date".
      if (n) odd += (odd.empty() ? "" : ", ") + Num(n) + (n == 1 ? " item " : " items ") + what;
    };
    part(early, "dated before 1980");
    part(late, "dated after " + std::to_string(lastYear));
    part(zero, "with a zero date");
    part(invalid, "whose date is not a date");
    h += "<p id=\"odd-dates\" data-early=\"" + std::to_string(early) + "\" data-late=\"" +
         std::to_string(late) + "\" data-zero=\"" + std::to_string(zero) + "\" data-invalid=\"" +
         std::to_string(invalid) + "\">Not in the chart: " + odd + ".</p>\n";
  }
  h += "</section></div>\n";

  // Long lists come last and folded; a short list of damage is open.
  const auto folded = [&](const char* id, const char* title, uint64_t n, bool open) {
    // An empty list gets no box, so the script looks for each of these tables before it fills it.
    if (!n) return;
    h += std::string("<details id=\"") + id + "-box\"" + (open ? " open" : "") + "><summary>" + title + " (" +
         Num(n) + ")</summary>";
    // The damaged list is drawn from the archives array, which holds every archive, so the row
    // limit does not apply to it.
    if (n > kListRows && std::string(id) != "damaged")
      h += "<p class=\"note\">The first " + Num(kListRows) + " are carried in this page.</p>";
    h += std::string("<div id=\"") + id + "-table\"></div></details>\n";
  };
  folded("damaged", "Damaged archives", outcome[1], outcome[1] <= 20);
  folded("unreadable", "Unreadable files", unreadable, unreadable <= 20);
  folded("unrecognised", "Unrecognised files", unrecognised, false);

  // The data has to come before the script, which runs as soon as the browser reaches it and
  // parses this block first.
  h += "<script type=\"application/json\" id=\"catalogue-data\">";
  h += ScriptSafe(std::string(buf.GetString(), buf.GetSize()));
  h += "</script>\n<script>";
  h += kScript;
  h += "</script>\n</main></body></html>\n";
  return h;
}

}  // namespace

// The result serves as element text and inside quoted attributes, which is why both quote marks
// are replaced. The input is read once, character by character, so an ampersand that an escape
// adds is not escaped again.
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
      // Control characters, newline included, become '?', and tab stays. The cast matters: where
      // char is signed, the bytes of a non-ASCII letter are negative and would pass for control
      // characters.
      default: out += (u8(c) < 0x20 && c != '\t') ? '?' : c;
    }
  }
  return out;
}

// The page is complete in memory before the output is touched, so the memory needed grows with the
// items carried. The result is the exit status.
int WriteReport(const ReportOptions& o) {
  // cat has to live until BuildPage returns, since the queries run on its handle.
  Catalogue cat(o.Db, true);
  const std::string h = BuildPage(cat.Handle(), o);

  return WriteOutputFile(o.Output, h);
}

namespace {

// The parser holds references to o_ and maxItems_ from the constructor on, so the object must stay
// at one address until parsing is over.
class Report : public Command {
 public:
  explicit Report(CLI::App& app) {
    cmd_ = app.add_subcommand(
        "report", "write one HTML page that shows a catalogue at a glance");
    cmd_->add_option("--db", o_.Db, "the catalogue file")->required()->type_name("FILE");
    cmd_->add_option("-o,--output", o_.Output,
                       "the HTML file to write (- for standard output); a file there is replaced "
                       "whole, a device or FIFO written to")
        ->required()
        ->type_name("FILE");
    // 0 is accepted: the page then has the archive table and the totals but no items, and its note
    // says so.
    cmd_->add_option("--max-items", maxItems_,
                       "items the page carries at most (default 200000); it says when it shows a part")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N");
  }
  bool Parsed() const override { return cmd_->parsed(); }
  int Run() override {
    // Asked before the catalogue is opened, so a missing file ends with its own message and status
    // 2. Only existence is tested here, not whether the file can be read.
    if (access(o_.Db.c_str(), F_OK) != 0) {
      std::fprintf(stderr, "basefmt: %s: no such catalogue\n", EscapeForTerminal(o_.Db).c_str());
      return 2;
    }
    // The option is bound to maxItems_, so the limit reaches o_ only here and must do so before
    // WriteReport reads it.
    o_.MaxItems = maxItems_;
    return WriteReport(o_);
  }

 private:
  // The app owns the subcommand, so Parsed may be called only while the app exists.
  CLI::App* cmd_;
  ReportOptions o_;
  unsigned maxItems_ = 200000;
};

}  // namespace

// The caller must keep the returned object until the command has run, because the app's options
// point into it.
std::unique_ptr<Command> AddReportCommand(CLI::App& app) { return std::make_unique<Report>(app); }

}  // namespace bfcli
