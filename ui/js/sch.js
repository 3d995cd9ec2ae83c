/* The schematic editor: palette, placing, dragging, wiring, properties, the schematic view of a
   cell, and the netlist of the drawing for the other pages. */
'use strict';

var Sch = { pending: null, selId: null, selWire: -1, drag: null, wireFrom: null, view: edView(0.1, 8) };

var SCH_PINS = {
  R: [['1', -1, 0], ['2', 1, 0]],
  C: [['1', -1, 0], ['2', 1, 0]],
  L: [['1', -1, 0], ['2', 1, 0]],
  D: [['a', -1, 0], ['k', 1, 0]],
  V: [['p', 0, -1], ['n', 0, 1]],
  I: [['p', 0, -1], ['n', 0, 1]],
  GND: [['p', 0, -1]],
  PORT: [['p', -1, 0]],
  NMOS: [['d', 0, -1], ['g', -1, 0], ['s', 0, 1], ['b', 0.6, 1]],
  PMOS: [['d', 0, -1], ['g', -1, 0], ['s', 0, 1], ['b', 0.6, 1]],
  E: [['p', 0, -1], ['n', 0, 1], ['cp', -1, 0], ['cn', 1, 0]],
  G: [['p', 0, -1], ['n', 0, 1], ['cp', -1, 0], ['cn', 1, 0]]
};

var SCH_DEFAULTS = {
  R: ['R', '1k', {}], C: ['C', '1p', {}], L: ['L', '1n', {}],
  V: ['V', '0', { wave: '', ac: '1' }], I: ['I', '0', { wave: '', ac: '1' }],
  D: ['D', '', {}],
  NMOS: ['M', '', { w: '10u', l: '1u', m: '1' }], PMOS: ['M', '', { w: '10u', l: '1u', m: '1' }],
  GND: ['GND', '0', {}], PORT: ['P', 'out', {}], E: ['E', '10', {}], G: ['G', '1m', {}]
};

// Text smaller than this is not drawn: labels hide when zoomed out rather than shrink.
var ED_MIN_TEXT = 11;

// The extent an empty schematic opens at, in drawing units.
var SCH_W = 1100, SCH_H = 620;
// Drawing units between grid lines, and the step parts snap to.
var SCH_GRID = 20, SCH_SNAP = 10;

/* ---- the view of an editor: screen = model × scale + offset, in CSS pixels of its canvas ---- */

function edView(min, max) {
  return { scale: 1, ox: 0, oy: 0, min: min, max: max, w: 0, h: 0, dpr: 1, needFit: true };
}

function edToScreen(v, x, y) { return { x: x * v.scale + v.ox, y: y * v.scale + v.oy }; }

function edToModel(v, x, y) { return { x: (x - v.ox) / v.scale, y: (y - v.oy) / v.scale }; }

// Zooms by `f` keeping the model point under the screen point (x, y) where it is.
function edZoomAt(v, f, x, y) {
  var m = edToModel(v, x, y);
  v.scale = Math.min(v.max, Math.max(v.min, v.scale * f));
  v.ox = x - m.x * v.scale;
  v.oy = y - m.y * v.scale;
}

// Shows the model box {x, y, w, h} whole and centred, `pad` CSS pixels from the edges.
function edFit(v, box, pad, most) {
  if (!v.w || !v.h) { v.needFit = true; return; }
  var bw = Math.max(box.w, 1e-6), bh = Math.max(box.h, 1e-6);
  var k = Math.min((v.w - 2 * pad) / bw, (v.h - 2 * pad) / bh, most || v.max);
  v.scale = Math.min(v.max, Math.max(v.min, k > 0 ? k : v.min));
  v.ox = v.w / 2 - (box.x + box.w / 2) * v.scale;
  v.oy = v.h / 2 - (box.y + box.h / 2) * v.scale;
  v.needFit = false;
}

