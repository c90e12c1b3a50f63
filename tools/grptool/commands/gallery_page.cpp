/*
 * Builds one HTML page as a string, from four fixed pieces of text with the title put in twice and
 * the JSON data once. galleryPage does the joining and passes the title through escapeHtml and the
 * data through jsonForScript, because a browser reads the two places by different rules. The C++
 * neither parses nor checks the JSON; the page's script reads it in the browser and makes the
 * cards, filters, tray and viewer from it. Nothing is kept between calls. The pieces join in one
 * order only, since three of them end inside an element that the next text fills.
 */
#include "grptool/commands/gallery_page.h"

#include <string_view>

namespace grptool {
namespace {

// The page, cut where the title and the data go. Everything it needs is
// here: no fonts, styles or scripts from anywhere else, so that it works from
// file:// without a network.
//
// The script builds one card an entry from the data, filters them, and shows
// one entry in a dialog: the picture at 1x or 2x, its tile rectangles drawn
// over it (translucent, so that overlaps show darker), its palette as
// swatches. Opened with #selftest it checks itself and writes the outcome
// into an <output id="selftest"> element (for headless browsers' --dump-dom).
constexpr std::string_view kHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>)page";

// Begins by closing the title element that kHead leaves open, and ends inside the h1, which the
// title then fills. The class names are shared with the script, which sets f4 to f24, is-damaged,
// is-skipped, is-chosen, choosing and compact; a rename on one side alone loses the look. The
// rules for cards, tray and links set a display of their own, which beats the browser's rule for
// the hidden attribute, so each has a [hidden] rule beside it that puts none back. The block for
// narrow windows stays last: at equal specificity the later rule wins.
constexpr std::string_view kStyleAndHeader = R"page( - gallery</title>
<style>
:root {
  color-scheme: light dark;
  --bg: #f4f4f6; --fg: #1d1d21; --muted: #6a6a73; --card: #ffffff; --line: #dedee4;
  --well: #e8e8ee; --well-2: #dcdce4; --accent: #2563eb; --accent-fg: #ffffff;
  --tag: #eef0f5; --warn: #b42318; --warn-bg: #fef0ee; --warn-line: #f5b7ae;
  --c4: #0f9f8f; --c8: #8b5cf6; --c15: #e8830c; --c24: #db2777;
  --shadow: 0 1px 2px rgb(0 0 0 / 6%), 0 2px 8px rgb(0 0 0 / 5%);
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #111114; --fg: #e9e9ee; --muted: #9898a3; --card: #1b1b20; --line: #2c2c34;
    --well: #0c0c0f; --well-2: #15151a; --accent: #7aa2ff; --accent-fg: #0b1020;
    --tag: #26262e; --warn: #ff8b7e; --warn-bg: #341a18; --warn-line: #6b2a24;
    --c4: #3cc7b4; --c8: #a78bfa; --c15: #f5a445; --c24: #f472b6;
    --shadow: 0 1px 2px rgb(0 0 0 / 40%);
  }
}
* { box-sizing: border-box; }
html { background: var(--bg); color: var(--fg); }
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Helvetica Neue", Arial,
  "Noto Sans CJK JP", "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic UI", "Yu Gothic", Meiryo, "Source Han Sans JP", sans-serif; }
:lang(ja) { font-family: "Noto Sans CJK JP", "Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic UI", "Yu Gothic", Meiryo,
  "Source Han Sans JP", "Noto Sans JP", system-ui, sans-serif; }
code { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, "DejaVu Sans Mono", "Noto Sans Mono CJK JP", monospace; }
code:lang(ja) { font-family: ui-monospace, Menlo, Consolas, "DejaVu Sans Mono", "Noto Sans Mono CJK JP", "Noto Sans CJK JP", "MS Gothic", monospace; }
button, input, select { font: inherit; color: inherit; }
.top { position: sticky; top: 0; z-index: 2; display: flex; flex-wrap: wrap; align-items: center; gap: 8px 18px;
  padding: 12px 22px; background: color-mix(in srgb, var(--bg) 90%, transparent);
  backdrop-filter: blur(10px); border-bottom: 1px solid var(--line); }
.top h1 { margin: 0; font-size: 18px; font-weight: 650; letter-spacing: -0.01em; }
.summary { color: var(--muted); font-size: 13px; }
.summary b { color: var(--fg); font-weight: 600; }
.summary .bad { color: var(--warn); }
.filters { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; margin-left: auto; }
.filters input, .filters select { height: 32px; border: 1px solid var(--line); border-radius: 8px; background: var(--card); padding: 0 10px; }
.filters input { width: 10em; }
.filters input:focus, .filters select:focus, .tool:focus-visible, .thumb:focus-visible, .pick input:focus-visible, .tray input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
.filters .tool { height: 32px; }
a.tool { display: inline-flex; align-items: center; text-decoration: none; color: inherit; }
.count { color: var(--muted); font-size: 13px; text-align: right; font-variant-numeric: tabular-nums; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(196px, 1fr)); gap: 16px; padding: 18px 22px 48px; }
.card { position: relative; display: flex; flex-direction: column; background: var(--card); border: 1px solid var(--line); border-radius: 12px; overflow: hidden; box-shadow: var(--shadow); }
.card[hidden] { display: none; }
.card.is-damaged { border-color: var(--warn-line); }
.card.is-chosen { border-color: var(--accent); box-shadow: 0 0 0 2px var(--accent), var(--shadow); }
.pick { position: absolute; top: 6px; left: 6px; z-index: 1; display: flex; padding: 5px; border-radius: 7px; cursor: pointer;
  background: color-mix(in srgb, var(--card) 82%, transparent); opacity: 0.55; }
.card:hover .pick, .pick:focus-within, .is-chosen .pick, .choosing .pick { opacity: 1; }
.pick input { width: 17px; height: 17px; margin: 0; accent-color: var(--accent); cursor: pointer; }
.thumb { all: unset; box-sizing: border-box; display: flex; align-items: center; justify-content: center; aspect-ratio: 4 / 3;
  padding: 10px; background: var(--well); cursor: zoom-in; overflow: hidden; }
.thumb img { width: 100%; height: 100%; object-fit: contain; display: block; }
.crisp { image-rendering: pixelated; }
.thumb .none { color: var(--muted); font-size: 13px; font-weight: 600; letter-spacing: 0.04em; text-transform: uppercase; }
.is-skipped .thumb, .no-picture .thumb { cursor: pointer;
  background: repeating-linear-gradient(135deg, var(--well) 0 10px, var(--well-2) 10px 20px); }
