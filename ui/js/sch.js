/* The schematic editor: palette, placing, dragging, wiring, properties, the schematic view of a
   cell, and the netlist of the drawing for the other pages. */
'use strict';

var Sch = { pending: null, selId: null, drag: null, wireFrom: null };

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
  GND: ['GND', '0', {}], PORT: ['P', 'out', {}], E: ['E', '', {}], G: ['G', '', {}]
};

var SCH_W = 1100, SCH_H = 620;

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

function schGrid(ctx) {
  ctx.strokeStyle = '#F1EAE2';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (var x = 0; x <= SCH_W; x += 20) { ctx.moveTo(x + 0.5, 0); ctx.lineTo(x + 0.5, SCH_H); }
  for (var y = 0; y <= SCH_H; y += 20) { ctx.moveTo(0, y + 0.5); ctx.lineTo(SCH_W, y + 0.5); }
  ctx.stroke();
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
  var cv = $('schCanvas');
  var ctx = cv.getContext('2d');
  ctx.clearRect(0, 0, cv.width, cv.height);
  if (!(S.settings && S.settings.grid === false)) schGrid(ctx);
  var sch = S.sch;
  if (!sch) {
    ctx.font = '15px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('请先在左侧库浏览器选择一个单元（或新建库/单元）', 40, 60);
    return;
  }
  var byId = {};
  sch.components.forEach(function (c) { byId[c.id] = c; });
  ctx.lineWidth = 1.8;
  ctx.strokeStyle = Sch.wireFrom ? '#C9A99A' : '#B08A76';
  (sch.wires || []).forEach(function (w) {
    var a = String(w.a).split(':'), b = String(w.b).split(':');
    var ca = byId[a[0]], cb = byId[b[0]];
    if (!ca || !cb) return;
    var pa = schPinPos(ca, a[1]), pb = schPinPos(cb, b[1]);
    var mx = (pa.x + pb.x) / 2;
    ctx.beginPath();
    ctx.moveTo(pa.x, pa.y); ctx.lineTo(mx, pa.y); ctx.lineTo(mx, pb.y); ctx.lineTo(pb.x, pb.y);
    ctx.stroke();
  });
  sch.components.forEach(function (c) {
    var sel = c.id === Sch.selId;
    var b = schBox(c);
    if (typeof ctx.roundRect === 'function') { ctx.beginPath(); ctx.roundRect(b.x, b.y, b.w, b.h, 12); }
    else schRoundRect(ctx, b.x, b.y, b.w, b.h, 12);
    ctx.fillStyle = '#FFFEFC';
    ctx.fill();
    ctx.strokeStyle = sel ? '#D97757' : '#D9C7B9';
    ctx.lineWidth = sel ? 2 : 1.2;
    ctx.stroke();
    ctx.textAlign = 'center';
    ctx.fillStyle = '#1C1C19';
    ctx.font = '600 12px Manrope, sans-serif';
    ctx.fillText(c.name || c.kind, c.x, c.y - 2);
    ctx.fillStyle = '#8a7b70';
    ctx.font = '11px Manrope, sans-serif';
    var p = c.params || {};
    var sub = c.kind === 'NMOS' || c.kind === 'PMOS'
      ? 'W=' + (p.w || '10u') + ' L=' + (p.l || '1u')
      : (c.value || c.kind);
    ctx.fillText(sub, c.x, c.y + 14);
    schPins(c.kind).forEach(function (pin) {
      var pos = schPinPos(c, pin[0]);
      var start = Sch.wireFrom && Sch.wireFrom.id === c.id && Sch.wireFrom.pin === pin[0];
      ctx.beginPath();
      ctx.arc(pos.x, pos.y, start ? 5 : 3.4, 0, 2 * Math.PI);
      ctx.fillStyle = start ? '#D97757' : '#B08A76';
      ctx.fill();
      if (sel) {
        ctx.font = '9px Manrope, sans-serif';
        ctx.fillStyle = '#a89a8e';
        ctx.fillText(pin[0], pos.x, pos.y - 6);
      }
    });
  });
  if (!sch.components.length) {
    ctx.font = '14px Manrope, sans-serif';
    ctx.fillStyle = '#a89a8e';
    ctx.textAlign = 'left';
    ctx.fillText('原理图为空：点上方元件，然后在画布上点击放置；点「插入测试电路」可载入示例。', 30, 40);
  }
}