// Sizes the canvas's backing store to its shown size × devicePixelRatio and answers a context
// that draws in CSS pixels, or null while the canvas is not shown.
function edPrepare(cv, v) {
  var w = cv.clientWidth, hgt = cv.clientHeight;
  if (!w || !hgt) return null;
  var dpr = window.devicePixelRatio || 1;
  var bw = Math.round(w * dpr), bh = Math.round(hgt * dpr);
  if (cv.width !== bw) cv.width = bw;
  if (cv.height !== bh) cv.height = bh;
  v.w = w; v.h = hgt; v.dpr = dpr;
  var ctx = cv.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, hgt);
  return ctx;
}

// The pointer in CSS pixels of the canvas's drawing area (inside its border).
function edPointer(cv, e) {
  var r = cv.getBoundingClientRect();
  return { x: e.clientX - r.left - cv.clientLeft, y: e.clientY - r.top - cv.clientTop };
}

// Grid lines every `step` model units, thinned by 2, 5, 10, … until they are at least `gap`
// pixels apart; lines land on whole device pixels.
function edGrid(ctx, v, step, gap, color) {
  var s = step;
  for (var n = 1; s * v.scale < gap && n < 30; n++) s = step * [1, 2, 5][n % 3] * Math.pow(10, Math.floor(n / 3));
  var d = s * v.scale;
  if (d < gap) return;
  var a = edToModel(v, 0, 0), b = edToModel(v, v.w, v.h);
  var half = 0.5 / v.dpr;
  ctx.strokeStyle = color;
  ctx.lineWidth = 1 / v.dpr;
  ctx.beginPath();
  for (var i = Math.floor(a.x / s); i * s <= b.x; i++) {
    var x = Math.round((i * s * v.scale + v.ox) * v.dpr) / v.dpr + half;
    ctx.moveTo(x, 0); ctx.lineTo(x, v.h);
  }
  for (var j = Math.floor(a.y / s); j * s <= b.y; j++) {
    var y = Math.round((j * s * v.scale + v.oy) * v.dpr) / v.dpr + half;
    ctx.moveTo(0, y); ctx.lineTo(v.w, y);
  }
  ctx.stroke();
}

// Rounds to a multiple of `step`, without the binary tail (0.18, not 0.18000000000000002).
function edSnap(x, step) { return Number((Math.round(x / step) * step).toFixed(6)); }

function gridOn() { return !(S.settings && S.settings.grid === false); }
function snapOn() { return !(S.settings && S.settings.snap === false); }

// The 网格 and 吸附 buttons of both editors show the one setting each.
function edSetFlag(key, on) {
  if (!S.settings) S.settings = {};
  S.settings[key] = on;
  renderEdFlags();
  if (typeof renderSch === 'function') renderSch();
  if (typeof renderLayout === 'function') renderLayout();
}

function renderEdFlags() {
  [['schGridBtn', gridOn()], ['layGridBtn', gridOn()], ['schSnapBtn', snapOn()], ['laySnapBtn', snapOn()]]
    .forEach(function (e) {
      var b = $(e[0]);
      if (b) { b.classList.toggle('on', e[1]); b.setAttribute('aria-pressed', e[1] ? 'true' : 'false'); }
    });
}

// Wheel zoom around the pointer, pan by the middle button or space + drag, zoom keys; `hooks`
// gives the editor's view, redraw, fit and whether a left press on the empty canvas pans.
var EdSpace = false;
function edBindView(cv, hooks) {
  cv.addEventListener('wheel', function (e) {
    e.preventDefault();
    var dy = e.deltaY * (e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 400 : 1);
    var p = edPointer(cv, e);
    edZoomAt(hooks.view(), Math.exp(-dy * 0.0015), p.x, p.y);
    hooks.draw();
  }, { passive: false });
  cv.addEventListener('mousedown', function (e) {
    if (!(e.button === 1 || (e.button === 0 && EdSpace))) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    hooks.startPan(e);
  }, true);
  cv.addEventListener('auxclick', function (e) { if (e.button === 1) e.preventDefault(); });
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(function () { if (cv.clientWidth) hooks.draw(); }).observe(cv);
  } else {
    window.addEventListener('resize', hooks.draw);
  }
}