.is-skipped { opacity: 0.85; }
.meta { display: flex; flex-direction: column; gap: 4px; padding: 9px 11px 11px; min-width: 0; }
.name { margin: 0; font-size: 14px; font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.idx { color: var(--muted); font-weight: 500; font-variant-numeric: tabular-nums; margin-right: 6px; }
.dims { margin: 0; color: var(--muted); font-size: 12.5px; font-variant-numeric: tabular-nums; }
.tags { display: flex; flex-wrap: wrap; gap: 4px; margin: 2px 0 0; }
.tag { display: inline-flex; align-items: center; gap: 5px; padding: 1px 8px; border-radius: 999px; background: var(--tag); font-size: 11.5px; white-space: nowrap; }
.tag.fmt::before { content: ""; width: 7px; height: 7px; border-radius: 50%; background: var(--dot, var(--muted)); }
.tag.f4 { --dot: var(--c4); } .tag.f8 { --dot: var(--c8); } .tag.f15 { --dot: var(--c15); } .tag.f24 { --dot: var(--c24); }
.tag.bad { background: var(--warn-bg); color: var(--warn); font-weight: 600; }
.tag.skip { background: transparent; border: 1px dashed var(--muted); color: var(--muted); font-weight: 600; }
.warn { margin: 4px 0 0; padding: 6px 8px; border-radius: 7px; background: var(--warn-bg); color: var(--warn); font-size: 12px; overflow-wrap: anywhere; }
.note { margin: 4px 0 0; color: var(--muted); font-size: 12px; }
.empty { padding: 40px 22px; color: var(--muted); text-align: center; }
.compact .grid { grid-template-columns: repeat(auto-fill, minmax(104px, 1fr)); gap: 8px; padding: 12px 22px 40px; }
.compact .card { border-radius: 9px; }
.compact .thumb { aspect-ratio: 1; padding: 5px; }
.compact .meta { padding: 4px 7px 6px; gap: 0; }
.compact .name { font-size: 12px; }
.compact .idx { margin-right: 4px; }
.compact .dims, .compact .tags, .compact .warn, .compact .note { display: none; }
.compact .pick { top: 3px; left: 3px; padding: 3px; }
.tray { position: fixed; left: 0; right: 0; bottom: 0; z-index: 2; display: flex; flex-direction: column; gap: 8px; padding: 10px 22px 12px;
  background: color-mix(in srgb, var(--card) 94%, transparent); backdrop-filter: blur(10px); border-top: 1px solid var(--line);
  box-shadow: 0 -6px 20px rgb(0 0 0 / 10%); }
.tray[hidden] { display: none; }
.tray-row { display: flex; flex-wrap: wrap; align-items: center; gap: 6px 10px; }
.tray-row .spacer { flex: 1 1 0; }
.tray label { display: inline-flex; align-items: center; gap: 6px; color: var(--muted); font-size: 13px; }
.tray input[type=text] { height: 30px; width: 11em; border: 1px solid var(--line); border-radius: 8px; background: var(--card); padding: 0 8px; }
.tray .toggle { color: inherit; }
.tray code { display: block; max-height: 5.2em; overflow: auto; padding: 7px 10px; border-radius: 8px; background: var(--well);
  font-size: 12.5px; white-space: pre-wrap; overflow-wrap: anywhere; user-select: all; }
.tray .told { color: var(--muted); font-size: 12.5px; }
.links[hidden] { display: none; }
.links { margin: 0; padding: 0; list-style: none; display: flex; flex-wrap: wrap; gap: 4px 14px; max-height: 7em; overflow: auto; font-size: 13px; }
.links a { color: var(--accent); overflow-wrap: anywhere; }
noscript p { padding: 20px 22px; }
dialog { width: min(1240px, 96vw); height: min(900px, 94vh); max-width: none; max-height: none; padding: 0; border: 1px solid var(--line);
  border-radius: 14px; background: var(--card); color: var(--fg); box-shadow: 0 20px 60px rgb(0 0 0 / 35%); }
dialog::backdrop { background: rgb(8 8 12 / 62%); }
.v { display: grid; grid-template-rows: auto minmax(0, 1fr); height: 100%; }
.v-head { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 14px; padding: 10px 14px; border-bottom: 1px solid var(--line); }
.v-head h2 { margin: 0; font-size: 16px; font-weight: 650; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; flex: 1 1 12em; }
.v-tools { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; }
.tool { height: 30px; min-width: 34px; padding: 0 10px; border: 1px solid var(--line); border-radius: 8px; background: var(--card); cursor: pointer; }
.tool[aria-pressed="true"] { background: var(--accent); border-color: var(--accent); color: var(--accent-fg); }
.tool:disabled { opacity: 0.4; cursor: default; }
.seg { display: inline-flex; }
.seg .tool { border-radius: 0; }
.seg .tool:first-child { border-radius: 8px 0 0 8px; }
.seg .tool:last-child { border-radius: 0 8px 8px 0; }
.seg .tool + .tool { border-left: 0; }
.toggle { display: inline-flex; align-items: center; gap: 6px; height: 30px; padding: 0 10px; border: 1px solid var(--line); border-radius: 8px; cursor: pointer; user-select: none; }
.toggle input { margin: 0; accent-color: var(--accent); }
.v-body { display: grid; grid-template-columns: minmax(0, 1fr) 300px; min-height: 0; }
.v-stage { display: flex; overflow: auto; padding: 18px; min-height: 0; min-width: 0; outline: none;
  background: conic-gradient(var(--well) 25%, var(--well-2) 0 50%, var(--well) 0 75%, var(--well-2) 0) 0 0 / 16px 16px; }
.v-frame { position: relative; margin: auto; flex: none; box-shadow: 0 0 0 1px var(--line), 0 6px 24px rgb(0 0 0 / 25%); }
.v-frame img { display: block; width: 100%; height: 100%; }
.v-stage.pannable { cursor: grab; }
.v-stage.panning { cursor: grabbing; user-select: none; }
.v-frame svg { position: absolute; inset: 0; width: 100%; height: 100%; overflow: visible; }
.v-frame .none { display: flex; align-items: center; justify-content: center; width: 260px; height: 180px; color: var(--muted);
  font-weight: 600; text-transform: uppercase; letter-spacing: 0.04em; background: var(--card); }
.v-side { border-left: 1px solid var(--line); padding: 12px 16px 18px; overflow: auto; min-height: 0; }
.v-side h3 { margin: 16px 0 6px; font-size: 12px; font-weight: 600; color: var(--muted); text-transform: uppercase; letter-spacing: 0.05em; }
.v-side h3:first-child { margin-top: 4px; }
.facts { display: grid; grid-template-columns: auto minmax(0, 1fr); gap: 3px 12px; margin: 0; font-size: 13px; }
.facts dt { color: var(--muted); }
.facts dd { margin: 0; font-variant-numeric: tabular-nums; overflow-wrap: anywhere; }
.swatches { display: grid; grid-template-columns: repeat(16, minmax(0, 1fr)); gap: 2px; }
.swatch { aspect-ratio: 1; border-radius: 3px; box-shadow: inset 0 0 0 1px rgb(128 128 128 / 35%); }
.v-side .warn { margin-top: 10px; }
.hint { color: var(--muted); font-size: 12px; margin: 14px 0 0; }
@media (max-width: 760px) {
  .top { padding: 10px 12px; }
  .filters { margin-left: 0; width: 100%; }
  .filters input { flex: 1 1 100%; width: auto; }
  .filters select { flex: 1 1 30%; }
  .filters .tool { flex: 0 0 auto; }
  .wide { display: none; }
  .tray .tool { padding: 0 8px; }
  .tray { padding: 8px 12px 10px; }
  .tray input[type=text] { width: 8em; }
  .compact .grid { grid-template-columns: repeat(auto-fill, minmax(84px, 1fr)); gap: 6px; padding: 8px 12px 28px; }
  .filters select { min-width: 0; }
  .count { flex: 1 0 auto; min-width: 0; text-align: right; }
  .grid { grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 10px; padding: 10px 12px 32px; }
  dialog { width: 100vw; height: 100vh; max-width: 100vw; border-radius: 0; border: 0; }
  .v-head { padding: 8px 10px; }
  .v-tools .tool { padding: 0 8px; min-width: 30px; }
  .v-body { grid-template-columns: minmax(0, 1fr); grid-template-rows: minmax(0, 1fr) auto; }
  .v-side { border-left: 0; border-top: 1px solid var(--line); max-height: 42vh; }
  .v-stage { padding: 10px; }
}
</style>
</head>
<body>
<header class="top">
<h1 id="title">)page";

// Holds the elements the script looks up by id. A missing id gives null, and the first use of it
// throws and stops the rest of the script, so an id changes on both sides together. Some values
// are keys as well: the sort options name members of `sortKeys`, the numbered zoom buttons are "z"
// plus a number of `zooms`, and the empty value in the format and codec lists means no filter,
// since matches() takes an empty string as no condition. The last element is a script of a JSON
// type, which a browser does not run; it is left open for the data.
constexpr std::string_view kBodyUntilData = R"page(</h1>
<span class="summary" id="summary"></span>
<div class="filters" role="search">
<input type="search" id="q" placeholder="Filter by name" aria-label="Filter by name" autocomplete="off" spellcheck="false">
<select id="format" aria-label="Format"><option value="">Every format</option></select>
<select id="codec" aria-label="Codec"><option value="">Every codec</option></select>
<select id="sort" aria-label="Sort by"><option value="index">By index</option><option value="name">By name</option><option value="size">By size</option><option value="bytes">By record bytes</option><option value="format">By format</option><option value="codec">By codec</option><option value="tiles">By tiles</option></select>
<button type="button" class="tool" id="reverse" aria-pressed="false" aria-label="Reverse the order" title="Reverse the order">&darr;</button>
<button type="button" class="tool" id="compact" aria-pressed="false" title="Smaller cards, more of them">Compact</button>
<button type="button" class="tool" id="select-shown" title="Choose every entry shown">Select shown</button>
<span class="count" id="count" aria-live="polite"></span>
</div>
</header>
<main class="grid" id="grid"></main>
<p class="empty" id="empty" hidden>No entry matches the filter.</p>
<section class="tray" id="tray" aria-label="Chosen entries" hidden>
<div class="tray-row">
<strong id="chosen-count"></strong>
<span class="told" id="told" aria-live="polite"></span>
<span class="spacer"></span>
<label>into folder <input type="text" id="dest" value="pictures" aria-label="Folder for extract -o" spellcheck="false" autocomplete="off"></label>
<label class="toggle"><input type="checkbox" id="as-png"> PNG</label>
<button type="button" class="tool" id="copy" title="Copy the extract command line">Copy<span class="wide"> command</span></button>
<button type="button" class="tool" id="save" title="Save the chosen pictures as PNG files">Save pictures</button>
<button type="button" class="tool" id="show-links" aria-pressed="false" aria-controls="links">Links</button>
<button type="button" class="tool" id="clear" title="Choose nothing">Clear</button>
</div>
<code id="command"></code>
<ul class="links" id="links" hidden></ul>
</section>
<noscript><p>The gallery is drawn by its script; allow scripts for this page to see it.</p></noscript>
<dialog id="viewer" aria-labelledby="v-title">
<div class="v">
<div class="v-head">
<h2 id="v-title"></h2>
<div class="v-tools">
<span class="seg" role="group" aria-label="Zoom"><button type="button" class="tool" id="zfit" title="Fit the window (f)">Fit</button><button type="button" class="tool" id="z1" title="1 (1)">1&times;</button><button type="button" class="tool" id="z2" title="2 (2)">2&times;</button><button type="button" class="tool" id="z4" title="4 (+)">4&times;</button><button type="button" class="tool" id="z8" title="8 (+)">8&times;</button></span>
<label class="toggle"><input type="checkbox" id="v-tiles"> Tiles</label>
<a class="tool" id="v-open" target="_blank" rel="noopener" title="The full picture in a tab of its own">Open</a>
<a class="tool" id="v-save" target="_blank" title="Save the full picture (a browser that opens it instead: right-click, Save link as)">Save</a>
<button type="button" class="tool" id="v-prev" aria-label="Previous entry" title="Previous (&larr;)">&lsaquo;</button>
<button type="button" class="tool" id="v-next" aria-label="Next entry" title="Next (&rarr;)">&rsaquo;</button>
<button type="button" class="tool" id="v-close" aria-label="Close" title="Close (Esc)">&times;</button>
</div>
</div>
<div class="v-body">
<div class="v-stage" id="v-stage" tabindex="-1" autofocus><div class="v-frame" id="v-frame"><img id="v-img" alt=""><svg id="v-svg" xmlns="http://www.w3.org/2000/svg" preserveAspectRatio="none" aria-hidden="true"></svg></div></div>
<aside class="v-side" id="v-side"></aside>
</div>
</div>
</dialog>
<script type="application/json" id="gallery-data">)page";

