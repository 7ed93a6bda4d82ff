// The animated page's script: it draws any frame of a run from the data the page carries, by
// the SVG drawing's rules (picture_layout.h, whose numbers the data gives), with play and pause,
// steps, a slider, a speed and keys, and the frame to show taken from the address. The build
// embeds this file; each page carries what follows this opening comment (page.cpp).

"use strict";
const D = JSON.parse(document.getElementById("data").textContent);
const L = D.layout, FLASH = 3, ARROW = 16;
const canvas = document.getElementById("view"), g = canvas.getContext("2d");
const slider = document.getElementById("slider"), playButton = document.getElementById("play");
const speed = document.getElementById("speed");
slider.max = D.frames;

// The view: every box of every frame, with room around, in one scale.
let minX = 0, minY = 0, maxX = 0, maxY = 0, any = false;
function take(x, y) {
  minX = any ? Math.min(minX, x) : x; maxX = any ? Math.max(maxX, x) : x;
  minY = any ? Math.min(minY, y) : y; maxY = any ? Math.max(maxY, y) : y; any = true;
}
for (const t of D.tracks) {
  t.at = new Array(D.frames + 1).fill(null);
  for (const [f, x, y, dir, hx, hy, jumped] of t.states) {
    t.at[f] = {x, y, dir, hx, hy, jumped};
    take(x, y); take(x - hx, y - hy); take(x - hx + t.w, y - hy + t.h);
  }
}
const scale = Math.min((L.plotRight - L.plotLeft) / (Math.max(1, maxX - minX) * (1 + 2 * L.room)),
                       (L.plotBottom - L.plotTop) / (Math.max(1, maxY - minY) * (1 + 2 * L.room)));
{
  const shownW = (L.plotRight - L.plotLeft) / scale, shownH = (L.plotBottom - L.plotTop) / scale;
  minX = (minX + maxX - shownW) / 2; minY = (minY + maxY - shownH) / 2;
  maxX = minX + shownW; maxY = minY + shownH;
}
const sx = x => L.plotLeft + (x - minX) * scale, sy = y => L.plotTop + (y - minY) * scale;

// Round steps, the same on both axes, about eight across the wider side.
const step = (() => {
  const wanted = Math.max(1, Math.max(maxX - minX, maxY - minY) / 8), power = Math.pow(10, Math.floor(Math.log10(wanted)));
  for (const s of [1, 2, 5]) if (s * power >= 0.99 * wanted) return s * power;
  return 10 * power;
})();
function axisTicks(from, to) {
  const ticks = [];
  for (let v = Math.ceil(from / step) * step; v <= to; v += step) ticks.push(v);
  return ticks;
}
const xTicks = axisTicks(minX, maxX), yTicks = axisTicks(minY, maxY);