var EdPan = null;
function edStartPan(cv, v, e, draw) {
  var p = edPointer(cv, e);
  EdPan = { v: v, cv: cv, x: p.x, y: p.y, ox: v.ox, oy: v.oy, draw: draw };
  cv.style.cursor = 'grabbing';
}

window.addEventListener('mousemove', function (e) {
  if (!EdPan) return;
  var p = edPointer(EdPan.cv, e);
  EdPan.v.ox = EdPan.ox + p.x - EdPan.x;
  EdPan.v.oy = EdPan.oy + p.y - EdPan.y;
  EdPan.draw();
});
window.addEventListener('mouseup', function () {
  if (!EdPan) return;
  EdPan.cv.style.cursor = '';
  EdPan = null;
});

// The editor page shown, and the key not typed into a field or a dialog.
function edKeyFor(pageId, e) {
  if (e.defaultPrevented) return false;
  var page = $(pageId);
  if (!page || !page.classList.contains('on')) return false;
  if ($('modal') && $('modal').classList.contains('on')) return false;
  var t = e.target && e.target.tagName;
  return !(t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT' || t === 'BUTTON' && e.key === ' ');
}

document.addEventListener('keydown', function (e) {
  if (e.key !== ' ') return;
  if (!edKeyFor('page-sch', e) && !edKeyFor('page-layout', e)) return;
  e.preventDefault();
  EdSpace = true;
});
document.addEventListener('keyup', function (e) { if (e.key === ' ') EdSpace = false; });
window.addEventListener('blur', function () { EdSpace = false; });

// The zoom keys of an editor: + and − around the canvas centre, 0 or F to fit.
function edZoomKey(e, v, draw, fit) {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (e.key === '+' || e.key === '=') { edZoomAt(v, 1.25, v.w / 2, v.h / 2); draw(); return true; }
  if (e.key === '-' || e.key === '_') { edZoomAt(v, 0.8, v.w / 2, v.h / 2); draw(); return true; }
  if (e.key === '0' || e.key === 'f' || e.key === 'F') { fit(); return true; }
  return false;
}

// Distance from p to the segment a–b.
function edSegDist(p, a, b) {
  var dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  var t = l2 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2)) : 0;
  return Math.hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

function schPins(kind) { return SCH_PINS[String(kind || '').toUpperCase()] || []; }

function schEmpty(name) {
  return { name: name || 'untitled', components: [], wires: [], analyses: ['.op', '.tran 10n 5u'] };
}

function schPinPos(c, pin) {
  var p = schPins(c.kind).filter(function (e) { return e[0] === pin; })[0];
  if (!p) return { x: c.x, y: c.y };
  var dx = p[1] * 48, dy = p[2] * 34, t = (c.rot || 0) * Math.PI / 180;
  return { x: c.x + dx * Math.cos(t) - dy * Math.sin(t), y: c.y + dx * Math.sin(t) + dy * Math.cos(t) };
}

function schBox(c) { return { x: c.x - 42, y: c.y - 28, w: 84, h: 56 }; }

function schCur() {
  if (!S.sch || !Sch.selId) return null;
  return S.sch.components.filter(function (c) { return c.id === Sch.selId; })[0] || null;
}

function schGrid(ctx, v) { edGrid(ctx, v, SCH_GRID, 8, '#EFE6DC'); }

// The drawing's extent, with room for the part boxes; the empty sheet when there is nothing.
function schExtent() {
  var cs = S.sch ? S.sch.components : [];
  if (!cs.length) return { x: 0, y: 0, w: SCH_W, h: SCH_H };
  var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  cs.forEach(function (c) {
    var b = schBox(c);
    x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y); x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h);
  });
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// A fitted drawing is shown at most at 150 %: a lone part does not fill the window.
function schFit() {
  edFit(Sch.view, schExtent(), 20, 1.5);
  renderSch();
}

function renderSchZoom() {
  var z = $('schZoom');
  if (z) z.textContent = Math.round(Sch.view.scale * 100) + '%';
}