// entries[i] and cards[i] belong together by their place i, which is not the entry's own `index`.
// Neither array is reordered: applyOrder moves only the elements in the grid, and applyFilter only
// sets `hidden`. Shift ranges and the arrows therefore go by shownOrder(), which reads the grid:
// with 5, 2, 9, 4 shown, a click on 5 and a Shift-click on 9 choose 5, 2 and 9. `chosen` is the
// truth about the choice, and the boxes, tray and command line are redrawn from it, so code that
// changes it must call showChosen() afterwards.
constexpr std::string_view kScript = R"page(</script>
<script>
(() => {
'use strict';
const data = JSON.parse(document.getElementById('gallery-data').textContent);
const entries = data.entries;
const $ = (id) => document.getElementById(id);
const grid = $('grid'), q = $('q'), formatSelect = $('format'), codecSelect = $('codec');
const countText = $('count'), emptyNote = $('empty');
const viewer = $('viewer'), frame = $('v-frame'), vImg = $('v-img'), svg = $('v-svg');
const tilesBox = $('v-tiles'), side = $('v-side'), stage = $('v-stage');
const sortSelect = $('sort'), reverseButton = $('reverse'), compactButton = $('compact');
const tray = $('tray'), commandText = $('command'), linkList = $('links'), destInput = $('dest'), pngBox = $('as-png');
const SVG = 'http://www.w3.org/2000/svg';

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
};
const number = (n) => n.toLocaleString('en-US');
const formatClass = { '4-bit': 'f4', '8-bit': 'f8', '15-bit': 'f15', '24-bit': 'f24' };
const stateLabel = { skipped: 'skipped', refused: 'damaged', 'no-picture': 'no picture', empty: 'no pixels' };
const hasSize = (e) => e.width !== null && e.height !== null;
const paletteOf = (e) => (e.palette || '').match(/.{6}/g) || [];
// Kana, CJK ideographs and punctuation, full-width forms: a name holding
// them is Japanese text, and the element showing it says so (lang="ja"),
// so that its Han characters take their Japanese forms.
const japanese = /[\u3000-\u30ff\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]/;
const langOf = (node, text) => {
  if (japanese.test(text || '')) node.lang = 'ja';
  else node.removeAttribute('lang');
  return node;
};

// --- cards -----------------------------------------------------------------
const cards = entries.map((e, i) => {
  const card = el('article', 'card');
  card.dataset.index = String(i);
  if (e.damaged) card.classList.add('is-damaged');
  if (e.state === 'skipped') card.classList.add('is-skipped');
  else if (!e.picture) card.classList.add('no-picture');
  const thumb = el('button', 'thumb');
  thumb.type = 'button';
  thumb.setAttribute('aria-label', 'Open #' + e.index + ' ' + e.name);
  if (e.thumb) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.width = e.thumbWidth;
    img.height = e.thumbHeight;
    img.alt = e.name;
    if (e.crisp) img.className = 'crisp';
    img.src = e.thumb;
    thumb.append(img);
  } else {
    thumb.append(el('span', 'none', stateLabel[e.state] || e.state));
  }
  thumb.addEventListener('click', () => openViewer(i));
  const pick = el('label', 'pick');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.setAttribute('aria-label', 'Choose #' + e.index + ' ' + e.name);
  if (e.pick === null) {
    box.disabled = true;
    pick.title = 'Its name cannot be read: extract cannot choose it';
  }
  box.addEventListener('click', (ev) => choose(i, box.checked, ev.shiftKey));
  pick.append(box);
  const meta = el('div', 'meta');
  const name = langOf(el('h2', 'name'), e.name);
  name.title = e.name;
  name.append(el('span', 'idx', '#' + e.index), document.createTextNode(e.name || '(no name)'));
  meta.append(name);
  meta.append(el('p', 'dims', (hasSize(e) ? number(e.width) + ' \u00d7 ' + number(e.height) + '  \u00b7  ' : '') + number(e.size) + ' B'));
  const tags = el('p', 'tags');
  if (e.format) tags.append(el('span', 'tag fmt ' + (formatClass[e.format] || ''), e.format));
  if (e.codec) tags.append(el('span', 'tag', e.codec));
  if (e.tiles !== null) tags.append(el('span', 'tag', e.tiles + (e.tiles === 1 ? ' tile' : ' tiles')));
  if (e.state === 'skipped') tags.append(el('span', 'tag skip', 'skipped'));
  if (e.damaged) tags.append(el('span', 'tag bad', 'damaged'));
  meta.append(tags);
  if (e.warning) meta.append(el('p', 'warn', e.warning));
  if (e.note) meta.append(el('p', 'note', e.note));
  card.append(pick, thumb, meta);
  return card;
});
grid.append(...cards);
langOf($('title'), data.archive);
// The cards as the page shows them: in the order chosen, without those the
// filter hides.
const shownOrder = () => [...grid.children].filter((c) => !c.hidden).map((c) => Number(c.dataset.index));

// --- summary and filters ---------------------------------------------------
{
  const pictures = entries.filter((e) => e.picture).length;
  const skipped = entries.filter((e) => e.state === 'skipped').length;
  const damaged = entries.filter((e) => e.damaged).length;
  const summary = $('summary');
  const part = (n, word, cls) => { const b = el('b', cls, number(n)); summary.append(b, ' ' + word); };
  part(entries.length, entries.length === 1 ? 'entry' : 'entries');
  summary.append(' \u00b7 ');
  part(pictures, pictures === 1 ? 'picture' : 'pictures');
  if (skipped) { summary.append(' \u00b7 '); part(skipped, 'skipped'); }
  if (damaged) { summary.append(' \u00b7 '); part(damaged, 'damaged', 'bad'); }
  const order = ['4-bit', '8-bit', '15-bit', '24-bit'];
  const values = (key) => [...new Set(entries.map((e) => e[key]).filter((v) => v))];
  const formats = values('format').sort((a, b) => (order.indexOf(a) + 1 || 99) - (order.indexOf(b) + 1 || 99) || a.localeCompare(b));
  const codecs = ['stored', 'lz', 'dct'].filter((c) => values('codec').includes(c));
  for (const f of formats) formatSelect.append(new Option(f, f));
  for (const c of codecs) codecSelect.append(new Option(c, c));
}

const matches = (e, text, format, codec) =>
  (!text || (e.name || '').toLowerCase().includes(text) || '#' + e.index === text) &&
  (!format || e.format === format) && (!codec || e.codec === codec);

function applyFilter() {
  const text = q.value.trim().toLowerCase(), format = formatSelect.value, codec = codecSelect.value;
  let shown = 0;
  entries.forEach((e, i) => {
    const show = matches(e, text, format, codec);
    cards[i].hidden = !show;
    if (show) ++shown;
  });
  countText.textContent = number(shown) + ' of ' + number(entries.length) + ' shown';
  emptyNote.hidden = shown > 0 || entries.length === 0;
}
q.addEventListener('input', applyFilter);
formatSelect.addEventListener('change', applyFilter);
codecSelect.addEventListener('change', applyFilter);
applyFilter();

