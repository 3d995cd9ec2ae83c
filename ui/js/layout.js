/* The layout editor: layers and tools, drawing rectangles, paths and polygons, selection and
   moves, ports, the layout view of a cell, and the layout commands with their result cards. */
'use strict';

// The layers themselves (names, GDS numbers, rule widths) come from the core's layer table, the
// one the GDSII writer and the rule check use, for the profile of the export below.
var LAY_PROFILE = 'generic';
var LAYER_COLORS = { M1: '#7B9E87', M2: '#6F8FAF', M3: '#9C7BB0', M4: '#C08A5A', POLY: '#C4573F',
  DIFF: '#8FAE6B', NWELL: '#C9B98A', VIA: '#5C5C5C', MIM: '#B0A0C0' };
var layLayerAnswer = null;

// The core's answer {profile, layers: [{name, gds, min_width_um, min_spacing_um}], text_layer},
// asked once (again only after a failure).
function layLayerTable() {
  if (!layLayerAnswer) {
    layLayerAnswer = inv('layer_table', { profile: LAY_PROFILE }).catch(function (e) {
      layLayerAnswer = null;
      throw e;
    });
  }
  return layLayerAnswer;
}

// The view in CSS pixels per micrometre; the snap step in micrometres.
var Lay = { tool: 'rect', layer: 'M1', sel: null, draft: null, drag: null, step: 1, view: edView(0.02, 5000) };
// The extent an empty layout opens at, in µm.
var LAY_EMPTY = { x: 0, y: 0, w: 200, h: 120 };

function layEmpty(name) { return { cell: name || 'cell', shapes: [], ports: [] }; }

function layColor(layer) {
  return Object.prototype.hasOwnProperty.call(LAYER_COLORS, layer) ? LAYER_COLORS[layer] : '#999999';
}


function layCur() {
  if (!S.layout || !Lay.sel) return null;
  return S.layout.shapes.filter(function (s) { return s.id === Lay.sel; })[0] || null;
}

// The pointer in µm, on the grid while 吸附 is on.
function layPointer(cv, e) {
  var p = edPointer(cv, e);
  var m = edToModel(Lay.view, p.x, p.y);
  if (!snapOn()) return { x: Number(m.x.toFixed(6)), y: Number(m.y.toFixed(6)) };
  return { x: edSnap(m.x, Lay.step), y: edSnap(m.y, Lay.step) };
}

