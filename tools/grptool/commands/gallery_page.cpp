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
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Helvetica Neue", Arial, sans-serif; }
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
.filters input { width: 15em; }
.filters input:focus, .filters select:focus, .tool:focus-visible, .thumb:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
.count { color: var(--muted); font-size: 13px; min-width: 8.5em; text-align: right; font-variant-numeric: tabular-nums; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(196px, 1fr)); gap: 16px; padding: 18px 22px 48px; }
.card { display: flex; flex-direction: column; background: var(--card); border: 1px solid var(--line); border-radius: 12px; overflow: hidden; box-shadow: var(--shadow); }
.card[hidden] { display: none; }
.card.is-damaged { border-color: var(--warn-line); }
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
.seg .tool:last-child { border-radius: 0 8px 8px 0; border-left: 0; }
.toggle { display: inline-flex; align-items: center; gap: 6px; height: 30px; padding: 0 10px; border: 1px solid var(--line); border-radius: 8px; cursor: pointer; user-select: none; }
.toggle input { margin: 0; accent-color: var(--accent); }
.v-body { display: grid; grid-template-columns: minmax(0, 1fr) 300px; min-height: 0; }
.v-stage { display: flex; overflow: auto; padding: 18px; min-height: 0; outline: none;
  background: conic-gradient(var(--well) 25%, var(--well-2) 0 50%, var(--well) 0 75%, var(--well-2) 0) 0 0 / 16px 16px; }
.v-frame { position: relative; margin: auto; flex: none; box-shadow: 0 0 0 1px var(--line), 0 6px 24px rgb(0 0 0 / 25%); }
.v-frame img { display: block; width: 100%; height: 100%; }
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
  .filters select { flex: 1 1 0; min-width: 0; }
  .count { flex: 1 0 100%; text-align: left; }
  .grid { grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 10px; padding: 10px 12px 32px; }
  dialog { width: 100vw; height: 100vh; border-radius: 0; border: 0; }
  .v-body { grid-template-columns: minmax(0, 1fr); grid-template-rows: minmax(0, 1fr) auto; }
  .v-side { border-left: 0; border-top: 1px solid var(--line); max-height: 42vh; }
  .v-stage { padding: 10px; }
}
</style>
</head>
<body>
<header class="top">
<h1 id="title">)page";

constexpr std::string_view kBodyUntilData = R"page(</h1>
<span class="summary" id="summary"></span>
<div class="filters" role="search">
<input type="search" id="q" placeholder="Filter by name" aria-label="Filter by name" autocomplete="off" spellcheck="false">
<select id="format" aria-label="Format"><option value="">Every format</option></select>
<select id="codec" aria-label="Codec"><option value="">Every codec</option></select>
<span class="count" id="count" aria-live="polite"></span>
</div>
</header>
<main class="grid" id="grid"></main>
<p class="empty" id="empty" hidden>No entry matches the filter.</p>
<noscript><p>The gallery is drawn by its script; allow scripts for this page to see it.</p></noscript>
<dialog id="viewer" aria-labelledby="v-title">
<div class="v">
<div class="v-head">
<h2 id="v-title"></h2>
<div class="v-tools">
<span class="seg" role="group" aria-label="Zoom"><button type="button" class="tool" id="z1">1&times;</button><button type="button" class="tool" id="z2">2&times;</button></span>
<label class="toggle"><input type="checkbox" id="v-tiles"> Tiles</label>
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
const tilesBox = $('v-tiles'), side = $('v-side');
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
  const meta = el('div', 'meta');
  const name = el('h2', 'name');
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
  card.append(thumb, meta);
  return card;
});
grid.append(...cards);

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

// --- viewer ----------------------------------------------------------------
let current = -1;
let zoomChoice = 0;  // 0: chosen by the picture's size
const zoomOf = (e) => zoomChoice || (hasSize(e) && e.width <= 320 && e.height <= 240 ? 2 : 1);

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
  const z = zoomOf(e);
  frame.style.width = e.width * z + 'px';
  frame.style.height = e.height * z + 'px';
  vImg.classList.toggle('crisp', e.crisp || z > 1);
  $('z1').setAttribute('aria-pressed', String(z === 1));
  $('z2').setAttribute('aria-pressed', String(z === 2));
}