// --- order and view ----------------------------------------------------------
// Each order is by its key, then by index; an entry without the key (no
// header) comes last; reversed, the whole order is.
const formatRank = { '4-bit': 0, '8-bit': 1, '15-bit': 2, '24-bit': 3 };
const codecRank = { stored: 0, lz: 1, dct: 2 };
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const byKey = (key) => (a, b) => {
  if (key === null) return 0;
  const x = key(a), y = key(b);
  if (x === null || y === null) return (x === null) - (y === null);
  return typeof x === 'string' ? collator.compare(x, y) : x - y;
};
const sortKeys = {
  index: null,
  name: (e) => e.name || '',
  size: (e) => (hasSize(e) ? e.width * e.height : null),
  bytes: (e) => e.size,
  format: (e) => (e.format ? (formatRank[e.format] ?? 4 + Number.parseInt(e.format, 10)) : null),
  codec: (e) => (e.codec ? codecRank[e.codec] ?? 3 : null),
  tiles: (e) => e.tiles,
};
function applyOrder() {
  const compare = byKey(sortKeys[sortSelect.value] ?? null);
  const order = entries.map((e, i) => i).sort((a, b) => compare(entries[a], entries[b]) || a - b);
  const reversed = reverseButton.getAttribute('aria-pressed') === 'true';
  if (reversed) order.reverse();
  reverseButton.innerHTML = reversed ? '&uarr;' : '&darr;';
  grid.append(...order.map((i) => cards[i]));
}
function setCompact(on) {
  document.body.classList.toggle('compact', on);
  compactButton.setAttribute('aria-pressed', String(on));
}
sortSelect.addEventListener('change', applyOrder);
reverseButton.addEventListener('click', () => {
  reverseButton.setAttribute('aria-pressed', String(reverseButton.getAttribute('aria-pressed') !== 'true'));
  applyOrder();
});
compactButton.addEventListener('click', () => setCompact(compactButton.getAttribute('aria-pressed') !== 'true'));

// --- choosing entries --------------------------------------------------------
// The chosen entries, by their place in `entries`. A click on a card's box
// chooses it or lets it go; with Shift, every card shown from the last one
// clicked to this one follows it.
const chosen = new Set();
let anchor = -1;
function choose(i, on, range) {
  let span = [i];
  if (range && anchor >= 0) {
    const order = shownOrder(), from = order.indexOf(anchor), to = order.indexOf(i);
    if (from >= 0 && to >= 0) span = order.slice(Math.min(from, to), Math.max(from, to) + 1);
  }
  for (const k of span) {
    if (entries[k].pick === null) continue;
    if (on) chosen.add(k); else chosen.delete(k);
  }
  anchor = i;
  showChosen();
}
function selectShown() {
  for (const k of shownOrder()) if (entries[k].pick !== null) chosen.add(k);
  showChosen();
}
function clearChosen() {
  chosen.clear();
  anchor = -1;
  showChosen();
}