function renderSchPalette() {
  var box = $('schPalette');
  box.innerHTML = '';
  PDK.forEach(function (e) {
    box.appendChild(h('button', {
      class: Sch.pending === e.kind ? 'on' : null,
      title: e.name + ' — ' + e.desc,
      onclick: function () {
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
  $('schSel').textContent = c.kind + ' · ' + c.name + ' @ (' + Math.round(c.x) + ', ' + Math.round(c.y) + ')' +
    ' rot=' + (c.rot || 0);
  var p = c.params || {};
  f('propName', c.name); f('propValue', c.value);
  f('propW', p.w); f('propL', p.l); f('propM', p.m); f('propAc', p.ac); f('propWave', p.wave);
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
  selSchComp(null);
  renderSch();
  toast('已插入共源放大器测试电路');
}

function schPointer(cv, e) {
  var r = cv.getBoundingClientRect();
  return { x: (e.clientX - r.left) * SCH_W / r.width, y: (e.clientY - r.top) * SCH_H / r.height };
}

function schRandomId() {
  var chars = '0123456789abcdefghijklmnopqrstuvwxyz', s = 'x';
  for (var i = 0; i < 5; i++) s += chars[Math.floor(Math.random() * 36)];
  return s;
}

function schMouseDown(e) {
  var cv = $('schCanvas');
  var p = schPointer(cv, e);
  if (!S.sch) { toast('请先在左侧选择一个单元'); return; }
  var sch = S.sch;
  if (Sch.pending) {
    var kind = Sch.pending;
    var d = SCH_DEFAULTS[kind] || ['X', '', {}];
    var c = { id: schRandomId(), kind: kind, name: d[0] + (sch.components.length + 1), value: d[1],
      x: Math.round(p.x), y: Math.round(p.y), rot: 0, params: JSON.parse(JSON.stringify(d[2])) };
    sch.components.push(c);
    Sch.pending = null;
    Sch.selId = c.id;
    renderSchPalette();
    renderSch();
    selSchComp(c);
    return;
  }
  for (var i = 0; i < sch.components.length; i++) {
    var comp = sch.components[i];
    var pins = schPins(comp.kind);
    for (var j = 0; j < pins.length; j++) {
      var pos = schPinPos(comp, pins[j][0]);
      if (Math.hypot(pos.x - p.x, pos.y - p.y) < 11) {
        var here = { id: comp.id, pin: pins[j][0] };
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
    }
  }
  for (var k = sch.components.length - 1; k >= 0; k--) {
    var cc = sch.components[k];
    var b = schBox(cc);
    if (p.x >= b.x - 6 && p.x <= b.x + b.w + 6 && p.y >= b.y - 6 && p.y <= b.y + b.h + 6) {
      Sch.selId = cc.id;
      Sch.wireFrom = null;
      Sch.drag = { id: cc.id, dx: cc.x - p.x, dy: cc.y - p.y };
      selSchComp(cc);
      renderSch();
      return;
    }
  }
  Sch.selId = null;
  Sch.wireFrom = null;
  selSchComp(null);
  renderSch();
}

function schInitCanvas() {
  var cv = $('schCanvas');
  cv.addEventListener('mousedown', schMouseDown);
  cv.addEventListener('mousemove', function (e) {
    if (!Sch.drag || !S.sch) return;
    var p = schPointer(cv, e);
    var c = S.sch.components.filter(function (x) { return x.id === Sch.drag.id; })[0];
    if (!c) return;
    c.x = Math.round(p.x + Sch.drag.dx);
    c.y = Math.round(p.y + Sch.drag.dy);
    renderSch();
  });
  window.addEventListener('mouseup', function () { Sch.drag = null; });
  cv.addEventListener('dblclick', function (e) {
    if (!S.sch) return;
    var p = schPointer(cv, e);
    var c = S.sch.components.filter(function (x) { return Math.hypot(x.x - p.x, x.y - p.y) < 46; })[0];
    if (!c) return;
    Sch.selId = c.id;
    selSchComp(c);
    renderSch();
    $('propValue').focus();
  });
  document.addEventListener('keydown', function (e) {
    if (!S.sch) return;
    // The editor's keys act only while its page is shown.
    var page = $('page-sch');
    if (!page || !page.classList.contains('on')) return;
    var t = e.target && e.target.tagName;
    if (t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT') return;
    if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); schDelete(); }
    else if (e.key === 'Escape') { Sch.pending = null; Sch.wireFrom = null; renderSchPalette(); renderSch(); }
    else if (e.key === 'r' || e.key === 'R') schRotate();
  });
}

function loadSchView() {
  if (!S.sel.lib || !S.sel.cell) { S.sch = null; renderSch(); return Promise.resolve(); }
  var cell = S.sel.cell;
  return inv('load_view', { library: S.sel.lib, cell: cell, kind: 'schematic' }).then(function (v) {
    if (v && typeof v === 'object' && v.components) {
      if (!v.analyses) v.analyses = ['.op'];
      S.sch = v;
    } else {
      S.sch = schEmpty(cell);
    }
    Sch.selId = null;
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

function schEscape(t) { return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;'); }

function schBindings() {
  renderSchPalette();
  $('btnRot').addEventListener('click', schRotate);
  $('btnDel').addEventListener('click', schDelete);
  $('btnApply').addEventListener('click', schApplyProps);
  $('btnSaveSch').addEventListener('click', function () { saveSchView(false); });
  $('btnNetlist').addEventListener('click', function () {
    schNetlist().then(function (t) {
      if (t) modal('SPICE 网表', '<pre class="code">' + schEscape(t) + '</pre>');
    });
  });
  $('btnSchToSim').addEventListener('click', function () {
    schNetlist().then(function (t) {
      if (!t) return;
      $('simNetlist').value = t;
      goto('sim');
      toast('网表已送入仿真页');
    });
  });
  $('btnSchTest').addEventListener('click', schInsertTest);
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
