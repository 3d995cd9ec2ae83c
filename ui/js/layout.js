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

var Lay = { tool: 'rect', layer: 'M1', sel: null, draft: null, drag: null };

function layEmpty(name) { return { cell: name || 'cell', shapes: [], ports: [] }; }

function layColor(layer) {
  return Object.prototype.hasOwnProperty.call(LAYER_COLORS, layer) ? LAYER_COLORS[layer] : '#999999';
}

function layEsc(t) { return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;'); }

function layCur() {
  if (!S.layout || !Lay.sel) return null;
  return S.layout.shapes.filter(function (s) { return s.id === Lay.sel; })[0] || null;
}

function layPointer(cv, e) {
  var r = cv.getBoundingClientRect();
  return { x: Math.round((e.clientX - r.left) * cv.width / r.width), y: Math.round((e.clientY - r.top) * cv.height / r.height) };
}

function layHit(p) {
  var shapes = S.layout ? S.layout.shapes : [];
  for (var i = shapes.length - 1; i >= 0; i--) {
    var s = shapes[i];
    if (s.kind === 'rect') {
      if (p.x >= s.x && p.x <= s.x + s.w && p.y >= s.y && p.y <= s.y + s.h) return s;
    } else if ((s.points || []).some(function (q) { return Math.hypot(q.x - p.x, q.y - p.y) < 14; })) {
      return s;
    }
  }
  return null;
}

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
  if (!s) { $('laySel').textContent = '未选中'; return; }
  var size = s.kind === 'rect' ? Math.round(s.w) + '×' + Math.round(s.h) + ' µm' : (s.points || []).length + ' 点';
  $('laySel').textContent = s.layer + ' · ' + s.kind + ' · ' + size + ' · net=' + (s.net || '—');
  $('layNet').value = s.net || '';
  if (s.width) $('layWidth').value = s.width;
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

function renderLayout() {
  renderDirty();
  var cv = $('layCanvas');
  var ctx = cv.getContext('2d');
  ctx.clearRect(0, 0, cv.width, cv.height);
  schGrid(ctx);
  var L = S.layout;
  if (!L) {
    ctx.globalAlpha = 1;
    ctx.font = '15px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('请先在左侧库浏览器选择一个单元', 40, 60);
    return;
  }
  ctx.textAlign = 'left';
  L.shapes.forEach(function (s) {
    var col = layColor(s.layer), sel = s.id === Lay.sel;
    ctx.globalAlpha = s.kind === 'path' ? 0.95 : 0.55;
    ctx.fillStyle = col;
    ctx.strokeStyle = sel ? '#D97757' : col;
    ctx.lineWidth = sel ? 2 : 1;
    var pts = s.points || [];
    if (s.kind === 'rect') {
      ctx.fillRect(s.x, s.y, s.w, s.h);
      ctx.strokeRect(s.x, s.y, s.w, s.h);
    } else if (pts.length) {
      ctx.beginPath();
      pts.forEach(function (q, i) { if (i) ctx.lineTo(q.x, q.y); else ctx.moveTo(q.x, q.y); });
      if (s.kind === 'poly') { ctx.closePath(); ctx.fill(); }
      ctx.stroke();
      if (s.kind === 'path') {
        ctx.globalAlpha = 0.35;
        ctx.strokeStyle = col;
        ctx.lineWidth = Math.max(2, s.width || 6);
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
    var ax = s.kind === 'rect' ? s.x : (pts[0] ? pts[0].x : 0);
    var ay = s.kind === 'rect' ? s.y : (pts[0] ? pts[0].y : 0);
    if (s.net) {
      ctx.font = '10px Manrope, sans-serif';
      ctx.fillStyle = '#3a332d';
      ctx.fillText(s.net, ax + 3, s.kind === 'rect' ? ay + 13 : ay - 4);
    }
    ctx.font = '9px Manrope, sans-serif';
    ctx.fillStyle = 'rgba(60,50,44,.65)';
    ctx.fillText(s.layer, ax + 3, s.kind === 'rect' ? s.y + s.h - 4 : ay + 10);
  });
  (L.ports || []).forEach(function (p) {
    ctx.fillStyle = '#D97757';
    ctx.beginPath(); ctx.arc(p.x, p.y, 6, 0, 2 * Math.PI); ctx.fill();
    ctx.font = '600 11px Manrope, sans-serif';
    ctx.fillStyle = '#705043';
    ctx.fillText(p.name, p.x + 9, p.y + 4);
  });
  var d = Lay.draft;
  if (d) {
    ctx.setLineDash([5, 4]);
    ctx.strokeStyle = '#D97757';
    ctx.lineWidth = 1;
    if (d.kind === 'rect') ctx.strokeRect(d.x, d.y, d.w, d.h);
    else {
      var all = d.points.concat(d.end ? [d.end] : []);
      ctx.beginPath();
      all.forEach(function (q, i) { if (i) ctx.lineTo(q.x, q.y); else ctx.moveTo(q.x, q.y); });
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = '#D97757';
      d.points.forEach(function (q) { ctx.beginPath(); ctx.arc(q.x, q.y, 3, 0, 2 * Math.PI); ctx.fill(); });
    }
    ctx.setLineDash([]);
  }
  $('layInfo').textContent = L.shapes.length + ' 个图形 · ' + (L.ports || []).length + ' 个端口 · 层 ' + Lay.layer +
    ' · 工具 ' + Lay.tool;
}

function layInitCanvas() {
  var cv = $('layCanvas');
  cv.addEventListener('mousedown', function (e) {
    if (!S.layout) { toast('请先在左侧选择单元'); return; }
    var p = layPointer(cv, e);
    if (Lay.tool === 'select') {
      var s = layHit(p);
      Lay.sel = s ? s.id : null;
      if (s) {
        Lay.drag = { id: s.id, dx: p.x - s.x, dy: p.y - s.y, orig: JSON.parse(JSON.stringify(s)) };
        laySelInfo();
      } else laySelInfo();
    } else if (Lay.tool === 'rect') {
      Lay.draft = { kind: 'rect', x: p.x, y: p.y, w: 0, h: 0 };
    } else {
      if (!Lay.draft) Lay.draft = { kind: Lay.tool, points: [p], end: null };
      else Lay.draft.points.push(p);
    }
    renderLayout();
  });
  cv.addEventListener('mousemove', function (e) {
    var p = layPointer(cv, e);
    var d = Lay.draft;
    if (d && d.kind === 'rect') { d.w = p.x - d.x; d.h = p.y - d.y; renderLayout(); return; }
    if (d) { d.end = p; renderLayout(); return; }
    if (Lay.drag && S.layout) {
      var s = S.layout.shapes.filter(function (x) { return x.id === Lay.drag.id; })[0];
      if (!s) return;
      var o = Lay.drag.orig;
      var mx = p.x - Lay.drag.dx - o.x, my = p.y - Lay.drag.dy - o.y;
      if (s.kind === 'rect') { s.x = o.x + mx; s.y = o.y + my; }
      else s.points = (o.points || []).map(function (q) { return { x: q.x + mx, y: q.y + my }; });
      renderLayout();
    }
  });
  window.addEventListener('mouseup', function () {
    var d = Lay.draft;
    if (d && d.kind === 'rect') {
      Lay.draft = null;
      if (Math.abs(d.w) > 1 && Math.abs(d.h) > 1 && S.layout) {
        layAdd({ kind: 'rect', x: Math.min(d.x, d.x + d.w), y: Math.min(d.y, d.y + d.h), w: Math.abs(d.w), h: Math.abs(d.h) });
      }
      renderLayout();
    }
    Lay.drag = null;
  });
  cv.addEventListener('dblclick', function () {
    var d = Lay.draft;
    if (!d || d.kind === 'rect') return;
    // A bad width keeps the points drawn so far: the user mends the field and finishes again.
    var w = d.points.length >= 2 && S.layout ? layWidthField() : 0;
    if (w === null) return;
    Lay.draft = null;
    if (w) layAdd({ kind: d.kind, points: d.points, width: w });
    renderLayout();
  });
  document.addEventListener('keydown', function (e) {
    var page = $('page-layout');
    if (!page || !page.classList.contains('on')) return;
    var t = e.target && e.target.tagName;
    if (t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT') return;
    if (e.key === 'Escape') { Lay.draft = null; renderLayout(); }
    else if ((e.key === 'Delete' || e.key === 'Backspace') && Lay.sel) { e.preventDefault(); layDelete(); }
  });
}

function layApply() {
  var s = layCur();
  if (!s) { toast('先选中图形'); return; }
  s.net = $('layNet').value.trim();
  if (s.kind === 'path') {
    var w = layWidthField();
    if (w === null) return;
    s.width = w;
  }
  laySelInfo();
  renderLayout();
  toast('已更新');
}

function layAddPort() {
  if (!S.layout) return;
  var name = $('layPort').value.trim();
  if (!name) { toast('请输入端口名'); return; }
  var s = layCur(), x = 60, y = 60;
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
  if (!S.sel.lib) { S.layout = null; laySelInfo(); renderLayout(); return Promise.resolve(); }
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
        return [v.rule, v.layer, fmt(v.value, 3), fmt(v.required, 3), Math.round(v.x) + ',' + Math.round(v.y), v.message];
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
    modal('SPEF（寄生参数）', '<pre class="code">' + layEsc(r.text) + '</pre>');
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