// A word for a POSIX shell: as it is when it holds nothing a shell reads,
// else in single quotes, each ' written '\''. Nothing inside single quotes
// is read: no $, `, \, glob or space.
const shellWord = (s) => (/^[A-Za-z0-9_./:@%+,=-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'");
// grptool extract ARCHIVE -o DIR [--png] NAME...: the archive as the gallery
// was given it, the NAMEs in directory order. When a word would begin with
// '-' (and be taken for an option), the options come first and "--" ends them.
function commandLine(indexes) {
  const names = [...indexes].sort((a, b) => a - b).map((k) => entries[k].pick);
  let dest = destInput.value.trim() || '.';
  if (dest.startsWith('-')) dest = './' + dest;
  const options = ['-o', shellWord(dest)].concat(pngBox.checked ? ['--png'] : []);
  const archive = data.archivePath ?? data.archive;
  const words = [archive].concat(names);
  const dashed = words.some((w) => w.startsWith('-') && w !== '-') || names.includes('-');
  return ['grptool', 'extract'].concat(dashed ? options.concat(['--']) : [], shellWord(archive),
    dashed ? [] : options, names.map(shellWord)).join(' ');
}
// The entries extract also chooses for these names: its NAMEs match every
// entry of the same name, ignoring the case of A-Z.
const sameNameAs = (indexes) => {
  const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const names = new Set([...indexes].map((k) => lower(entries[k].name)));
  return entries.map((e, k) => k).filter((k) => !indexes.has(k) && entries[k].pick !== null && names.has(lower(entries[k].name)));
};
const saveName = (e) => (e.file || 'entry-' + e.index) + '.png';
function showChosen() {
  cards.forEach((c, i) => {
    const on = chosen.has(i);
    c.classList.toggle('is-chosen', on);
    c.querySelector('.pick input').checked = on;
  });
  grid.classList.toggle('choosing', chosen.size > 0);
  tray.hidden = chosen.size === 0;
  if (!chosen.size) {
    linkList.replaceChildren();
    document.body.style.paddingBottom = '';
    return;
  }
  const pictures = [...chosen].sort((a, b) => a - b).filter((k) => entries[k].picture);
  const hidden = [...chosen].filter((k) => cards[k].hidden).length;
  $('chosen-count').textContent = number(chosen.size) + ' chosen' + (hidden ? ' (' + number(hidden) + ' not shown)' : '');
  const also = sameNameAs(chosen);
  $('told').textContent = also.length ? 'extract also takes ' + also.map((k) => '#' + entries[k].index).join(', ') + ': the same name' : '';
  commandText.textContent = commandLine(chosen);
  langOf(commandText, commandText.textContent);
  $('save').disabled = pictures.length === 0;
  $('save').replaceChildren('Save ' + number(pictures.length), el('span', 'wide', pictures.length === 1 ? ' picture' : ' pictures'));
  linkList.replaceChildren(...pictures.map((k) => {
    const a = langOf(el('a', null, '#' + entries[k].index + ' ' + saveName(entries[k])), entries[k].name);
    a.href = entries[k].picture;
    a.download = saveName(entries[k]);
    a.target = '_blank';  // where the browser opens it rather than save it, not in place of the page
    const li = el('li');
    li.append(a);
    return li;
  }));
  // The last cards stay above the tray.
  document.body.style.paddingBottom = tray.offsetHeight + 'px';
}
async function copyCommand() {
  const text = commandText.textContent;
  try {
    await navigator.clipboard.writeText(text);
    $('told').textContent = 'Copied.';
  } catch (err) {
    // Where the page may not write the clipboard: the line selected, for Ctrl+C.
    const range = document.createRange();
    range.selectNodeContents(commandText);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    $('told').textContent = 'Selected: press Ctrl+C to copy.';
  }
}
// Served over HTTP, one download a picture, a moment apart (a browser may
// ask once whether the page may save several files). Opened from the disk,
// a browser may open a picture rather than save it (Chromium takes each
// file for a site of its own, and saves only what comes from the page's
// site): the links then show, to be saved one by one.
const downloadsWork = location.protocol === 'http:' || location.protocol === 'https:';
function savePictures() {
  if (downloadsWork) {
    [...linkList.querySelectorAll('a')].forEach((a, k) => setTimeout(() => a.click(), 250 * k));
    return;
  }
  linkList.hidden = false;
  $('show-links').setAttribute('aria-pressed', 'true');
  showChosen();
  $('told').textContent = 'Opened from the disk, a browser may open a picture rather than save it: right-click a link and choose "Save link as", or copy the command with PNG.';
}
$('select-shown').addEventListener('click', selectShown);
$('clear').addEventListener('click', clearChosen);
$('copy').addEventListener('click', copyCommand);
$('save').addEventListener('click', savePictures);
$('show-links').addEventListener('click', () => {
  linkList.hidden = !linkList.hidden;
  $('show-links').setAttribute('aria-pressed', String(!linkList.hidden));
  showChosen();
});
destInput.addEventListener('input', showChosen);
pngBox.addEventListener('change', showChosen);

// --- viewer ----------------------------------------------------------------
let current = -1;
// 0: chosen by the picture's size; 'fit': as large as the stage shows whole;
// else that many screen pixels a picture pixel.
let zoomChoice = 0;
const zooms = [1, 2, 4, 8];
// The scale at which the whole picture fits the stage (its padding aside).
function fitScale(e) {
  const style = getComputedStyle(stage);
  const w = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const h = stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  if (!hasSize(e) || !e.width || !e.height || w <= 0 || h <= 0) return 1;
  return Math.min(w / e.width, h / e.height);
}
// Without a choice: 2x for a small picture and 1x for another, as long as
// that fits the stage; else the fit.
function zoomOf(e) {
  if (zoomChoice === 'fit') return fitScale(e);
  if (zoomChoice) return zoomChoice;
  const fit = fitScale(e), wanted = hasSize(e) && e.width <= 320 && e.height <= 240 ? 2 : 1;
  return wanted <= fit ? wanted : Math.min(1, fit);
}

function drawTiles() {
  svg.replaceChildren();
  const e = entries[current];
  if (!e || !tilesBox.checked || !e.picture) return;
  e.rects.forEach(([x, y, w, h], k) => {
    const hue = Math.round((k * 137.508) % 360);
    const r = document.createElementNS(SVG, 'rect');
    r.setAttribute('x', x); r.setAttribute('y', y);
    r.setAttribute('width', w); r.setAttribute('height', h);
    r.setAttribute('fill', 'hsl(' + hue + ' 90% 55% / 0.22)');
    r.setAttribute('stroke', 'hsl(' + hue + ' 95% 50%)');
    r.setAttribute('stroke-width', '1.5');
    r.setAttribute('vector-effect', 'non-scaling-stroke');
    const t = document.createElementNS(SVG, 'title');
    t.textContent = 'tile ' + k + ': ' + w + ' \u00d7 ' + h + ' at ' + x + ', ' + y;
    r.append(t);
    svg.append(r);
  });
}

function layoutFrame() {
  const e = entries[current];
  if (!e || !e.picture) return;
  // The stage measured without the picture: its scroll bars gone.
  if (zoomChoice === 'fit' || !zoomChoice) frame.style.width = frame.style.height = '0px';
  const z = zoomOf(e);
  frame.style.width = e.width * z + 'px';
  frame.style.height = e.height * z + 'px';
  vImg.classList.toggle('crisp', e.crisp || z > 1);
  $('zfit').setAttribute('aria-pressed', String(zoomChoice === 'fit'));
  for (const n of zooms) $('z' + n).setAttribute('aria-pressed', String(zoomChoice !== 'fit' && z === n));
  stage.classList.toggle('pannable', stage.scrollWidth > stage.clientWidth || stage.scrollHeight > stage.clientHeight);
}
function setZoom(choice) {
  zoomChoice = choice;
  layoutFrame();
}
// One step up or down the zooms, from the scale shown.
function stepZoom(delta) {
  const e = entries[current];
  if (!e || !e.picture) return;
  const z = zoomOf(e);
  const next = delta > 0 ? zooms.find((n) => n > z + 1e-9) : [...zooms].reverse().find((n) => n < z - 1e-9);
  setZoom(next ?? (delta > 0 ? zooms[zooms.length - 1] : 'fit'));
}

function fact(dl, term, value) {
  dl.append(el('dt', null, term), el('dd', null, value));
}

function openViewer(i) {
  current = i;
  const e = entries[i];
  langOf($('v-title'), e.name).textContent = '#' + e.index + '  ' + (e.name || '(no name)');
  frame.querySelector('.none')?.remove();
  if (e.picture) {
    vImg.hidden = false;
    svg.style.display = '';
    vImg.width = e.width;
    vImg.height = e.height;
    svg.setAttribute('viewBox', '0 0 ' + e.width + ' ' + e.height);
    vImg.alt = e.name;
    if (vImg.getAttribute('src') !== e.picture) vImg.src = e.picture;
    $('v-open').href = $('v-save').href = e.picture;
    $('v-save').download = saveName(e);
    $('v-open').hidden = $('v-save').hidden = false;
    if (!viewer.open) viewer.showModal();  // laid out, for the fit
    layoutFrame();
  } else {
    vImg.hidden = true;
    vImg.removeAttribute('src');
    svg.style.display = 'none';
    frame.style.width = frame.style.height = '';
    frame.append(el('div', 'none', stateLabel[e.state] || e.state));
    $('v-open').hidden = $('v-save').hidden = true;
    $('v-open').removeAttribute('href');
    $('v-save').removeAttribute('href');
  }
  for (const id of ['zfit', 'z1', 'z2', 'z4', 'z8']) $(id).disabled = !e.picture;
  tilesBox.disabled = !e.picture;
  drawTiles();

  side.replaceChildren();
  side.append(el('h3', null, 'Entry'));
  const dl = el('dl', 'facts');
  fact(dl, 'Index', String(e.index));
  fact(dl, 'Name', e.name || '(no name)');
  langOf(dl.lastChild, e.name);
  if (hasSize(e)) fact(dl, 'Size', number(e.width) + ' \u00d7 ' + number(e.height));
  if (e.format) fact(dl, 'Format', e.format);
  if (e.codec) fact(dl, 'Codec', e.codec);
  if (e.tiles !== null) fact(dl, 'Tiles', String(e.tiles));
  fact(dl, 'Record', number(e.size) + ' B at ' + number(e.offset));
  fact(dl, 'State', e.damaged ? 'damaged' : e.state === 'picture' ? 'sound' : stateLabel[e.state] || e.state);
  side.append(dl);
  if (e.warning) side.append(el('p', 'warn', e.warning));
  if (e.note) side.append(el('p', 'note', e.note));
  const colours = paletteOf(e);
  if (colours.length) {
    side.append(el('h3', null, 'Palette \u00b7 ' + colours.length + ' colours'));
    const sw = el('div', 'swatches');
    sw.id = 'v-palette';
    colours.forEach((c, k) => {
      const s = el('span', 'swatch');
      s.style.background = '#' + c;
      s.title = k + ': #' + c;
      sw.append(s);
    });
    side.append(sw);
  }
  side.append(el('p', 'hint', 'Tiles are drawn translucent: where they overlap, the colour is deeper. \u2190 \u2192 step through the entries shown, F fits, + and \u2212 zoom, drag to move a picture larger than the window, Esc closes.'));
  if (!viewer.open) viewer.showModal();
  if (!selftesting) {
    try { history.replaceState(null, '', '#entry=' + e.index); } catch (err) { /* file:// may refuse */ }
  }
}

function step(delta) {
  const shown = shownOrder();
  if (!shown.length) return;
  const at = shown.indexOf(current);
  const next = at < 0 ? shown[0] : shown[(at + delta + shown.length) % shown.length];
  openViewer(next);
}

$('zfit').addEventListener('click', () => setZoom('fit'));
for (const n of zooms) $('z' + n).addEventListener('click', () => setZoom(n));
addEventListener('resize', () => { if (viewer.open) layoutFrame(); });
// A picture larger than the stage moves with the pointer held down.
let pan = null;
stage.addEventListener('pointerdown', (ev) => {
  if (ev.button !== 0 || !stage.classList.contains('pannable')) return;
  pan = { x: ev.clientX, y: ev.clientY, left: stage.scrollLeft, top: stage.scrollTop };
  stage.setPointerCapture(ev.pointerId);
  stage.classList.add('panning');
});
stage.addEventListener('pointermove', (ev) => {
  if (!pan) return;
  stage.scrollLeft = pan.left - (ev.clientX - pan.x);
  stage.scrollTop = pan.top - (ev.clientY - pan.y);
});
const endPan = () => { pan = null; stage.classList.remove('panning'); };
stage.addEventListener('pointerup', endPan);
stage.addEventListener('pointercancel', endPan);
tilesBox.addEventListener('change', drawTiles);
$('v-prev').addEventListener('click', () => step(-1));
$('v-next').addEventListener('click', () => step(1));
$('v-close').addEventListener('click', () => viewer.close());
viewer.addEventListener('click', (ev) => { if (ev.target === viewer) viewer.close(); });
viewer.addEventListener('close', () => {
  current = -1;
  if (!selftesting) {
    try { history.replaceState(null, '', location.pathname + location.search); } catch (err) { /* as above */ }
  }
});
viewer.addEventListener('keydown', (ev) => {
  if (ev.key === 'ArrowLeft') { step(-1); ev.preventDefault(); }
  if (ev.key === 'ArrowRight') { step(1); ev.preventDefault(); }
  if (ev.target.tagName === 'INPUT') return;
  if (ev.key === 't') { tilesBox.checked = !tilesBox.checked; drawTiles(); }
  if (ev.key === 'f' || ev.key === '0') setZoom('fit');
  if (ev.key === '1' || ev.key === '2') setZoom(Number(ev.key));
  if (ev.key === '+' || ev.key === '=') stepZoom(1);
  if (ev.key === '-') stepZoom(-1);
});

// #entry=N opens an entry; "tiles" and "zoom=2" (1, 4, 8 or fit) may
// follow, and for the cards "sort=KEY", "reverse", "compact" and
// "choose=N,N,..." (indexes), each joined by &.
const hash = new Map(location.hash.slice(1).split('&').filter((s) => s).map((s) => {
  const at = s.indexOf('=');
  return at < 0 ? [s, ''] : [s.slice(0, at), decodeURIComponent(s.slice(at + 1))];
}));
const selftesting = hash.has('selftest');
if (hash.has('tiles')) tilesBox.checked = true;
if (hash.has('zoom')) {
  const z = hash.get('zoom');
  zoomChoice = z === 'fit' ? 'fit' : zooms.includes(Number(z)) ? Number(z) : 1;
}
if (hash.has('sort') && sortKeys.hasOwnProperty(hash.get('sort'))) sortSelect.value = hash.get('sort');
if (hash.has('reverse')) reverseButton.setAttribute('aria-pressed', 'true');
applyOrder();
if (hash.has('compact')) setCompact(true);
if (hash.has('choose')) {
  for (const n of hash.get('choose').split(',')) {
    const k = entries.findIndex((e) => String(e.index) === n);
    if (k >= 0 && entries[k].pick !== null) chosen.add(k);
  }
  showChosen();
}
if (hash.has('entry')) {
  const i = entries.findIndex((e) => String(e.index) === hash.get('entry'));
  if (i >= 0) openViewer(i);
}

// --- self-check (#selftest) --------------------------------------------------
const loaded = (img) => new Promise((resolve) => {
  if (img.complete && img.naturalWidth > 0) { resolve(); return; }
  img.addEventListener('load', resolve, { once: true });
  img.addEventListener('error', resolve, { once: true });
  setTimeout(resolve, 10000);
});

async function selftest() {
  const failures = [];
  const check = (ok, what) => { if (!ok) failures.push(what); return ok; };
  const sideways = () => document.documentElement.scrollWidth > innerWidth || viewer.scrollWidth > viewer.clientWidth ||
    [...document.querySelectorAll('.v-head, .top, .tray')].some((n) => n.scrollWidth > n.clientWidth + 0.5);
  const sidewaysText = () => 'page ' + document.documentElement.scrollWidth + ' of ' + innerWidth + ', viewer ' + viewer.scrollWidth + ' of ' + viewer.clientWidth +
    ': ' + [...document.querySelectorAll('body *')].filter((n) => n.getBoundingClientRect().right > innerWidth + 0.5).slice(0, 4).map((n) => n.tagName + '.' + n.className + '#' + n.id).join(' ');
  const report = {};
  report.entries = entries.length;
  report.cards = grid.querySelectorAll('article.card').length;
  check(report.cards === entries.length, 'cards: ' + report.cards + ' for ' + entries.length + ' entries');

  const thumbs = [...grid.querySelectorAll('img')];
  const withThumb = entries.filter((e) => e.thumb);
  check(thumbs.length === withThumb.length, 'thumbnails: ' + thumbs.length + ' for ' + withThumb.length + ' pictures');
  check(thumbs.every((img) => img.loading === 'lazy'), 'a thumbnail is not loaded lazily');
  check(thumbs.every((img) => img.getAttribute('width') && img.getAttribute('height')), 'a thumbnail lacks width and height');
  thumbs.forEach((img) => { img.loading = 'eager'; });
  await Promise.all(thumbs.map(loaded));
  const good = thumbs.filter((img) => img.naturalWidth > 0);
  report.images = good.length + '/' + thumbs.length;
  thumbs.forEach((img, k) => {
    check(img.naturalWidth > 0, 'thumbnail not loaded: ' + img.getAttribute('src'));
    const e = withThumb[k];
    if (e && img.naturalWidth > 0) {
      check(img.naturalWidth === e.thumbWidth && img.naturalHeight === e.thumbHeight,
        'thumbnail ' + img.getAttribute('src') + ' is ' + img.naturalWidth + 'x' + img.naturalHeight);
    }
  });

  const skipped = entries.filter((e) => e.state === 'skipped').length;
  report.skipped = grid.querySelectorAll('.card.is-skipped').length;
  check(report.skipped === skipped, 'skipped cards: ' + report.skipped + ' for ' + skipped);
  grid.querySelectorAll('.card.is-skipped').forEach((c) => check(/skipped/.test(c.textContent), 'a skipped card does not say so'));
  const damaged = entries.filter((e) => e.damaged);
  report.damaged = grid.querySelectorAll('.card.is-damaged').length;
  check(report.damaged === damaged.length, 'damaged cards: ' + report.damaged + ' for ' + damaged.length);
  for (const e of damaged) {
    const w = cards[entries.indexOf(e)].querySelector('.warn');
    check(w && w.textContent === e.warning, '#' + e.index + ': the card does not show its warning');
  }

  let tileEntries = 0, rects = 0, pictures = 0, zoomEntries = 0;
  for (const [i, e] of entries.entries()) {
    if (!e.picture) continue;
    tilesBox.checked = false;
    openViewer(i);
    check(svg.querySelectorAll('rect').length === 0, '#' + e.index + ': tile rectangles while the toggle is off');
    tilesBox.click();
    const n = svg.querySelectorAll('rect').length;
    check(n === e.tiles, '#' + e.index + ': ' + n + ' tile rectangles for ' + e.tiles + ' tiles');
    if (n === e.tiles) ++tileEntries;
    // Each rectangle where its tile lies, at the zoom shown.
    const z = zoomOf(e), box = frame.getBoundingClientRect();
    const near = (a, b) => Math.abs(a - b) < 0.6;
    svg.querySelectorAll('rect').forEach((r, k) => {
      const [x, y, w, h] = e.rects[k], at = r.getBoundingClientRect();
      check(near(at.left - box.left, x * z) && near(at.top - box.top, y * z) && near(at.width, w * z) && near(at.height, h * z),
        '#' + e.index + ': tile ' + k + ' drawn at ' + [at.left - box.left, at.top - box.top, at.width, at.height] + ' for ' + [x, y, w, h] + ' at ' + z + 'x');
    });
    rects += n;
    await loaded(vImg);
    check(vImg.naturalWidth === e.width && vImg.naturalHeight === e.height, '#' + e.index + ': picture not loaded at ' + e.width + 'x' + e.height);
    if (vImg.naturalWidth > 0) ++pictures;
    $('z2').click();
    check(frame.getBoundingClientRect().width === 2 * e.width, '#' + e.index + ': 2x is not twice the width');
    $('z1').click();
    check(frame.getBoundingClientRect().width === e.width, '#' + e.index + ': 1x is not the width');
    // Past 2x, and fitted: the page never wider than the window (only the
    // stage scrolls, within it), the fitted picture whole in the stage.
    let zoomed = true;
    for (const id of ['z4', 'z8', 'zfit']) {
      $(id).click();
      const width = frame.getBoundingClientRect().width, want = id === 'zfit' ? fitScale(e) * e.width : Number(id.slice(1)) * e.width;
      zoomed = check(Math.abs(width - want) < 0.6, '#' + e.index + ': ' + id + ' shows it ' + width + ' wide, not ' + want) && zoomed;
      zoomed = check(!sideways(), '#' + e.index + ': ' + id + ' scrolls the page sideways (' + sidewaysText() + ')') && zoomed;
      if (id === 'zfit') {
        zoomed = check(stage.scrollWidth <= stage.clientWidth && stage.scrollHeight <= stage.clientHeight,
          '#' + e.index + ': the fitted picture does not fit (' + stage.scrollWidth + 'x' + stage.scrollHeight + ' in ' + stage.clientWidth + 'x' + stage.clientHeight + ')') && zoomed;
        const box = frame.getBoundingClientRect(), around = stage.getBoundingClientRect();
        zoomed = check(box.left >= around.left - 0.5 && box.right <= around.right + 0.5, '#' + e.index + ': the fitted picture lies outside the stage') && zoomed;
      }
    }
    zoomed = check($('v-open').getAttribute('href') === e.picture && $('v-save').getAttribute('href') === e.picture &&
      $('v-save').download === saveName(e), '#' + e.index + ': the links to open and save the picture') && zoomed;
    if (zoomed) ++zoomEntries;
    $('z1').click();
    const swatches = side.querySelectorAll('.swatch').length;
    check(swatches === paletteOf(e).length && (paletteOf(e).length === 0 || [16, 256].includes(swatches)),
      '#' + e.index + ': ' + swatches + ' palette swatches');
  }
  zoomChoice = 0;
  viewer.close();
  const withPicture = entries.filter((e) => e.picture).length;
  report.pictures = pictures + '/' + withPicture;
  report.tiles = tileEntries + '/' + withPicture;
  report.rects = rects;
  report.zoom = zoomEntries + '/' + withPicture;

  // Names in Japanese say so, and only they.
  const nameNodes = [...grid.querySelectorAll('.name')];
  check(nameNodes.every((n) => (n.lang === 'ja') === japanese.test(n.title)), 'a name without lang="ja" holds Japanese, or one with it none');
  check(document.documentElement.lang === 'en', 'the page is no longer lang="en"');
  report.ja = nameNodes.filter((n) => n.lang === 'ja').length;

  // Filters: what is shown must be what matches, and the count must say so.
  let trials = 0, hiding = 0;
  const visible = () => cards.filter((c) => !c.hidden).length;
  const trial = (what, text, format, codec, expected) => {
    q.value = text; formatSelect.value = format; codecSelect.value = codec;
    q.dispatchEvent(new Event('input'));
    const want = entries.map((e, i) => i).filter(expected);
    const got = cards.map((c, i) => (c.hidden ? -1 : i)).filter((i) => i >= 0);
    check(want.join() === got.join(), 'filter ' + what + ': shows [' + got + '], should show [' + want + ']');
    check(countText.textContent === number(want.length) + ' of ' + number(entries.length) + ' shown',
      'filter ' + what + ': the count says "' + countText.textContent + '"');
    check(emptyNote.hidden === (want.length > 0 || entries.length === 0), 'filter ' + what + ': the empty note');
    ++trials;
    if (want.length < entries.length) ++hiding;
  };
  const named = entries.filter((e) => e.name);
  if (named.length) {
    const name = named[named.length - 1].name;
    const part = name.slice(0, Math.max(1, name.length - 1)).toUpperCase();
    trial('name ' + part, part, '', '', (i) => (entries[i].name || '').toLowerCase().includes(part.toLowerCase()));
  }
  for (const option of formatSelect.options) {
    if (option.value) trial('format ' + option.value, '', option.value, '', (i) => entries[i].format === option.value);
  }
  for (const option of codecSelect.options) {
    if (option.value) trial('codec ' + option.value, '', '', option.value, (i) => entries[i].codec === option.value);
  }
  trial('nothing', '\u2603 no such entry', '', '', () => false);
  trial('none', '', '', '', () => true);
  check(visible() === entries.length, 'a cleared filter does not show every card');
  report.filters = trials + ' (' + hiding + ' hiding)';

  // Orders: each key both ways shows every card once, in the key's order,
  // ties and entries without the key as the order says.
  const setOrder = (key, reversed) => {
    sortSelect.value = key;
    reverseButton.setAttribute('aria-pressed', String(reversed));
    sortSelect.dispatchEvent(new Event('change'));
    return [...grid.children].map((c) => Number(c.dataset.index));
  };
  let orders = 0;
  for (const option of sortSelect.options) {
    for (const reversed of [false, true]) {
      const got = setOrder(option.value, reversed), key = sortKeys[option.value];
      const before = (a, b) => {
        if (reversed) [a, b] = [b, a];
        const x = key ? key(entries[a]) : null, y = key ? key(entries[b]) : null;
        if (x === null && y !== null) return false;
        if (x !== null && y === null) return true;
        const c = x === null ? 0 : typeof x === 'string' ? collator.compare(x, y) : x - y;
        return c ? c < 0 : a < b;
      };
      let sorted = got.length === entries.length && new Set(got).size === entries.length;
      for (let k = 1; k < got.length; ++k) sorted = sorted && before(got[k - 1], got[k]);
      if (check(sorted, 'order ' + option.value + (reversed ? ' reversed' : '') + ': [' + got + ']')) ++orders;
    }
  }
  report.orders = orders + '/' + 2 * sortSelect.options.length;
  report.byname = setOrder('name', false).slice(0, 3).join(',');
  // The arrows step through the cards as they are shown.
  const byName = shownOrder();
  if (byName.length > 1) {
    openViewer(byName[0]);
    step(1);
    check(current === byName[1], 'the next entry is not the next card by name');
    viewer.close();
  }
  setOrder('index', false);

  // More cards to a screen in the compact view.
  const perScreen = () => {
    const style = getComputedStyle(grid), first = cards.find((c) => !c.hidden);
    const columns = style.gridTemplateColumns.split(' ').length;
    const row = first.getBoundingClientRect().height + parseFloat(style.rowGap);
    return Math.round(columns * (innerHeight - document.querySelector('.top').offsetHeight) / row);
  };
  if (cards.length) {
    const normal = perScreen();
    setCompact(true);
    const compact = perScreen();
    check(!sideways(), 'the compact view scrolls the page sideways (' + sidewaysText() + ')');
    setCompact(false);
    report.screen = normal + '/' + compact;
    check(compact >= 3 * normal, 'the compact view shows ' + compact + ' cards a screen for ' + normal);
  }

  // Choosing: a click, a Shift-click for the cards between, a click to let
  // one go, "select shown" after a filter, and the command line of them,
  // read back as a POSIX shell reads its words.
  const boxOf = (k) => cards[k].querySelector('.pick input');
  const clickBox = (k, shiftKey) => boxOf(k).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey }));
  const same = (set, list) => set.size === list.length && list.every((k) => set.has(k));
  const shellWords = (line) => {
    const words = [];
    let word = null;
    for (let k = 0; k < line.length;) {
      const c = line[k];
      if (c === ' ') { if (word !== null) words.push(word); word = null; ++k; continue; }
      if (c === "'") {
        const end = line.indexOf("'", k + 1);
        if (end < 0) return null;
        word = (word ?? '') + line.slice(k + 1, end);
        k = end + 1;
      } else if (c === '\\' && k + 1 < line.length) {
        word = (word ?? '') + line[k + 1];  // the next character as it is
        k += 2;
      } else if (/[A-Za-z0-9_./:@%+,=-]/.test(c)) {
        word = (word ?? '') + c;
        ++k;
      } else {
        return null;  // a character the shell would read
      }
    }
    if (word !== null) words.push(word);
    return words;
  };
  const wantWords = (list, dest, png) => {
    const names = [...list].sort((a, b) => a - b).map((k) => entries[k].pick);
    const options = ['-o', dest].concat(png ? ['--png'] : []);
    const archive = data.archivePath;
    return [archive].concat(names).some((w) => w.startsWith('-') && w !== '-') || names.includes('-')
      ? ['grptool', 'extract', ...options, '--', archive, ...names]
      : ['grptool', 'extract', archive, ...options, ...names];
  };
  const commandIs = (what, list, dest, png) => {
    const words = shellWords(commandText.textContent), want = wantWords(list, dest, png);
    check(words && words.join('\u0000') === want.join('\u0000'), what + ': the command line ' + commandText.textContent + ' reads as [' + words + '], not [' + want + ']');
  };
  const pickable = entries.map((e, k) => k).filter((k) => entries[k].pick !== null);
  report.chosen = 'none';
  if (pickable.length >= 2) {
    clearChosen();
    check(tray.hidden, 'the tray shows with nothing chosen');
    const order = shownOrder(), last = order[Math.min(3, order.length - 1)];
    clickBox(order[0], false);
    clickBox(last, true);
    const span = order.slice(0, order.indexOf(last) + 1).filter((k) => entries[k].pick !== null);
    check(same(chosen, span), 'shift-click chose [' + [...chosen] + '], not [' + span + ']');
    clickBox(order[1], false);
    const kept = span.filter((k) => k !== order[1]);
    check(same(chosen, kept), 'a click did not let #' + entries[order[1]].index + ' go');
    check(cards.every((c, k) => boxOf(k).checked === chosen.has(k) && c.classList.contains('is-chosen') === chosen.has(k)), 'the boxes do not show what is chosen');
    check(!tray.hidden, 'the tray does not show the chosen entries');
    commandIs('a range', kept, 'pictures', false);
    pngBox.click();
    destInput.value = '-out dir';
    destInput.dispatchEvent(new Event('input'));
    commandIs('PNG into -out dir', kept, './-out dir', true);
    pngBox.click();
    destInput.value = 'pictures';
    destInput.dispatchEvent(new Event('input'));
    const links = [...linkList.querySelectorAll('a')], withPictures = kept.filter((k) => entries[k].picture).sort((a, b) => a - b);
    check(links.length === withPictures.length && links.every((a, n) => a.getAttribute('href') === entries[withPictures[n]].picture &&
      a.download === saveName(entries[withPictures[n]]) && a.target === '_blank'), 'the links to save do not name the chosen pictures');
    // "Select shown" adds what the filter shows.
    const option = formatSelect.options[formatSelect.options.length - 1];
    formatSelect.value = option.value;
    formatSelect.dispatchEvent(new Event('change'));
    $('select-shown').click();
    const added = [...new Set(kept.concat(shownOrder().filter((k) => entries[k].pick !== null)))];
    check(same(chosen, added), 'select shown chose [' + [...chosen] + '], not [' + added + ']');
    commandIs('select shown', added, 'pictures', false);
    formatSelect.value = '';
    formatSelect.dispatchEvent(new Event('change'));
    $('clear').click();
    check(chosen.size === 0 && tray.hidden && cards.every((c, k) => !boxOf(k).checked), 'clear leaves entries chosen');
    // For the shell: every other entry (the second, the fourth, ...), then all of them.
    const some = pickable.filter((k, n) => n % 2 === 1);
    for (const k of some) clickBox(k, false);
    commandIs('every other', some, 'pictures', false);
    const told = (id, text) => { const o = document.createElement('output'); o.id = id; o.hidden = true; o.textContent = encodeURIComponent(text); document.body.prepend(o); };
    told('command-some', commandText.textContent);
    // With those of the same name, which extract takes too.
    const written = some.concat(sameNameAs(new Set(some))).filter((k) => entries[k].picture);
    told('files-some', written.map((k) => entries[k].file).join('\n'));
    $('clear').click();
    $('select-shown').click();
    commandIs('every entry', pickable, 'pictures', false);
    told('command-every', commandText.textContent);
    $('clear').click();
    report.chosen = some.length + '/' + pickable.length;
  }
  check(!sideways(), 'the page scrolls sideways (' + sidewaysText() + ')');

  const out = document.createElement('output');
  out.id = 'selftest';
  out.dataset.result = failures.length ? 'fail' : 'pass';
  out.textContent = 'selftest: ' + (failures.length ? 'FAIL' : 'PASS') + ' ' +
    Object.entries(report).map(([k, v]) => k + '=' + v).join(' ') +
    (failures.length ? ' | ' + failures.join(' | ') : '');
  document.body.prepend(out);
}
if (selftesting) selftest();
})();
</script>
</body>
</html>
)page";