// A point inside a closed outline (even–odd rule).
function layInside(p, pts) {
  var inside = false;
  for (var i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    var a = pts[i], b = pts[j];
    if ((a.y > p.y) !== (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// The shape under the screen point p (CSS pixels), the last drawn first: a rectangle or polygon
// within 3 px of its outline or inside it, a path anywhere within its width (at least 5 px).
function layHit(p) {
  var shapes = S.layout ? S.layout.shapes : [];
  var v = Lay.view;
  var scr = function (q) { return edToScreen(v, q.x, q.y); };
  for (var i = shapes.length - 1; i >= 0; i--) {
    var s = shapes[i];
    if (s.kind === 'rect') {
      var a = scr({ x: s.x, y: s.y });
      if (p.x >= a.x - 3 && p.x <= a.x + s.w * v.scale + 3 && p.y >= a.y - 3 && p.y <= a.y + s.h * v.scale + 3) return s;
      continue;
    }
    var pts = (s.points || []).map(scr);
    if (s.kind === 'poly' && pts.length >= 3 && layInside(p, pts)) return s;
    var reach = s.kind === 'path' ? Math.max(5, (s.width || 0) * v.scale / 2) : 3;
    var n = pts.length;
    for (var k = 1; k < n + (s.kind === 'poly' && n > 2 ? 1 : 0); k++) {
      if (edSegDist(p, pts[k - 1], pts[k % n]) <= reach) return s;
    }
    if (n === 1 && Math.hypot(pts[0].x - p.x, pts[0].y - p.y) <= reach) return s;
  }
  return null;
}

// µm as the inspector shows them: up to 4 decimals, no trailing zeros.
function layUm(x) { return String(Number(Number(x).toFixed(4))); }

function layRandomId() {
  var chars = '0123456789abcdefghijklmnopqrstuvwxyz', s = 's';
  for (var i = 0; i < 5; i++) s += chars[Math.floor(Math.random() * 36)];
  return s;
}

// The path width as typed, or null (the field marked and named) when it is no positive number.
function layWidthField() {
  var f = readFields([['layWidth', 'pos', 'w']], 'layMsg');
  return f ? f.w : null;
}

function laySelInfo() {
  var s = layCur();
  $('layGeom').hidden = !s || s.kind !== 'rect';
  $('layPtsWrap').hidden = !s || s.kind === 'rect';
  if (!s) { $('laySel').textContent = '未选中'; return; }
  var size = s.kind === 'rect' ? layUm(s.w) + '×' + layUm(s.h) + ' µm' : (s.points || []).length + ' 点';
  $('laySel').textContent = s.layer + ' · ' + s.kind + ' · ' + size + ' · net=' + (s.net || '—');
  layGeomFields(s);
  $('layNet').value = s.net || '';
  if (s.width) $('layWidth').value = s.width;
}

// The coordinates of the selected shape in the inspector; a drag updates them as it moves.
function layGeomFields(s) {
  if (s.kind === 'rect') {
    $('layX').value = layUm(s.x); $('layY').value = layUm(s.y);
    $('layW').value = layUm(s.w); $('layH').value = layUm(s.h);
  } else {
    $('layPts').value = (s.points || []).map(function (q) { return layUm(q.x) + ',' + layUm(q.y); }).join(' ');
  }
}

// The typed vertices "x,y x,y …" in µm, or null when one is no number pair.
function layParsePoints(text) {
  var out = [];
  var parts = String(text).trim().split(/\s+/).filter(Boolean);
  for (var i = 0; i < parts.length; i++) {
    var xy = parts[i].split(',');
    var x = parseNum(xy[0]), y = parseNum(xy.length === 2 ? xy[1] : '');
    if (!isFinite(x) || !isFinite(y)) return null;
    out.push({ x: x, y: y });
  }
  return out;
}

function layAdd(fields) {
  var s = { id: layRandomId(), layer: Lay.layer, kind: 'rect', net: $('layNet').value.trim(),
    x: 0, y: 0, w: 0, h: 0, width: 6, points: [] };
  Object.keys(fields).forEach(function (k) { s[k] = fields[k]; });
  S.layout.shapes.push(s);
  Lay.sel = s.id;
  laySelInfo();
  toast('已添加 ' + s.layer + ' ' + s.kind);
}

// The layout's extent in µm: shapes, paths with their width, ports.
function layExtent() {
  var L = S.layout;
  var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  var add = function (x, y, r) {
    x0 = Math.min(x0, x - r); y0 = Math.min(y0, y - r); x1 = Math.max(x1, x + r); y1 = Math.max(y1, y + r);
  };
  (L ? L.shapes : []).forEach(function (s) {
    if (s.kind === 'rect') { add(s.x, s.y, 0); add(s.x + s.w, s.y + s.h, 0); }
    else (s.points || []).forEach(function (q) { add(q.x, q.y, s.kind === 'path' ? (s.width || 0) / 2 : 0); });
  });
  ((L && L.ports) || []).forEach(function (q) { add(q.x, q.y, 0); });
  if (!isFinite(x0)) return LAY_EMPTY;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function layFit() {
  edFit(Lay.view, layExtent(), 40);
  renderLayout();
}

function renderLayZoom() {
  var z = $('layZoom');
  if (!z) return;
  var k = Lay.view.scale;
  z.textContent = (k >= 100 ? Math.round(k) : k >= 1 ? Number(k.toFixed(1)) : Number(k.toPrecision(2))) + ' px/µm';
}

function renderLayout() {
  renderDirty();
  renderEdFlags();
  renderLayZoom();
  var cv = $('layCanvas');
  var v = Lay.view;
  var ctx = edPrepare(cv, v);
  if (!ctx) return;
  if (v.needFit) { edFit(v, layExtent(), 40); renderLayZoom(); }
  if (gridOn()) edGrid(ctx, v, Lay.step, 10, '#EFE6DC');
  var L = S.layout;
  if (!L) {
    ctx.font = '15px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('请先在左侧库浏览器选择一个单元', 24, 40);
    $('layInfo').textContent = '';
    return;
  }
  var sc = v.scale;
  var P = function (q) { return edToScreen(v, q.x, q.y); };
  var line = function (pts) {
    ctx.beginPath();
    pts.forEach(function (q, i) { var t = P(q); if (i) ctx.lineTo(t.x, t.y); else ctx.moveTo(t.x, t.y); });
  };
  ctx.textAlign = 'left';
  ctx.lineJoin = 'miter';
  L.shapes.forEach(function (s) {
    var col = layColor(s.layer), sel = s.id === Lay.sel;
    var pts = s.points || [];
    ctx.fillStyle = col;
    ctx.strokeStyle = sel ? '#D97757' : col;
    if (s.kind === 'rect') {
      var a = P({ x: s.x, y: s.y });
      ctx.globalAlpha = 0.55;
      ctx.fillRect(a.x, a.y, s.w * sc, s.h * sc);
      ctx.globalAlpha = 1;
      ctx.lineWidth = sel ? 2 : 1;
      ctx.strokeRect(a.x, a.y, s.w * sc, s.h * sc);
    } else if (pts.length) {
      if (s.kind === 'poly') {
        line(pts); ctx.closePath();
        ctx.globalAlpha = 0.55; ctx.fill(); ctx.globalAlpha = 1;
        ctx.lineWidth = sel ? 2 : 1; ctx.stroke();
      } else {
        // A path is drawn at its width in µm, with square ends as the GDSII path has none.
        line(pts);
        ctx.globalAlpha = 0.55;
        ctx.strokeStyle = col;
        ctx.lineCap = 'butt';
        ctx.lineWidth = Math.max(1, (s.width || 0) * sc);
        ctx.stroke();
        ctx.globalAlpha = 1;
        line(pts);
        ctx.strokeStyle = sel ? '#D97757' : col;
        ctx.lineWidth = sel ? 2 : 1;
        ctx.stroke();
      }
    }
    // Labels only where the shape has room for them: they hide rather than shrink.
    var box = s.kind === 'rect' ? { w: s.w * sc, h: s.h * sc } : { w: 60, h: 30 };
    if (box.w < 34 || box.h < 16) return;
    var anchor = s.kind === 'rect' ? P({ x: s.x, y: s.y }) : P(pts[0] || { x: 0, y: 0 });
    ctx.font = ED_MIN_TEXT + 'px Manrope, sans-serif';
    if (s.net) {
      ctx.fillStyle = '#3a332d';
      ctx.fillText(s.net, anchor.x + 3, s.kind === 'rect' ? anchor.y + 13 : anchor.y - 5);
    }
    if (s.kind === 'rect' && box.h >= 30) {
      ctx.fillStyle = 'rgba(60,50,44,.7)';
      ctx.fillText(s.layer, anchor.x + 3, anchor.y + box.h - 4);
    }
  });
  (L.ports || []).forEach(function (p) {
    var t = P(p);
    ctx.fillStyle = '#D97757';
    ctx.beginPath(); ctx.arc(t.x, t.y, 5, 0, 2 * Math.PI); ctx.fill();
    ctx.font = '600 ' + ED_MIN_TEXT + 'px Manrope, sans-serif';
    ctx.fillStyle = '#705043';
    ctx.fillText(p.name, t.x + 8, t.y + 4);
  });
  var d = Lay.draft;
  if (d) {
    ctx.setLineDash([5, 4]);
    ctx.strokeStyle = '#D97757';
    ctx.lineWidth = 1;
    if (d.kind === 'rect') {
      var o = P({ x: d.x, y: d.y });
      ctx.strokeRect(o.x, o.y, d.w * sc, d.h * sc);
    } else {
      line(d.points.concat(d.end ? [d.end] : []));
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = '#D97757';
      d.points.forEach(function (q) { var t = P(q); ctx.beginPath(); ctx.arc(t.x, t.y, 3, 0, 2 * Math.PI); ctx.fill(); });
    }
    ctx.setLineDash([]);
  }
  $('layInfo').textContent = L.shapes.length + ' 个图形 · ' + (L.ports || []).length + ' 个端口 · 层 ' + Lay.layer +
    ' · 工具 ' + Lay.tool;
}

function layShowCursor(p) {
  var el = $('layCursor');
  if (el) el.textContent = p ? '(' + layUm(p.x) + ', ' + layUm(p.y) + ') µm' : '';
}

function layInitCanvas() {
  var cv = $('layCanvas');
  edBindView(cv, {
    view: function () { return Lay.view; },
    draw: renderLayout,
    startPan: function (e) { edStartPan(cv, Lay.view, e, renderLayout); }
  });
  cv.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    if (!S.layout) { toast('请先在左侧选择单元'); return; }
    var p = layPointer(cv, e);
    if (Lay.tool === 'select') {
      var s = layHit(edPointer(cv, e));
      Lay.sel = s ? s.id : null;
      if (s) {
        var o = s.kind === 'rect' ? s : (s.points && s.points[0]) || { x: 0, y: 0 };
        Lay.drag = { id: s.id, dx: p.x - o.x, dy: p.y - o.y, orig: JSON.parse(JSON.stringify(s)) };
      } else {
        edStartPan(cv, Lay.view, e, renderLayout);
      }
      laySelInfo();
    } else if (Lay.tool === 'rect') {
      Lay.draft = { kind: 'rect', x: p.x, y: p.y, w: 0, h: 0 };
    } else if (!Lay.draft) {
      Lay.draft = { kind: Lay.tool, points: [p], end: null };
    } else {
      // The second press of a double click finishes the shape; it adds no point of its own.
      var last = Lay.draft.points[Lay.draft.points.length - 1];
      var ls = edToScreen(Lay.view, last.x, last.y), here = edPointer(cv, e);
      if (!(e.detail >= 2 && Math.hypot(ls.x - here.x, ls.y - here.y) <= 6)) Lay.draft.points.push(p);
    }
    renderLayout();
  });
  cv.addEventListener('mousemove', function (e) {
    var p = layPointer(cv, e);
    layShowCursor(p);
    var d = Lay.draft;
    if (d && d.kind === 'rect') {
      d.w = Number((p.x - d.x).toFixed(6)); d.h = Number((p.y - d.y).toFixed(6));
      renderLayout();
      return;
    }
    if (d) { d.end = p; renderLayout(); return; }
    if (Lay.drag && S.layout) {
      var s = S.layout.shapes.filter(function (x) { return x.id === Lay.drag.id; })[0];
      if (!s) return;
      var o = Lay.drag.orig;
      var ref = o.kind === 'rect' ? o : (o.points && o.points[0]) || { x: 0, y: 0 };
      var mx = p.x - Lay.drag.dx - ref.x, my = p.y - Lay.drag.dy - ref.y;
      var mv = function (x, dd) { return Number((x + dd).toFixed(6)); };
      if (s.kind === 'rect') { s.x = mv(o.x, mx); s.y = mv(o.y, my); }
      else s.points = (o.points || []).map(function (q) { return { x: mv(q.x, mx), y: mv(q.y, my) }; });
      layGeomFields(s);
      renderLayout();
    }
  });
  cv.addEventListener('mouseleave', function () { layShowCursor(null); });
  window.addEventListener('mouseup', function () {
    var d = Lay.draft;
    if (d && d.kind === 'rect') {
      Lay.draft = null;
      // A rectangle needs some area on screen: a click alone draws none.
      if (Math.abs(d.w) * Lay.view.scale > 2 && Math.abs(d.h) * Lay.view.scale > 2 && d.w && d.h && S.layout) {
        layAdd({ kind: 'rect', x: Math.min(d.x, d.x + d.w), y: Math.min(d.y, d.y + d.h), w: Math.abs(d.w), h: Math.abs(d.h) });
      }
      renderLayout();
    }
    Lay.drag = null;
  });
  cv.addEventListener('dblclick', function () {
    var d = Lay.draft;
    if (!d || d.kind === 'rect') return;
    // Points the grid made equal are one point.
    var pts = d.points.filter(function (q, i) {
      return !i || q.x !== d.points[i - 1].x || q.y !== d.points[i - 1].y;
    });
    if (d.kind === 'poly' && pts.length > 2 && pts[0].x === pts[pts.length - 1].x && pts[0].y === pts[pts.length - 1].y) pts.pop();
    var enough = pts.length >= (d.kind === 'poly' ? 3 : 2);
    // A bad width keeps the points drawn so far: the user mends the field and finishes again.
    var w = enough && S.layout ? layWidthField() : 0;
    if (w === null) return;
    Lay.draft = null;
    if (w) layAdd({ kind: d.kind, points: pts, width: w });
    renderLayout();
  });
  document.addEventListener('keydown', function (e) {
    if (!edKeyFor('page-layout', e)) return;
    if (edZoomKey(e, Lay.view, renderLayout, layFit)) { e.preventDefault(); return; }
    if (e.key === 'Escape') { Lay.draft = null; renderLayout(); }
    else if ((e.key === 'Delete' || e.key === 'Backspace') && Lay.sel) { e.preventDefault(); layDelete(); }
  });
}

function layApply() {
  var s = layCur();
  if (!s) { toast('先选中图形'); return; }
  var geom = null, pts = null;
  if (s.kind === 'rect') {
    geom = readFields([['layX', 'num', 'x'], ['layY', 'num', 'y'], ['layW', 'pos', 'w'], ['layH', 'pos', 'h']], 'layMsg');
    if (!geom) return;
  } else {
    pts = layParsePoints($('layPts').value);
    var need = s.kind === 'poly' ? 3 : 2;
    markField($('layPts'), !pts || pts.length < need);
    if (!pts || pts.length < need) {
      $('layMsg').textContent = fieldLabel($('layPts')) + ' 需要至少 ' + need + ' 个 x,y 数对';
      $('layMsg').classList.add('err');
      return;
    }
  }
  var w = s.kind === 'path' ? layWidthField() : 0;
  if (w === null) return;
  if (geom) Object.keys(geom).forEach(function (k) { s[k] = geom[k]; });
  if (pts) s.points = pts;
  if (s.kind === 'path') s.width = w;
  s.net = $('layNet').value.trim();
  laySelInfo();
  renderLayout();
  toast('已更新');
}

function layAddPort() {
  if (!S.layout) return;
  var name = $('layPort').value.trim();
  if (!name) { toast('请输入端口名'); return; }
  var s = layCur(), c = edToModel(Lay.view, Lay.view.w / 2, Lay.view.h / 2), x = edSnap(c.x, Lay.step), y = edSnap(c.y, Lay.step);
  if (s) {
    if (s.kind === 'rect') { x = s.x + s.w / 2; y = s.y + s.h / 2; }
    else if (s.points && s.points.length) { x = s.points[0].x; y = s.points[0].y; }
    else { x = 0; y = 0; }
  }
  if (!S.layout.ports) S.layout.ports = [];
  S.layout.ports.push({ name: name, x: x, y: y, layer: $('layPortLayer').value });
  $('layPort').value = '';
  renderLayout();
  toast('已添加端口 ' + name);
}

function layDelete() {
  if (!Lay.sel || !S.layout) { toast('先选中图形'); return; }
  var id = Lay.sel;
  S.layout.shapes = S.layout.shapes.filter(function (s) { return s.id !== id; });
  Lay.sel = null;
  laySelInfo();
  renderLayout();
  toast('已删除图形');
}

function layResetCards() {
  $('drcCount').textContent = '—';
  $('drcList').textContent = '尚未检查';
  $('extCount').textContent = '—';
  $('extList').textContent = '尚未提取';
}

function loadLayoutView() {
  Lay.sel = null;
  Lay.draft = null;
  Lay.view.needFit = true;
  if (!S.sel.lib || !S.sel.cell) {
    S.layout = null;
    markClean('layout');
    laySelInfo();
    layResetCards();
    renderLayout();
    return Promise.resolve();
  }
  var cell = S.sel.cell;
  return inv('load_view', { library: S.sel.lib, cell: cell, kind: 'layout' }).then(function (v) {
    S.layout = v && typeof v === 'object' && v.shapes ? v : layEmpty(cell);
    markClean('layout');
    Lay.sel = null;
    Lay.draft = null;
    laySelInfo();
    layResetCards();
    renderLayout();
  }, function (e) {
    // The old layout belongs to the cell selected before; keeping it would let a save write it
    // into the newly selected cell.
    S.layout = null;
    markClean('layout');
    laySelInfo();
    layResetCards();
    renderLayout();
    throw e;
  });
}

function saveLayoutView(silent) {
  if (!S.layout || !S.sel.lib) { toast('请先选择单元'); return Promise.resolve(false); }
  var sent = JSON.stringify(S.layout);
  return inv('save_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'layout', data: S.layout })
    .then(function () { Clean.layout = sent; renderDirty(); })
    .then(reloadWorkspace)
    .then(function () { if (!silent) toast('版图已保存'); return true; })
    .catch(function (e) { toast('保存失败: ' + errText(e)); return false; });
}

// A result table; the columns listed in `nums` hold figures and are right-aligned.
function layTable(heads, rows, nums) {
  return h('table', { class: 'tbl' },
    h('thead', null, h('tr', null, heads.map(function (t) { return h('th', null, t); }))),
    h('tbody', null, rows.map(function (r) {
      return h('tr', null, r.map(function (c, i) { return h('td', nums.indexOf(i) >= 0 ? { class: 'num' } : null, c); }));
    })));
}

function renderExt(ans) {
  var nets = ans.nets || [];
  S.cache.ext = nets;
  $('extCount').textContent = nets.length + ' 个网络';
  var box = $('extList');
  box.innerHTML = '';
  if (!nets.length) { box.textContent = '未提取到网络'; return; }
  box.appendChild(layTable(['网络', '面积µm²', '长µm', '宽µm', 'R Ω', 'C fF'], nets.map(function (n) {
    return [n.net, fmt(n.area_um2, 1), fmt(n.length_um, 1), fmt(n.width_um, 1), fmt(n.res_ohm, 3), fmt(n.cap_ff, 3)];
  }), [1, 2, 3, 4, 5]));
}

function runDrc() {
  if (!S.layout) { toast('请先选择单元'); return Promise.resolve(); }
  return inv('check_layout', { layout: S.layout }).then(function (ans) {
    S.cache.drc = ans;
    var vs = ans.violations || [];
    $('drcCount').textContent = vs.length ? vs.length + ' 条违例' : '通过';
    $('stDrc').textContent = vs.length ? String(vs.length) : 'PASS';
    var box = $('drcList');
    box.innerHTML = '';
    if (!vs.length) {
      box.appendChild(h('span', { style: 'color:#2f7d4f' },
        'DRC 通过：' + ans.shape_count + ' 个图形、' + ans.port_count + ' 个端口，无违例'));
    } else {
      box.appendChild(layTable(['规则', '层', '实测', '要求', '位置', '说明'], vs.map(function (v) {
        return [v.rule, v.layer, fmt(v.value, 3), fmt(v.required, 3), layUm(v.x) + ',' + layUm(v.y), v.message];
      }), [2, 3]));
    }
    renderExt(ans);
    toast(vs.length ? 'DRC 发现 ' + vs.length + ' 条违例' : 'DRC 通过');
  }).catch(function (e) { toast('DRC 失败: ' + errText(e)); });
}

function runExtract() {
  if (!S.layout) return Promise.resolve();
  return inv('check_layout', { layout: S.layout }).then(function (ans) {
    S.cache.drc = ans;
    renderExt(ans);
    toast('已提取 ' + (ans.nets || []).length + ' 个网络的 RC');
  }).catch(function (e) { toast('提取失败: ' + errText(e)); });
}

function layCellName() { return S.sel.cell || 'cell'; }

function runSpef() {
  if (!S.layout) { toast('请先选择单元'); return Promise.resolve(); }
  return inv('layout_spef', { layout: S.layout, cell: layCellName() }).then(function (r) {
    toast('SPEF 已导出：' + r.path);
    modal('SPEF（寄生参数）', '<pre class="code">' + esc(r.text) + '</pre>');
  }).catch(function (e) { toast(errText(e)); });
}

function runGds() {
  if (!S.layout) { toast('请先选择单元'); return Promise.resolve(); }
  return inv('export_gds', { layout: S.layout, cell: layCellName(), profile: LAY_PROFILE }).then(function (r) {
    toast('GDSII 已导出：' + r.path + '（' + r.bytes + ' 字节）');
    var info = r.info || {};
    var b = info.boundaries || 0, p = info.paths || 0;
    var layers = (info.layers || []).map(function (l) {
      var layer = Array.isArray(l) ? l[0] : l.layer, count = Array.isArray(l) ? l[1] : l.count;
      return 'L' + layer + '×' + (count || 0);
    }).join(', ');
    modal('GDSII 导出结果', h('div', null,
      h('p', null, '文件：', h('code', null, r.path)),
      h('p', null, '大小：' + r.bytes + ' 字节'),
      h('p', null, '回读校验：单元 ', h('b', null, String(info.cell || '—')), '，图形 ', h('b', null, String(b + p)),
        '（boundaries ' + b + ' / paths ' + p + '），层 ', h('b', null, layers || '—')),
      h('p', { class: 'mut' }, '文件已写入本地导出目录，可直接交给下游版图工具。')));
  }).catch(function (e) { toast(errText(e)); });
}

function runLvs() {
  if (!S.layout) { toast('请先选择单元'); return Promise.resolve(); }
  return schNetlist().then(function (net) {
    if (!net) { toast('需要先有原理图'); return; }
    return inv('lvs', { layout: S.layout, schematic: S.sch }).then(function (r) {
      S.cache.lvs = r;
      var list = function (a) { return a && a.length ? a.join(', ') : '—'; };
      var matched = r.matched || [], missing = r.missing_in_schematic || [];
      modal('LVS 结果', h('div', null,
        h('p', null, '匹配端口：', h('b', null, String(matched.length)), ' ', list(matched)),
        h('p', null, '原理图中缺失的版图端口：', h('b', null, String(missing.length)), ' ', list(missing)),
        h('p', null, '版图网络：' + list(r.layout_nets)),
        h('p', null, '原理图网络：' + list(r.schematic_nets)),
        h('p', null, '无网络图形数：', h('b', null, String(r.shapes_without_net))),
        r.pass ? h('p', null, h('b', { style: 'color:#2f7d4f' }, 'LVS 通过'))
          : h('p', null, h('b', { style: 'color:#b8532f' }, 'LVS 未通过：请检查端口/网络命名'))));
      toast(r.pass ? 'LVS 通过' : 'LVS 未通过');
    });
  }).catch(function (e) { toast(errText(e)); });
}

function layBindings() {
  var lb = $('layLayers');
  layLayerTable().then(function (t) {
    t.layers.forEach(function (l) {
      lb.appendChild(h('button', {
        class: l.name === Lay.layer ? 'on' : null, 'data-layer': l.name,
        onclick: function () {
          Lay.layer = l.name;
          $$('#layLayers button').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-layer') === l.name); });
          renderLayout();
        }
      }, h('span', { class: 'sw', style: 'background:' + layColor(l.name) }), l.name));
      $('layPortLayer').appendChild(h('option', { value: l.name }, l.name));
    });
  }).catch(function (e) { toast('层表读取失败: ' + errText(e)); });
  $$('#layTools button').forEach(function (b) {
    b.addEventListener('click', function () {
      Lay.tool = b.getAttribute('data-lt');
      Lay.draft = null;
      $$('#layTools button').forEach(function (x) { x.classList.toggle('on', x === b); });
      renderLayout();
    });
  });
  $('btnLayApply').addEventListener('click', layApply);
  $('layZoomIn').addEventListener('click', function () { var v = Lay.view; edZoomAt(v, 1.25, v.w / 2, v.h / 2); renderLayout(); });
  $('layZoomOut').addEventListener('click', function () { var v = Lay.view; edZoomAt(v, 0.8, v.w / 2, v.h / 2); renderLayout(); });
  $('layFit').addEventListener('click', layFit);
  $('layGridBtn').addEventListener('click', function () { edSetFlag('grid', !gridOn()); });
  $('laySnapBtn').addEventListener('click', function () { edSetFlag('snap', !snapOn()); });
  $('layStep').value = String(Lay.step);
  $('layStep').addEventListener('change', function () {
    var st = Number($('layStep').value);
    if (st > 0) Lay.step = st;
    renderLayout();
  });
  ['layX', 'layY', 'layW', 'layH', 'layPts', 'layNet', 'layWidth'].forEach(function (id) {
    $(id).addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); layApply(); } });
  });
  $('layPort').addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); layAddPort(); } });
  renderEdFlags();
  $('btnLayPort').addEventListener('click', layAddPort);
  $('btnLayDel').addEventListener('click', layDelete);
  $('btnLaySave').addEventListener('click', function () { saveLayoutView(false); });
  $('btnDrc').addEventListener('click', runDrc);
  $('btnExtract').addEventListener('click', runExtract);
  $('btnSpef').addEventListener('click', runSpef);
  $('btnGds').addEventListener('click', runGds);
  $('btnLvs').addEventListener('click', runLvs);
  App.onSelect.push(loadLayoutView);
  App.onTab.layout = renderLayout;
  layInitCanvas();
  renderLayout();
}