// Labels: the nearest free place on rings around the anchor, else the nearest free place in the
// plot; the paths and the start squares are blocked once, in cells, for every frame.
const CELL = 32, RINGS = [6, 12, 20, 30, 44, 62, 86], DIRECTIONS = 12, SEARCH = 6;
const area = {x0: L.plotLeft + 2, y0: L.plotTop + 2, x1: L.plotRight - 2, y1: L.plotBottom - 2};
const overlaps = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
class Blocks {
  constructor() { this.cells = new Map(); }
  add(b) {
    for (let cx = Math.floor(b.x0 / CELL); cx <= Math.floor(b.x1 / CELL); ++cx)
      for (let cy = Math.floor(b.y0 / CELL); cy <= Math.floor(b.y1 / CELL); ++cy) {
        const k = cx * 4096 + cy;
        if (!this.cells.has(k)) this.cells.set(k, []);
        this.cells.get(k).push(b);
      }
  }
  hits(b) {
    for (let cx = Math.floor(b.x0 / CELL); cx <= Math.floor(b.x1 / CELL); ++cx)
      for (let cy = Math.floor(b.y0 / CELL); cy <= Math.floor(b.y1 / CELL); ++cy) {
        const list = this.cells.get(cx * 4096 + cy);
        if (list && list.some(t => overlaps(t, b))) return true;
      }
    return false;
  }
  point(x, y, r) { this.add({x0: x - r, y0: y - r, x1: x + r, y1: y + r}); }
  segment(x0, y0, x1, y1) {
    const steps = Math.max(1, Math.floor(Math.hypot(x1 - x0, y1 - y0) / 4));
    for (let i = 0; i <= steps; ++i) this.point(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, 2);
  }
}
const paths = new Blocks();
for (const t of D.tracks) {
  let last = null;
  for (const s of t.at) {
    if (!s) continue;
    if (last) paths.segment(sx(last.x), sy(last.y), sx(s.x), sy(s.y));
    last = s;
  }
  const first = t.states.length ? t.at[t.states[0][0]] : null;
  if (first) paths.point(sx(first.x), sy(first.y), 5);
}
class Labels {
  constructor() { this.own = new Blocks(); }
  free(b) {
    const apart = {x0: b.x0 - L.gap, y0: b.y0 - L.gap, x1: b.x1 + L.gap, y1: b.y1 + L.gap};
    return b.x0 >= area.x0 && b.y0 >= area.y0 && b.x1 <= area.x1 && b.y1 <= area.y1 &&
           !paths.hits(apart) && !this.own.hits(apart);
  }
  place(x, y, w) {
    const h = L.lineHeight, at = (cx, cy) => ({x0: cx - w / 2, y0: cy - h / 2, x1: cx + w / 2, y1: cy + h / 2});
    let found = null;
    for (const r of RINGS) {
      for (let k = 0; k < DIRECTIONS && !found; ++k) {
        const a = 2 * Math.PI * k / DIRECTIONS, b = at(x + Math.cos(a) * (r + w / 2), y - Math.sin(a) * (r + h / 2));
        if (this.free(b)) found = b;
      }
      if (found) break;
    }
    let nearest = Infinity;
    for (let cy = area.y0 + h / 2; !found && cy <= area.y1 - h / 2; cy += SEARCH)
      for (let cx = area.x0 + w / 2; cx <= area.x1 - w / 2; cx += SEARCH) {
        const d = Math.hypot(cx - x, cy - y);
        if (d < nearest && this.free(at(cx, cy))) { nearest = d; found = at(cx, cy); }
      }
    const b = found || at(Math.min(Math.max(x, area.x0 + w / 2), area.x1 - w / 2),
                          Math.min(Math.max(y, area.y0 + h / 2), area.y1 - h / 2));
    this.own.add(b);
    const leader = Math.hypot((b.x0 + b.x1) / 2 - x, (b.y0 + b.y1) / 2 - y) > L.leader + w / 2;
    return {box: b, leader};
  }
}

function label(labels, probe, x, y, text, colour, font) {
  g.font = font; const w = g.measureText(text).width;
  const p = labels.place(x, y, w);
  if (p.leader) {
    g.strokeStyle = "#999"; g.lineWidth = 0.7; g.beginPath(); g.moveTo(x, y);
    g.lineTo((p.box.x0 + p.box.x1) / 2, (p.box.y0 + p.box.y1) / 2); g.stroke();
  }
  g.fillStyle = colour; g.textBaseline = "alphabetic"; g.fillText(text, p.box.x0, p.box.y1 - 2);
  probe.push(["label", p.box.x0, p.box.y0, p.box.x1, p.box.y1, text]);
}

function axes() {
  g.lineWidth = 1; g.strokeStyle = "#ececec"; g.fillStyle = "#666"; g.font = "11px sans-serif";
  g.textAlign = "center";
  for (const v of xTicks) {
    g.beginPath(); g.moveTo(Math.round(sx(v)) + 0.5, L.plotTop); g.lineTo(Math.round(sx(v)) + 0.5, L.plotBottom); g.stroke();
    g.fillText(String(Math.round(v)), sx(v), L.plotTop - 6);
  }
  g.textAlign = "right";
  for (const v of yTicks) {
    g.beginPath(); g.moveTo(L.plotLeft, Math.round(sy(v)) + 0.5); g.lineTo(L.plotRight, Math.round(sy(v)) + 0.5); g.stroke();
    g.fillText(String(Math.round(v)), L.plotLeft - 6, sy(v) + 4);
  }
  g.fillText("x \u2192", L.plotRight, L.plotTop - 20); g.fillText("y \u2193", L.plotLeft - 6, L.plotTop - 20);
  g.textAlign = "left"; g.strokeStyle = "#bbb";
  g.strokeRect(L.plotLeft + 0.5, L.plotTop + 0.5, L.plotRight - L.plotLeft, L.plotBottom - L.plotTop);
}