// Makes plain text fit for HTML element text or a quoted attribute value, by replacing the five
// characters with a meaning there by character references. The browser turns the references back,
// so the reader sees the text as it was given. The input must be plain: text escaped before would
// be escaped again and show its references. It does not suit the JSON data, because a script
// element's content is taken literally and its references are not turned back.
std::string escapeHtml(const std::string& text) {
    // Built apart from `text`, as a replacement is longer than the character it stands for: one
    // byte becomes four for an angle bracket, five for & and the single quote, and six for the
    // double quote. The result is thus never shorter than the input, and galleryPage measures the
    // escaped title, not the one it was given.
    std::string s;
    // Goes byte by byte over UTF-8 without decoding it. That is sound because the bytes of a
    // multi-byte character are all 0x80 or above, so none can be mistaken for one of the five
    // ASCII characters below.
    for (const char c : text) {
        // Each input byte is judged once and what is appended is not looked at again. Five
        // replacements made one after another over the whole string would need & to go first, or
        // the & of a fresh "&lt;" would itself be replaced; in this single pass the order of the
        // cases does not matter.
        switch (c) {
            // Needed even where no tag is in sight: an archive named "a&lt;b" would otherwise show
            // as "a<b". Here it becomes "a&amp;lt;b", which the browser shows as the name really
            // is.
            case '&': s += "&amp;"; break;
            // Keeps the text from starting or ending an element. The title goes into two kinds of
            // element: the title element ends only at its own end tag, while in the h1 any tag
            // counts. Replacing every < covers both, so "x</title>y" stays part of the title.
            case '<': s += "&lt;"; break;
            // A parser reading plain text does not need this one, as a lone > opens nothing. With
            // it the output holds no angle bracket at all: "<b>" becomes "&lt;b&gt;".
            case '>': s += "&gt;"; break;
            // Has an effect only inside a double-quoted attribute, where a bare quote would end
            // the value. Both places galleryPage fills are element text, where the reference and
            // the quote show alike.
            case '"': s += "&quot;"; break;
            // The same for attributes in single quotes. The number 39 is the character's code, and
            // this form is known to every version of HTML, while the named form &apos; is not part
            // of HTML 4.
            case '\'': s += "&#39;"; break;
            // Takes the rest as it is, including line breaks, control characters and the bytes of
            // non-ASCII names. A Japanese title thus reaches the page byte for byte, and needs the
            // page's UTF-8 declaration to be read rightly.
            default: s += c;
        }
    }
    // An empty text skips the loop and comes back empty. The page is then still well formed, with
    // " - gallery" as its window title and an empty heading.
    return s;
}

}  // namespace