function fact(dl, term, value) {
  dl.append(el('dt', null, term), el('dd', null, value));
}

function openViewer(i) {
  current = i;
  const e = entries[i];
  $('v-title').textContent = '#' + e.index + '  ' + (e.name || '(no name)');
  frame.querySelector('.none')?.remove();
  if (e.picture) {
    vImg.hidden = false;
    svg.style.display = '';
    vImg.width = e.width;
    vImg.height = e.height;
    svg.setAttribute('viewBox', '0 0 ' + e.width + ' ' + e.height);
    vImg.alt = e.name;
    if (vImg.getAttribute('src') !== e.picture) vImg.src = e.picture;
    layoutFrame();
  } else {
    vImg.hidden = true;
    vImg.removeAttribute('src');
    svg.style.display = 'none';
    frame.style.width = frame.style.height = '';
    frame.append(el('div', 'none', stateLabel[e.state] || e.state));
  }
  $('z1').disabled = $('z2').disabled = tilesBox.disabled = !e.picture;
  drawTiles();

  side.replaceChildren();
  side.append(el('h3', null, 'Entry'));
  const dl = el('dl', 'facts');
  fact(dl, 'Index', String(e.index));
  fact(dl, 'Name', e.name || '(no name)');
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
  side.append(el('p', 'hint', 'Tiles are drawn translucent: where they overlap, the colour is deeper. \u2190 \u2192 step through the entries shown, Esc closes.'));
  if (!viewer.open) viewer.showModal();
  if (!selftesting) {
    try { history.replaceState(null, '', '#entry=' + e.index); } catch (err) { /* file:// may refuse */ }
  }
}

function step(delta) {
  const shown = cards.filter((c) => !c.hidden).map((c) => Number(c.dataset.index));
  if (!shown.length) return;
  const at = shown.indexOf(current);
  const next = at < 0 ? shown[0] : shown[(at + delta + shown.length) % shown.length];
  openViewer(next);
}

$('z1').addEventListener('click', () => { zoomChoice = 1; layoutFrame(); });
$('z2').addEventListener('click', () => { zoomChoice = 2; layoutFrame(); });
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
  if (ev.key === 't' && ev.target.tagName !== 'INPUT') { tilesBox.checked = !tilesBox.checked; drawTiles(); }
});

// #entry=N opens an entry; "tiles" and "zoom=2" may follow, joined by &.
const hash = new Map(location.hash.slice(1).split('&').filter((s) => s).map((s) => {
  const at = s.indexOf('=');
  return at < 0 ? [s, ''] : [s.slice(0, at), decodeURIComponent(s.slice(at + 1))];
}));
const selftesting = hash.has('selftest');
if (hash.has('tiles')) tilesBox.checked = true;
if (hash.has('zoom')) zoomChoice = hash.get('zoom') === '2' ? 2 : 1;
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
  const check = (ok, what) => { if (!ok) failures.push(what); };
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

  let tileEntries = 0, rects = 0, pictures = 0;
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

std::string escapeHtml(const std::string& text) {
    std::string s;
    for (const char c : text) {
        switch (c) {
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '"': s += "&quot;"; break;
            case '\'': s += "&#39;"; break;
            default: s += c;
        }
    }
    return s;
}

}  // namespace

std::string jsonForScript(const std::string& json) {
    std::string s;
    s.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<' && json.compare(i + 1, 1, "/") == 0) {
            s += "<\\/";
            ++i;
        } else if (json[i] == '<' && json.compare(i + 1, 3, "!--") == 0) {
            s += "\\u003c";
        } else {
            s += json[i];
        }
    }
    return s;
}

std::string galleryPage(const std::string& title, const std::string& dataJson) {
    const std::string shownTitle = escapeHtml(title);
    std::string page;
    page.reserve(kHead.size() + kStyleAndHeader.size() + kBodyUntilData.size() + kScript.size() +
                 2 * shownTitle.size() + dataJson.size() + 64);
    page += kHead;
    page += shownTitle;
    page += kStyleAndHeader;
    page += shownTitle;
    page += kBodyUntilData;
    page += jsonForScript(dataJson);
    page += kScript;
    return page;
}

}  // namespace grptool