// A path up to frame `upTo`: solid where the object travelled, dotted where it was put.
function path(t, upTo, alpha, probe) {
  g.globalAlpha = alpha; g.strokeStyle = t.colour;
  let last = null;
  for (let f = 0; f <= upTo; ++f) {
    const s = t.at[f];
    if (!s) continue;
    if (last) {
      g.lineWidth = s.jumped ? 1.5 : 2; g.setLineDash(s.jumped ? [2, 4] : []);
      g.beginPath(); g.moveTo(sx(last.x), sy(last.y)); g.lineTo(sx(s.x), sy(s.y)); g.stroke();
      if (s.jumped && probe) probe.push(["jump", t.name, f, sx(last.x), sy(last.y), sx(s.x), sy(s.y)]);
    }
    last = s;
  }
  g.setLineDash([]); g.globalAlpha = 1;
}

// The direction as an arrow on a white halo: it shows at every direction, over a path or a box
// edge that runs the same way.
function arrow(x, y, dir, colour) {
  const a = dir * 2 * Math.PI / L.steps, tx = x + ARROW * Math.cos(a), ty = y - ARROW * Math.sin(a);
  const bx = tx - 5 * Math.cos(a), by = ty + 5 * Math.sin(a), px = 4 * Math.sin(a), py = 4 * Math.cos(a);
  const head = () => { g.beginPath(); g.moveTo(tx, ty); g.lineTo(bx + px, by + py); g.lineTo(bx - px, by - py); g.closePath(); };
  g.strokeStyle = "#fff"; g.fillStyle = "#fff"; g.lineWidth = 6;
  g.beginPath(); g.moveTo(x, y); g.lineTo(tx, ty); g.stroke(); head(); g.lineWidth = 3; g.stroke(); g.fill();
  g.strokeStyle = colour; g.fillStyle = colour; g.lineWidth = 2;
  g.beginPath(); g.moveTo(x, y); g.lineTo(bx, by); g.stroke(); head(); g.fill();
  return {x1: tx, y1: ty};
}

function legend() {
  const x = L.width - L.legendWidth + 10;
  let y = L.plotTop;
  g.font = "12px sans-serif"; g.textBaseline = "alphabetic";
  for (const t of D.tracks) {
    g.fillStyle = t.colour; g.fillRect(x, y - 9, 14, 4);
    g.fillStyle = "#000"; g.fillText(t.name, x + 20, y); y += 18;
  }
  y += 10;
  const items = ["line: the path so far", "faint: the whole path", "dotted: a jump (put there)", "box: the picture, placed with", "  its hot spot (dot) at the", "  object's position", "arrow: the direction", "square: the start", "dashed: a pin held now", "rings: events, fading", "units: the host's, y down", "", "keys: space plays or pauses,", "  \u2190 \u2192 step, Home End"];
  g.fillStyle = "#333";
  for (const text of items) { g.fillText(text, x, y); y += 16; }
}