std::string jsonForScript(const std::string& json) {
    // A second string, since both replacements are longer than what they replace and `json` is
    // read ahead of the current byte while the output grows.
    std::string s;
    // Exact when nothing needs replacing. Each "</" adds one byte and each "<!--" adds five, so
    // data with such text may make the string grow once more; that costs time and does not change
    // the result.
    s.reserve(json.size());
    // Counts by index rather than by character, because the tests look at what follows a < and one
    // branch consumes two bytes. As UTF-8 keeps ASCII values out of its longer characters, a byte
    // equal to < is a real < here too.
    for (std::size_t i = 0; i < json.size(); ++i) {
        // A < as the last byte is no special case. `i + 1` is then equal to the size, which
        // compare() accepts as a start; it compares an empty piece with "/", finds them unequal,
        // and the < is copied. Only a start beyond the size would throw, and `i < json.size()`
        // rules that out. Every "</" is caught, not just the one before "script", so the tag's
        // name and its case need no test, although HTML would also take "</SCRIPT" as the end.
        if (json[i] == '<' && json.compare(i + 1, 1, "/") == 0) {
            // Three bytes go out: <, a backslash and /. JSON allows a slash to be written with a
            // backslash before it and reads it as a plain slash, so a name "a</b" is sent as
            // "a<\/b" and comes back from JSON.parse as "a</b". For the HTML parser the < is now
            // followed by a backslash, which begins no end tag.
            s += "<\\/";
            // Steps over the slash just written. Without it the next round would copy the slash
            // again, and "</b" would become "<\//b", a different name once parsed.
            ++i;
        } else if (json[i] == '<' && json.compare(i + 1, 3, "!--") == 0) {
            s += "\\u003c";
        } else {
            // Also the way for a < followed by anything else: in "<</" the first < is copied here
            // and the second is handled in the next round with its slash. Quotes and & pass
            // unchanged and must do so. References are not decoded inside a script element, so a
            // quote written as "&quot;" would reach JSON.parse in that form and break the data.
            s += json[i];
        }
    }
    // Its length is that of the input plus one for each "</" and five for each "<!--". Data of 100
    // bytes with two of the first and one of the second comes back as 107 bytes. Without either,
    // the result equals the input.
    return s;
}