// A wire's corner points: across from the first pin, then along to the second.
function schWirePoints(w, byId) {
  var a = String(w.a).split(':'), b = String(w.b).split(':');
  var ca = byId[a[0]], cb = byId[b[0]];
  if (!ca || !cb) return null;
  var pa = schPinPos(ca, a[1]), pb = schPinPos(cb, b[1]);
  var mx = (pa.x + pb.x) / 2;
  return [pa, { x: mx, y: pa.y }, { x: mx, y: pb.y }, pb];
}

function schRoundRect(ctx, x, y, w, hgt, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + hgt, r);
  ctx.arcTo(x + w, y + hgt, x, y + hgt, r);
  ctx.arcTo(x, y + hgt, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function renderSch() {
  renderDirty();
  renderEdFlags();
  renderSchZoom();
  var cv = $('schCanvas');
  var v = Sch.view;
  var ctx = edPrepare(cv, v);
  if (!ctx) return;
  if (v.needFit) { edFit(v, schExtent(), 20, 1.5); renderSchZoom(); }
  if (gridOn()) schGrid(ctx, v);
  var sch = S.sch;
  if (!sch) {
    ctx.font = '15px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('请先在左侧库浏览器选择一个单元（或新建库/单元）', 24, 40);
    return;
  }
  var sc = v.scale;
  var P = function (q) { return edToScreen(v, q.x, q.y); };
  var byId = {};
  sch.components.forEach(function (c) { byId[c.id] = c; });
  (sch.wires || []).forEach(function (w, i) {
    var pts = schWirePoints(w, byId);
    if (!pts) return;
    var sel = i === Sch.selWire;
    ctx.lineWidth = sel ? 3 : Math.max(1.2, Math.min(3, 1.8 * sc));
    ctx.strokeStyle = sel ? '#D97757' : Sch.wireFrom ? '#C9A99A' : '#B08A76';
    ctx.beginPath();
    pts.forEach(function (q, k) { var s2 = P(q); if (k) ctx.lineTo(s2.x, s2.y); else ctx.moveTo(s2.x, s2.y); });
    ctx.stroke();
  });
  // Names and values need a box about 44 px wide; below that they hide.
  var labels = schBox({ x: 0, y: 0 }).w * sc >= 44;
  sch.components.forEach(function (c) {
    var sel = c.id === Sch.selId;
    var b = schBox(c), tl = P({ x: b.x, y: b.y }), ctr = P(c);
    var bw = b.w * sc, bh = b.h * sc, r = Math.min(12, 12 * sc);
    if (typeof ctx.roundRect === 'function') { ctx.beginPath(); ctx.roundRect(tl.x, tl.y, bw, bh, r); }
    else schRoundRect(ctx, tl.x, tl.y, bw, bh, r);
    ctx.fillStyle = '#FFFEFC';
    ctx.fill();
    ctx.strokeStyle = sel ? '#D97757' : '#D9C7B9';
    ctx.lineWidth = sel ? 2 : 1.2;
    ctx.stroke();
    if (labels) {
      ctx.textAlign = 'center';
      ctx.fillStyle = '#1C1C19';
      ctx.font = '600 12px Manrope, sans-serif';
      ctx.fillText(c.name || c.kind, ctr.x, ctr.y - 2);
      ctx.fillStyle = '#8a7b70';
      ctx.font = ED_MIN_TEXT + 'px Manrope, sans-serif';
      var p = c.params || {};
      var k = String(c.kind || '').toUpperCase();
      var sub = k === 'NMOS' || k === 'PMOS' ? 'W=' + (p.w || '10u') + ' L=' + (p.l || '1u')
        : k === 'E' || k === 'G' ? 'gain ' + (c.value || '0')
          : (c.value || c.kind);
      ctx.fillText(sub, ctr.x, ctr.y + 14);
    }
    schPins(c.kind).forEach(function (pin) {
      var pos = P(schPinPos(c, pin[0]));
      var start = Sch.wireFrom && Sch.wireFrom.id === c.id && Sch.wireFrom.pin === pin[0];
      ctx.beginPath();
      ctx.arc(pos.x, pos.y, start ? 5 : 3.4, 0, 2 * Math.PI);
      ctx.fillStyle = start ? '#D97757' : '#B08A76';
      ctx.fill();
      if (sel && sc >= 1) {
        ctx.textAlign = 'center';
        ctx.font = ED_MIN_TEXT + 'px Manrope, sans-serif';
        ctx.fillStyle = '#8a7b70';
        ctx.fillText(pin[0], pos.x, pos.y - 7);
      }
    });
  });
  if (!sch.components.length) {
    ctx.font = '14px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('原理图为空：点上方元件，然后在画布上点击放置；点「插入测试电路」可载入示例。', 24, 32);
  }
}

function renderSchPalette() {
  var box = $('schPalette');
  box.innerHTML = '';
  PDK.forEach(function (e) {
    box.appendChild(h('button', {
      class: Sch.pending === e.kind ? 'on' : null,
      title: e.off || e.name + ' — ' + e.desc,
      disabled: e.off ? 'disabled' : null,
      'data-kind': e.kind,
      onclick: function () {
        if (e.off) return;
        Sch.pending = e.kind;
        renderSchPalette();
        toast('已选择 ' + e.name + '，点击画布放置');
      }
    }, e.name));
  });
  box.appendChild(h('button', {
    onclick: function () {
      Sch.wireFrom = null;
      Sch.pending = null;
      renderSchPalette();
      toast('连线：点第一个引脚，再点第二个引脚');
    }
  }, 'wire'));
}

function selSchComp(c) {
  var f = function (id, v) { $(id).value = v === undefined || v === null ? '' : v; };
  if (!c) {
    $('schSel').textContent = '未选中';
    ['propName', 'propValue', 'propW', 'propL', 'propM', 'propAc', 'propWave'].forEach(function (id) { f(id, ''); });
    return;
  }
  schSelText(c);
  var p = c.params || {};
  f('propName', c.name); f('propValue', c.value);
  f('propW', p.w); f('propL', p.l); f('propM', p.m); f('propAc', p.ac); f('propWave', p.wave);
}

// The selection line alone: a drag moves the part without touching fields being typed in.
function schSelText(c) {
  $('schSel').textContent = c.kind + ' · ' + c.name + ' @ (' + Math.round(c.x) + ', ' + Math.round(c.y) + ')' +
    ' rot=' + (c.rot || 0);
}

// The first unused number of a name prefix among the drawing's parts: V1, V2, R1, …
function schNextName(prefix) {
  var used = {};
  var re = new RegExp('^' + prefix.replace(/[^A-Za-z0-9]/g, '') + '(\\d+)$', 'i');
  (S.sch ? S.sch.components : []).forEach(function (c) {
    var m = re.exec(String(c.name || ''));
    if (m) used[Number(m[1])] = true;
  });
  var n = 1;
  while (used[n]) n++;
  return prefix + n;
}

function schApplyProps() {
  var c = schCur();
  if (!c) { toast('先选中元件'); return; }
  c.name = $('propName').value.trim();
  c.value = $('propValue').value.trim();
  if (!c.params || typeof c.params !== 'object') c.params = {};
  [['w', 'propW'], ['l', 'propL'], ['m', 'propM'], ['ac', 'propAc'], ['wave', 'propWave']].forEach(function (e) {
    var v = $(e[1]).value.trim();
    if (v) c.params[e[0]] = v; else delete c.params[e[0]];
  });
  renderSch();
  selSchComp(c);
  toast('属性已应用到 ' + (c.name || c.id));
}

function schRotate() {
  var c = schCur();
  if (!c) { toast('先选中元件'); return; }
  c.rot = ((c.rot || 0) + 90) % 360;
  renderSch();
  selSchComp(c);
}

function schDelete() {
  if (S.sch && Sch.selWire >= 0) {
    S.sch.wires.splice(Sch.selWire, 1);
    Sch.selWire = -1;
    renderSch();
    return;
  }
  var c = schCur();
  if (!c) return;
  var pre = c.id + ':';
  S.sch.components = S.sch.components.filter(function (x) { return x !== c; });
  S.sch.wires = (S.sch.wires || []).filter(function (w) {
    return String(w.a).indexOf(pre) !== 0 && String(w.b).indexOf(pre) !== 0;
  });
  Sch.selId = null;
  selSchComp(null);
  renderSch();
}

function schInsertTest() {
  var comp = function (id, kind, name, value, x, y, params) {
    return { id: id, kind: kind, name: name, value: value, x: x, y: y, rot: 0, params: params };
  };
  S.sch = {
    name: S.sel.cell || 'test',
    components: [
      comp('v1', 'V', 'VDD', '1.8', 140, 200, { wave: '', ac: '0' }),
      comp('vin', 'V', 'VIN', '0.9', 140, 420, { wave: '', ac: '1' }),
      comp('r1', 'R', 'RD', '4k', 420, 180, {}),
      comp('m1', 'NMOS', 'M1', '', 420, 350, { w: '10u', l: '1u', m: '1' }),
      comp('g1', 'GND', 'GND', '0', 420, 560, {}),
      comp('p1', 'PORT', 'out', 'out', 700, 180, {})
    ],
    wires: [['v1:p', 'r1:1'], ['r1:2', 'm1:d'], ['r1:2', 'p1:p'], ['vin:p', 'm1:g'], ['v1:n', 'g1:p'],
      ['vin:n', 'g1:p'], ['m1:s', 'g1:p'], ['m1:b', 'g1:p']].map(function (w) { return { a: w[0], b: w[1] }; }),
    analyses: ['.op', '.ac dec 20 10 1g']
  };
  Sch.selId = null;
  Sch.selWire = -1;
  selSchComp(null);
  schFit();
  toast('已插入共源放大器测试电路');
}

function schRandomId() {
  var chars = '0123456789abcdefghijklmnopqrstuvwxyz', s = 'x';
  for (var i = 0; i < 5; i++) s += chars[Math.floor(Math.random() * 36)];
  return s;
}

function schSnapPt(m) {
  if (!snapOn()) return { x: Math.round(m.x), y: Math.round(m.y) };
  return { x: edSnap(m.x, SCH_SNAP), y: edSnap(m.y, SCH_SNAP) };
}

// What lies under the screen point p, in screen pixels: a pin within 11 px, a part's box, a
// wire within 5 px; the last drawn first.
function schPick(p) {
  var sch = S.sch, v = Sch.view;
  for (var i = sch.components.length - 1; i >= 0; i--) {
    var comp = sch.components[i];
    var pins = schPins(comp.kind);
    for (var j = 0; j < pins.length; j++) {
      var pos = edToScreen(v, schPinPos(comp, pins[j][0]).x, schPinPos(comp, pins[j][0]).y);
      if (Math.hypot(pos.x - p.x, pos.y - p.y) < 11) return { pin: { id: comp.id, pin: pins[j][0] } };
    }
  }
  for (var k = sch.components.length - 1; k >= 0; k--) {
    var cc = sch.components[k];
    var b = schBox(cc), tl = edToScreen(v, b.x, b.y);
    if (p.x >= tl.x - 6 && p.x <= tl.x + b.w * v.scale + 6 && p.y >= tl.y - 6 && p.y <= tl.y + b.h * v.scale + 6) {
      return { comp: cc };
    }
  }
  var byId = {};
  sch.components.forEach(function (c) { byId[c.id] = c; });
  var wires = sch.wires || [];
  for (var w = wires.length - 1; w >= 0; w--) {
    var pts = schWirePoints(wires[w], byId);
    if (!pts) continue;
    for (var q = 1; q < pts.length; q++) {
      var a = edToScreen(v, pts[q - 1].x, pts[q - 1].y), bb = edToScreen(v, pts[q].x, pts[q].y);
      if (edSegDist(p, a, bb) <= 5) return { wire: w };
    }
  }
  return null;
}

function schMouseDown(e) {
  if (e.button !== 0) return;
  var cv = $('schCanvas');
  var p = edPointer(cv, e);
  var m = edToModel(Sch.view, p.x, p.y);
  if (!S.sch) { toast('请先在左侧选择一个单元'); return; }
  var sch = S.sch;
  if (Sch.pending) {
    var kind = Sch.pending;
    var d = SCH_DEFAULTS[kind] || ['X', '', {}];
    var at = schSnapPt(m);
    var c = { id: schRandomId(), kind: kind, name: kind === 'PORT' ? d[1] : schNextName(d[0]), value: d[1],
      x: at.x, y: at.y, rot: 0, params: JSON.parse(JSON.stringify(d[2])) };
    if (kind === 'GND') c.name = 'GND';
    sch.components.push(c);
    Sch.pending = null;
    Sch.selId = c.id;
    Sch.selWire = -1;
    renderSchPalette();
    renderSch();
    selSchComp(c);
    return;
  }
  var hit = schPick(p);
  if (hit && hit.pin) {
    var here = hit.pin;
    if (Sch.wireFrom && !(Sch.wireFrom.id === here.id && Sch.wireFrom.pin === here.pin)) {
      if (!sch.wires) sch.wires = [];
      sch.wires.push({ a: Sch.wireFrom.id + ':' + Sch.wireFrom.pin, b: here.id + ':' + here.pin });
      Sch.wireFrom = null;
    } else {
      Sch.wireFrom = here;
    }
    renderSch();
    return;
  }
  Sch.wireFrom = null;
  if (hit && hit.comp) {
    var cc = hit.comp;
    Sch.selId = cc.id;
    Sch.selWire = -1;
    Sch.drag = { id: cc.id, dx: cc.x - m.x, dy: cc.y - m.y };
    selSchComp(cc);
    renderSch();
    return;
  }
  Sch.selId = null;
  Sch.selWire = hit ? hit.wire : -1;
  selSchComp(null);
  if (!hit) edStartPan(cv, Sch.view, e, renderSch);
  renderSch();
}

function schInitCanvas() {
  var cv = $('schCanvas');
  edBindView(cv, {
    view: function () { return Sch.view; },
    draw: renderSch,
    startPan: function (e) { edStartPan(cv, Sch.view, e, renderSch); }
  });
  cv.addEventListener('mousedown', schMouseDown);
  cv.addEventListener('mousemove', function (e) {
    if (!Sch.drag || !S.sch) return;
    var m = edToModel(Sch.view, edPointer(cv, e).x, edPointer(cv, e).y);
    var c = S.sch.components.filter(function (x) { return x.id === Sch.drag.id; })[0];
    if (!c) return;
    var at = schSnapPt({ x: m.x + Sch.drag.dx, y: m.y + Sch.drag.dy });
    c.x = at.x;
    c.y = at.y;
    schSelText(c);
    renderSch();
  });
  window.addEventListener('mouseup', function () { Sch.drag = null; });
  cv.addEventListener('dblclick', function (e) {
    if (!S.sch) return;
    var hit = schPick(edPointer(cv, e));
    if (!hit || !hit.comp) return;
    Sch.selId = hit.comp.id;
    selSchComp(hit.comp);
    renderSch();
    $('propValue').focus();
  });
  document.addEventListener('keydown', function (e) {
    // The editor's keys act only while its page is shown and nothing is typed or asked.
    if (!edKeyFor('page-sch', e)) return;
    if (edZoomKey(e, Sch.view, renderSch, schFit)) { e.preventDefault(); return; }
    if (!S.sch) return;
    if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); schDelete(); }
    else if (e.key === 'Escape') { Sch.pending = null; Sch.wireFrom = null; renderSchPalette(); renderSch(); }
    else if (e.key === 'r' || e.key === 'R') schRotate();
  });
}