function draw(f) {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = "#fdfdfb"; g.fillRect(0, 0, L.width, L.height);
  g.fillStyle = "#000"; g.font = "15px sans-serif"; g.textAlign = "left";
  g.fillText(D.title + " \u2014 frame " + f + " of " + D.frames, L.plotLeft, 22);
  axes();
  const labels = new Labels();
  // What was drawn where, one tab-separated line a mark, for tests.
  const probe = [["frame", f], ["view", minX, minY, scale, L.plotLeft, L.plotTop],
                 ["plot", area.x0, area.y0, area.x1, area.y1]];
  for (const v of xTicks) probe.push(["axis", "x", v, sx(v)]);
  for (const v of yTicks) probe.push(["axis", "y", v, sy(v)]);
  for (const t of D.tracks) path(t, D.frames, 0.18, null);
  for (const t of D.tracks) path(t, f, 0.9, probe);
  for (const t of D.tracks) {
    const s = t.states.length ? t.at[t.states[0][0]] : null;
    if (!s) continue;
    g.strokeStyle = "#000"; g.lineWidth = 1; g.strokeRect(sx(s.x) - 4, sy(s.y) - 4, 8, 8);
  }
  const byName = new Map(D.tracks.map(t => [t.name, t]));
  for (const p of D.pins) {
    const a = byName.get(p.parent), b = byName.get(p.child);
    const sa = a && a.at[f], sb = b && b.at[f];
    if (p.from > f || (p.to >= 0 && p.to < f) || !sa || !sb) continue;
    const x0 = sx(sa.x), y0 = sy(sa.y), x1 = sx(sb.x), y1 = sy(sb.y);
    g.strokeStyle = "#fff"; g.lineWidth = 5; g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke();
    g.strokeStyle = "#333"; g.lineWidth = 1.5; g.setLineDash([5, 3]);
    g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke(); g.setLineDash([]);
    g.fillStyle = "#333"; g.beginPath(); g.arc(x1, y1, 2.5, 0, 2 * Math.PI); g.fill();
    labels.own.segment(x0, y0, x1, y1);
    probe.push(["pin", p.parent, p.child, x0, y0, x1, y1]);
  }
  for (const t of D.tracks) {
    const s = t.at[f];
    if (!s) continue;
    const bx = sx(s.x - s.hx), by = sy(s.y - s.hy), bw = t.w * scale, bh = t.h * scale;
    g.globalAlpha = 0.15; g.fillStyle = t.colour; g.fillRect(bx, by, bw, bh); g.globalAlpha = 1;
    g.strokeStyle = t.colour; g.lineWidth = 1.5; g.strokeRect(bx, by, bw, bh);
    const px = sx(s.x), py = sy(s.y), tip = arrow(px, py, s.dir, t.colour);
    labels.own.point(px, py, 5); labels.own.segment(px, py, tip.x1, tip.y1);
    probe.push(["object", t.name, s.x, s.y, s.dir, Math.floor(px), Math.floor(py), t.colour, bx, by, bx + bw, by + bh, tip.x1, tip.y1]);
  }
  g.font = "12px sans-serif";
  for (const e of D.events) {
    const age = f - e.frame;
    if (age < 0 || age >= FLASH) continue;
    probe.push(["event", e.morphel, e.name]);
    if (!e.placed) continue;
    const px = sx(e.x), py = sy(e.y), alpha = 1 - age / FLASH;
    g.globalAlpha = alpha; g.strokeStyle = e.end ? "#000" : "#e67e22"; g.lineWidth = 3;
    g.beginPath(); g.arc(px, py, 10 + 5 * age, 0, 2 * Math.PI); g.stroke();
    label(labels, probe, px, py, (e.morphel ? e.morphel + ": " : "") + e.name, "#000", "12px sans-serif");
    g.globalAlpha = 1;
  }
  for (const t of D.tracks) {
    const s = t.at[f];
    if (s) label(labels, probe, sx(s.x), sy(s.y), t.name, t.colour, "bold 12px sans-serif");
  }
  for (const t of D.tracks) {
    const s = t.at[f];
    if (!s) continue;
    g.fillStyle = t.colour; g.beginPath(); g.arc(Math.floor(sx(s.x)) + 0.5, Math.floor(sy(s.y)) + 0.5, 3.5, 0, 2 * Math.PI); g.fill();
  }
  legend();
  document.getElementById("probe").textContent = probe.map(line => line.join("\t")).join("\n");
  document.getElementById("frame").textContent = "frame " + f + " of " + D.frames;
  slider.value = f;
}

let frame = 0, timer = null;
function show(f) { frame = Math.max(0, Math.min(D.frames, f)); draw(frame); }
function pause() { clearInterval(timer); timer = null; playButton.textContent = "Play"; }
function play() {
  if (frame >= D.frames) show(0);
  playButton.textContent = "Pause";
  timer = setInterval(() => { if (frame >= D.frames) pause(); else show(frame + 1); }, 1000 / Number(speed.value));
}
const toggle = () => (timer ? pause() : play());
playButton.onclick = toggle;
document.getElementById("back").onclick = () => { pause(); show(frame - 1); };
document.getElementById("forward").onclick = () => { pause(); show(frame + 1); };
slider.oninput = () => { pause(); show(Number(slider.value)); };
speed.onchange = () => { if (timer) { pause(); play(); } };
document.addEventListener("keydown", e => {
  const step = e.shiftKey ? 10 : 1;
  const keys = {" ": toggle, ArrowLeft: () => { pause(); show(frame - step); }, ArrowRight: () => { pause(); show(frame + step); },
                Home: () => { pause(); show(0); }, End: () => { pause(); show(D.frames); }};
  if (keys[e.key] && e.target.tagName !== "SELECT") { e.preventDefault(); keys[e.key](); }
});
// The frame to show comes from the address, #frame=N or ?frame=N, and is drawn at once, so that
// a screenshot of the page shows it whatever the browser's timing.
function fromAddress() {
  const m = /frame=(\d+)/.exec(location.hash) || /frame=(\d+)/.exec(location.search);
  pause(); show(m ? Number(m[1]) : 0);
}
window.addEventListener("hashchange", fromAddress);
fromAddress();