// Takes the title as plain text and the data as plain JSON; both are made fit for HTML here, so a
// caller must not escape them first. `dataJson` has to be one complete JSON object with an
// `entries` array. An empty or broken text still gives a page, but JSON.parse then throws in the
// browser and no card is drawn. An empty `entries` array is fine: the count says "0 of 0 shown",
// and the note about the filter stays hidden. The function writes no file and reads none.
std::string galleryPage(const std::string& title, const std::string& dataJson) {
    // Escaped once and used in both places, which works because the title element and the heading
    // both decode character references. For an archive "A&B" the window title reads "A&B -
    // gallery" and the heading "A&B", each written with "&amp;" in the page.
    const std::string shownTitle = escapeHtml(title);
    std::string page;
    // Reserves room for all seven parts, so that the large script and data are not moved while the
    // page grows. The title counts twice and at its escaped length, the data once and at its
    // length before jsonForScript. The 64 spare bytes take up what that adds: up to 64 replaced
    // "</", or twelve "<!--" at five bytes each. With more than that the string grows by itself,
    // so the sum must be near, not exact. A new piece added below belongs in it too.
    page.reserve(kHead.size() + kStyleAndHeader.size() + kBodyUntilData.size() + kScript.size() +
                 2 * shownTitle.size() + dataJson.size() + 64);
    // Has to come first: the doctype puts browsers in standards mode only at the head of the
    // document, and the charset line must be read before the title, whose bytes may be non-ASCII.
    // Opened from a disk there is no HTTP header to tell the encoding, so this line is what does.
    page += kHead;
    // Goes inside the title element that the piece before left open. Nothing separates them, so no
    // blank or line break gets into the window title.
    page += shownTitle;
    // Must follow at once, since a browser takes all text up to the title's end tag as the title,
    // style sheet included. Coming before the body, the styles are known when the first elements
    // are laid out. The script reads one of them back: fitScale() takes the stage's padding from
    // the computed style, so the padding may change here alone. A stage 836 pixels wide with 18 on
    // each side leaves 800, and a picture 1000 wide then fits at 0.8, if its height allows that.
    page += kStyleAndHeader;
    // The second copy is the visible heading, and the script does not replace its text. It only
    // marks the heading as Japanese or not, and judges that by `archive` in the data rather than
    // by this text, so the caller's title and that field should hold the same name.
    page += shownTitle;
    // Closes the heading and brings the controls with their starting values, on which the
    // self-check counts: it expects the folder "pictures" and the PNG box off in its first command
    // line, "grptool extract ARCHIVE -o pictures NAME...". The grid is empty and the tray hidden
    // until the script runs, so with scripts off the reader sees the note in the noscript element
    // instead of cards. Nothing may be put between this piece and the data, as its last element is
    // open for JSON alone.
    page += kBodyUntilData;
    // The script tells "not known" by comparing `width`, `height`, `tiles` and `pick` with null,
    // so the data must say null and not leave the key out: without `tiles` a card would read
    // "undefined tiles". An entry with a `picture` also needs its size and its `rects`, one [x, y,
    // width, height] for each tile, which drawTiles() goes through unasked. `palette` is one
    // string with six hex digits a colour, so 96 characters give 16 swatches. A null `pick`
    // disables the entry's checkbox and keeps it out of the command line.
    page += jsonForScript(dataJson);
    // Comes last because it runs as soon as the browser has read it, and can find only elements
    // that stand above it. Its own order counts too. openViewer() reads the constant
    // `selftesting`, so the lines that open "#entry=N" must stay below its declaration; above it
    // they would throw. The zoom and the tiles box are set from the address before the entry
    // opens, so that its first layout uses them, and the sort keys are set before applyOrder() is
    // called to read them.
    page += kScript;
    // Complete but for the pictures, which are not embedded: the script puts the data's `thumb`
    // and `picture` into src and href as they are. Relative paths there are resolved from where
    // the page is saved, so the page and its pictures must keep their places to each other. Opened
    // with #selftest, the finished page shows whether they do: it loads each thumbnail and
    // picture, compares their sizes with the data, and sets data-result to "pass" or "fail" on its
    // output element.
    return page;
}

}  // namespace grptool