function loadSchView() {
  if (!S.sel.lib || !S.sel.cell) {
    S.sch = null;
    Sch.selId = null;
    Sch.view.needFit = true;
    markClean('sch');
    selSchComp(null);
    renderSch();
    return Promise.resolve();
  }
  var cell = S.sel.cell;
  return inv('load_view', { library: S.sel.lib, cell: cell, kind: 'schematic' }).then(function (v) {
    if (v && typeof v === 'object' && v.components) {
      if (!v.analyses) v.analyses = ['.op'];
      S.sch = v;
    } else {
      S.sch = schEmpty(cell);
    }
    Sch.selId = null;
    Sch.selWire = -1;
    Sch.view.needFit = true;
    markClean('sch');
    selSchComp(null);
    renderSch();
  }, function (e) {
    // The old drawing belongs to the cell selected before; keeping it would let a save write
    // it into the newly selected cell.
    S.sch = null;
    Sch.selId = null;
    markClean('sch');
    selSchComp(null);
    renderSch();
    throw e;
  });
}

function saveSchView(silent) {
  if (!S.sch || !S.sel.lib) { toast('请先选择单元'); return Promise.resolve(false); }
  var lib = S.sel.lib, cell = S.sel.cell, sent = JSON.stringify(S.sch);
  return inv('save_view', { library: lib, cell: cell, kind: 'schematic', data: S.sch })
    .then(function () { Clean.sch = sent; renderDirty(); })
    .then(reloadWorkspace)
    .then(function () {
      if (!silent) toast('原理图已保存到 ' + lib + '/' + cell);
      return true;
    })
    .catch(function (e) { toast('保存失败: ' + errText(e)); return false; });
}

function schNetlist() {
  if (!S.sch) { toast('请先选择单元'); return Promise.resolve(''); }
  return inv('gen_netlist', { schematic: S.sch }).then(function (r) {
    S.cache.schNetlist = r.netlist;
    return r.netlist;
  }).catch(function (e) {
    toast('生成网表失败: ' + errText(e));
    return '';
  });
}


function schBindings() {
  renderSchPalette();
  $('btnRot').addEventListener('click', schRotate);
  $('btnDel').addEventListener('click', schDelete);
  $('btnApply').addEventListener('click', schApplyProps);
  $('btnSaveSch').addEventListener('click', function () { saveSchView(false); });
  $('btnNetlist').addEventListener('click', function () {
    schNetlist().then(function (t) {
      if (t) modal('SPICE 网表', '<pre class="code">' + esc(t) + '</pre>');
    });
  });
  $('btnSchToSim').addEventListener('click', function () {
    schNetlist().then(function (t) {
      if (!t) return;
      return confirmSimNetlist('送入新网表').then(function (go) {
        if (!go) return;
        $('simNetlist').value = t;
        renderDirty();
        goto('sim');
        toast('网表已送入仿真页');
      });
    });
  });
  $('btnSchTest').addEventListener('click', schInsertTest);
  $('schZoomIn').addEventListener('click', function () { var v = Sch.view; edZoomAt(v, 1.25, v.w / 2, v.h / 2); renderSch(); });
  $('schZoomOut').addEventListener('click', function () { var v = Sch.view; edZoomAt(v, 0.8, v.w / 2, v.h / 2); renderSch(); });
  $('schFit').addEventListener('click', schFit);
  $('schGridBtn').addEventListener('click', function () { edSetFlag('grid', !gridOn()); });
  $('schSnapBtn').addEventListener('click', function () { edSetFlag('snap', !snapOn()); });
  ['propName', 'propValue', 'propW', 'propL', 'propM', 'propAc', 'propWave'].forEach(function (id) {
    $(id).addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); schApplyProps(); } });
  });
  renderEdFlags();
  App.hooks.pickComp = function (kind) {
    Sch.pending = kind;
    renderSchPalette();
    toast('点击画布放置元件');
  };
  App.onSelect.push(loadSchView);
  App.onTab.sch = renderSch;
  schInitCanvas();
  renderSch();
}
