/* Page state, element helpers, the command wrapper, dialogs, formatters, navigation, the
   library browser and the home page. Shared by every page script. */
'use strict';

var S = {
  session: null,
  ws: { libraries: [] },
  sel: { lib: null, cell: null },
  app: null,
  settings: null,
  cache: {
    sim: null, ade: null, ind: null, mw: null, filter: null, drc: null, ext: null, lvs: null,
    schNetlist: '', adeNetlist: ''
  },
  sch: null,
  layout: null
};

var App = { onSelect: [], onTab: {}, hooks: {} };

// True once S.ws holds a workspace fetched from the core (it is empty until then).
var wsLoaded = false;

// The page clock, in Unix seconds; tests may replace it.
var nowSecs = function () { return Math.floor(Date.now() / 1000); };

function $(id) { return document.getElementById(id); }

function $$(selector, root) { return Array.prototype.slice.call((root || document).querySelectorAll(selector)); }

// h(tag, attrs, ...children). `html` is only ever given markup the pages build themselves;
// text from outside goes in through `text` or as children, which become text nodes.
function h(tag, attrs) {
  var el = document.createElement(tag);
  if (attrs) {
    Object.keys(attrs).forEach(function (k) {
      var v = attrs[k];
      if (k === 'class') el.className = v;
      else if (k === 'html') el.innerHTML = v;
      else if (k === 'text') el.textContent = v;
      // An "on…" key is only ever a listener: a text there would become script as an attribute.
      else if (k.slice(0, 2) === 'on') { if (typeof v === 'function') el.addEventListener(k.slice(2), v); }
      else if (v !== null && v !== undefined) el.setAttribute(k, v);
    });
  }
  var kids = [];
  for (var i = 2; i < arguments.length; i++) {
    var c = arguments[i];
    if (Array.isArray(c)) kids.push.apply(kids, c); else kids.push(c);
  }
  kids.forEach(function (c) {
    if (c === null || c === undefined) return;
    if (c instanceof Node) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  });
  return el;
}

var NOT_IN_APP = '未运行在桌面容器中（请使用 Veltrane 应用）';
var MSG_EXPIRED = '登录已超过有效期，请重新连接服务器登录';
var MSG_INVALID = '登录状态已失效，请重新登录';

function errText(e) {
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// The kind of a command's error ('' for a plain one).
function errKind(e) {
  return e && typeof e === 'object' && typeof e.kind === 'string' ? e.kind : '';
}

function inv(cmd, args) {
  var ipc = window.__VELTRANE_IPC__;
  if (!ipc || typeof ipc.invoke !== 'function') return Promise.reject(new Error(NOT_IN_APP));
  return Promise.resolve(ipc.invoke(cmd, args || {})).catch(function (e) {
    // What happened is the error's kind; its words are only shown.
    var kind = errKind(e);
    if (kind === 'session_expired') forceRelogin(MSG_EXPIRED);
    else if (kind === 'session_invalid') forceRelogin(MSG_INVALID);
    throw e;
  });
}

function clearPasswords() {
  ['authPass', 'npw', 'npw2'].forEach(function (id) { var el = $(id); if (el) el.value = ''; });
}

function forceRelogin(msg) {
  if (!S.session) return;
  S.session = null;
  inv('logout').catch(function () {});
  clearPasswords();
  $('shell').classList.remove('on');
  $('auth').classList.add('on');
  Pages.call('setAuthMode', 'login');
  Pages.call('authMsg', msg, false);
  toast(msg);
}

var toastTimer = null;
function toast(msg, ms) {
  var el = $('toast');
  el.textContent = String(msg);
  el.classList.add('on');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { el.classList.remove('on'); toastTimer = null; }, ms || 2600);
}

var modalClosed = null;

// Shows the dialog; `onClose` runs once when it closes by any way (a button, 关闭, the backdrop).
// A `sticky` dialog is not closed by a click on the backdrop (the second click of a double click).
function modal(title, body, onClose, sticky) {
  var prev = modalClosed;
  modalClosed = null;
  if (prev) prev();
  $('modalTitle').textContent = title;
  var b = $('modalBody');
  if (typeof body === 'string') b.innerHTML = body;
  else { b.innerHTML = ''; if (body) b.appendChild(body); }
  $('modal').classList.add('on');
  if (sticky) $('modal').setAttribute('data-sticky', '1'); else $('modal').removeAttribute('data-sticky');
  modalClosed = onClose || null;
}

function closeModal() {
  $('modal').classList.remove('on');
  var f = modalClosed;
  modalClosed = null;
  if (f) f();
}

// Escape in any dialog does what its 取消 does, or closes it when it has none.
document.addEventListener('keydown', function (e) {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  var m = $('modal');
  if (!m || !m.classList.contains('on')) return;
  e.preventDefault();
  var cancel = $('modalBody').querySelector('#askCancel');
  if (cancel) cancel.click(); else closeModal();
});

function askConfirm(title, msg) {
  return new Promise(function (resolve) {
    var cancel = h('button', { class: 'pill', id: 'askCancel', style: 'margin-left:8px',
      onclick: function () { closeModal(); resolve(false); } }, '取消');
    var body = h('div', null,
      h('p', { style: 'margin:0 0 12px 0' }, msg),
      h('div', null,
        h('button', { class: 'btn', id: 'askOk', onclick: function () { closeModal(); resolve(true); } }, '确认'),
        cancel));
    modal(title, body);
    cancel.focus();
  });
}

/* ---- unsaved edits of the open schematic and layout ---- */

// Each editor's drawing as last loaded or saved; the editor is unsaved while its drawing differs.
// The simulation page's netlist counts alike: its text as last loaded or saved.
var Clean = { sch: 'null', layout: 'null', sim: null };
var EDITORS = [['sch', '原理图', 'schDirty'], ['layout', '版图', 'layDirty'], ['sim', '仿真网表', 'simDirty']];

function simNetlistText() { var el = $('simNetlist'); return el ? el.value : null; }

function markClean(kind) {
  Clean[kind] = kind === 'sim' ? simNetlistText() : JSON.stringify(S[kind] || null);
  renderDirty();
}

function isDirty(kind) {
  if (kind === 'sim') return Clean.sim !== null && simNetlistText() !== Clean.sim;
  return !!S[kind] && JSON.stringify(S[kind]) !== Clean[kind];
}

function unsavedEditors(only) {
  return EDITORS.filter(function (e) { return (!only || only.indexOf(e[0]) >= 0) && isDirty(e[0]); });
}

function renderDirty() {
  EDITORS.forEach(function (e) {
    var el = $(e[2]);
    if (el) el.hidden = !isDirty(e[0]);
  });
}

var askingUnsaved = null;

// Before an action that would drop the open drawings: answers true to go on (nothing unsaved,
// saved, or discarded) and false to stay, asking in the page's dialog when there are edits.
function confirmUnsaved(what, only) {
  var open = unsavedEditors(only);
  if (!open.length) return Promise.resolve(true);
  if (askingUnsaved) return askingUnsaved;
  askingUnsaved = new Promise(function (resolve) {
    var done = false;
    var finish = function (v) {
      if (done) return;
      done = true;
      closeModal();
      askingUnsaved = null;
      resolve(v);
    };
    var save = function () {
      var steps = open.map(function (e) {
        return e[0] === 'sch' ? saveSchView(true) : e[0] === 'layout' ? saveLayoutView(true) : simSaveNetlist(true);
      });
      Promise.all(steps).then(function (oks) { finish(oks.every(Boolean)); });
    };
    var names = open.map(function (e) { return e[1]; }).join('和');
    var body = h('div', null,
      h('p', { style: 'margin:0 0 12px 0' }, '当前' + names + '有未保存的修改。' + what + '之前要保存吗？'),
      h('div', { class: 'row wrap' },
        h('button', { class: 'btn', id: 'askSave', onclick: save }, '保存'),
        h('button', { class: 'pill', id: 'askDiscard', onclick: function () { finish(true); } }, '不保存'),
        h('button', { class: 'pill', id: 'askCancel', onclick: function () { finish(false); } }, '取消')));
    modal('未保存的修改', body, function () { finish(false); }, true);
    $('askCancel').focus();
  });
  return askingUnsaved;
}

// Before the simulation page's netlist is replaced by another text.
function confirmSimNetlist(what) { return confirmUnsaved(what, ['sim']); }

// The desktop window asks this before it closes.
function veltraneCloseRequest() { return confirmUnsaved('关闭窗口'); }

// Picking a cell or library in the browser: the open drawings are asked for first. A library
// alone (`cell` null) is picked for ＋单元; the editors then show no cell.
function pickCell(lib, cell) {
  return confirmUnsaved(cell ? '切换单元' : '切换库').then(function (go) {
    if (go) selectCell(lib, cell || null);
    return go;
  });
}

function askText(title, label, placeholder, value) {
  return new Promise(function (resolve) {
    var input = h('input', { id: 'askInput', type: 'text', placeholder: placeholder || '' });
    input.value = value || '';
    var ok = function () { closeModal(); var t = input.value.trim(); resolve(t ? t : null); };
    var cancel = function () { closeModal(); resolve(null); };
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') ok(); else if (e.key === 'Escape') cancel();
    });
    var body = h('div', null,
      h('label', null, label || ''),
      input,
      h('div', { style: 'margin-top:12px' },
        h('button', { class: 'btn', id: 'askOk', onclick: ok }, '确定'),
        h('button', { class: 'pill', id: 'askCancel', style: 'margin-left:8px', onclick: cancel }, '取消')));
    modal(title, body);
    setTimeout(function () { input.focus(); }, 30);
  });
}

/* ---- number fields ---- */

// The range a number field must hold, and what the message says when it does not.
var FIELD_RULES = {
  num: { ok: function () { return true; }, text: '必须是数字' },
  pos: { ok: function (v) { return v > 0; }, text: '必须是正数' },
  nonneg: { ok: function (v) { return v >= 0; }, text: '必须是非负数' },
  er: { ok: function (v) { return v >= 1; }, text: '必须是不小于 1 的数' },
  int1: { ok: function (v) { return Number.isInteger(v) && v >= 1; }, text: '必须是正整数' },
  int0: { ok: function (v) { return Number.isInteger(v) && v >= 0; }, text: '必须是非负整数' },
  steps: { ok: function (v) { return Number.isInteger(v) && v >= 1 && v <= 30; }, text: '必须是 1 到 30 之间的整数' },
  celsius: { ok: function (v) { return v > -273.15; }, text: '必须高于绝对零度（-273.15 °C）' }
};

// The number reader of every field: a decimal with an optional netlist suffix in any case
// (f p n u µ m k meg g t; m is milli, meg mega, as in a netlist), letters after the suffix
// ignored as in a netlist ("10kohm"). An empty field or anything else is no number.
var NUM_SUFFIX = { f: 1e-15, p: 1e-12, n: 1e-9, u: 1e-6, 'µ': 1e-6, 'μ': 1e-6, m: 1e-3, k: 1e3, g: 1e9, t: 1e12 };

function readNumber(text) {
  var t = String(text === null || text === undefined ? '' : text).trim().toLowerCase();
  var m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-zµμ]*)$/.exec(t);
  if (!m) return NaN;
  var v = parseFloat(m[1]), s = m[2];
  if (!s) return v;
  if (s.slice(0, 3) === 'meg') return v * 1e6;
  var k = NUM_SUFFIX[s.charAt(0)];
  return k === undefined ? NaN : v * k;
}

function parseNum(text) { return readNumber(text); }

function fieldLabel(el) {
  var lab = el.id ? document.querySelector('label[for="' + el.id + '"]') : null;
  return ((lab && lab.textContent) || el.getAttribute('aria-label') || el.id).trim();
}

function markField(el, bad) {
  if (bad) { el.setAttribute('aria-invalid', 'true'); el.classList.add('bad'); }
  else { el.removeAttribute('aria-invalid'); el.classList.remove('bad'); }
}

// Reads number fields before a call. `fields` holds [element or id, rule name, key, parse]. When
// every field holds a number in its range, answers {key: value}; otherwise marks each bad field,
// focuses the first, names them in `msg` and answers null. Nothing typed is changed.
function readFields(fields, msg) {
  var out = {}, bad = [];
  fields.forEach(function (f) {
    var el = typeof f[0] === 'string' ? $(f[0]) : f[0];
    var rule = FIELD_RULES[f[1]];
    var v = (f[3] || parseNum)(el.value);
    var ok = typeof v === 'number' && isFinite(v) && rule.ok(v);
    markField(el, !ok);
    if (ok) out[f[2] || el.id] = v; else bad.push(fieldLabel(el) + ' ' + rule.text);
    if (!ok && bad.length === 1) el.focus();
  });
  var box = typeof msg === 'string' ? $(msg) : msg;
  if (bad.length) {
    if (box) { box.textContent = bad.join('；'); box.classList.add('err'); }
    return null;
  }
  if (box && box.classList.contains('err')) { box.textContent = ''; box.classList.remove('err'); }
  return out;
}

// The core's answer to an argument it could not decode ("invalid args `z0` for command …:
// invalid type: null, expected f64") with the field's label in front of the reason.
function argError(e, labels) {
  var t = errText(e);
  var m = /^invalid args `([^`]+)` for command `[^`]*`: ([\s\S]*)$/.exec(t);
  if (!m) return t;
  var key = m[1], id = labels && labels[key];
  var el = id ? $(id) : null;
  return (el ? fieldLabel(el) : key) + ': ' + m[2];
}

// toFixed rounds the exact binary value to the nearest decimal; an exact half goes away from zero.
function toFixedAway(x, d) { return x.toFixed(d); }

function fmt(v, d) {
  if (d === undefined || d === null) d = 3;
  if (v === null || v === undefined || (typeof v === 'number' && isNaN(v))) return '—';
  if (typeof v !== 'number') return String(v);
  var a = Math.abs(v);
  if (a !== 0 && (a >= 1e6 || a < 1e-3)) {
    var e = Math.floor(Math.log10(a));
    var m = v / Math.pow(10, e);
    return toFixedAway(m, d) + 'e' + (e >= 0 ? '+' : '') + e;
  }
  var t = toFixedAway(v, d);
  if (t.indexOf('.') >= 0) t = t.replace(/0+$/, '').replace(/\.$/, '');
  if (t === '-0') t = '0';
  return t;
}

var SI_SCALES = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, 'µ'],
  [1e-9, 'n'], [1e-12, 'p'], [1e-15, 'f']];

function fmtSi(v, unit) {
  if (v === null || typeof v !== 'number' || isNaN(v)) return '—';
  unit = unit || '';
  if (v === 0) return ('0 ' + unit).trim();
  if (unit === '%') return fmt(v, 2) + ' %';
  var a = Math.abs(v);
  for (var i = 0; i < SI_SCALES.length; i++) {
    var s = SI_SCALES[i][0];
    if (a >= 0.999 * s) return (toFixedAway(v / s, 3) + ' ' + SI_SCALES[i][1] + unit).trim();
  }
  var ex = v.toExponential(2).replace(/e\+?/, function (m) { return m === 'e+' ? 'e+' : 'e'; });
  return ex + ' ' + unit;
}

// The unit a measurement's name carries: "….gain_db", "….f3db_hz", "P(…)" and "…(W)", and the
// node voltages and branch currents "V(…)…", "I(…)…"; a sweep's names lead with their analysis
// ("op.P(VDD)").
function metricUnit(name) {
  var n = String(name).replace(/^(op|dc|ac|tran)\./, '');
  if (/_db$/i.test(n)) return 'dB';
  if (/_hz$/i.test(n)) return 'Hz';
  if (/_pct$/i.test(n)) return '%';
  if (/_s$/i.test(n)) return 's';
  if (/^P\(/.test(n) || /\(W\)$/.test(n)) return 'W';
  if (/^V\(/.test(n)) return 'V';
  if (/^I\(/.test(n)) return 'A';
  return '';
}

// A measurement with its unit: decibels as they are, the others with an SI prefix.
function fmtMetric(name, v) {
  var unit = metricUnit(name);
  if (unit === 'dB') return typeof v === 'number' && isFinite(v) ? fmt(v, 2) + ' dB' : '—';
  return fmtSi(v, unit);
}

function pad2(n) { return (n < 10 ? '0' : '') + n; }

// Date and time as 2026-12-26 14:13:47 (local time).
function dateTimeText(d) {
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
    pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

function ts2str(t) {
  if (!t || isNaN(t)) return '—';
  var d = new Date(Number(t) * 1000);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
    pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

/* ---- navigation, library browser, home page ---- */

var PDK = [
  { kind: 'R', name: 'res_ic', desc: '多晶电阻 rppoly' },
  { kind: 'C', name: 'cap_mim', desc: 'MIM 电容' },
  { kind: 'L', name: 'ind_spiral', desc: '螺旋电感' },
  { kind: 'NMOS', name: 'nch', desc: 'NMOS 1.8V' },
  { kind: 'PMOS', name: 'pch', desc: 'PMOS 1.8V' },
  { kind: 'D', name: 'diode', desc: 'PN 二极管' },
  { kind: 'V', name: 'vsource', desc: '独立电压源' },
  { kind: 'I', name: 'isource', desc: '独立电流源' },
  { kind: 'E', name: 'vcvs', desc: 'E 受控源' },
  { kind: 'GND', name: 'gnd', desc: '地' },
  { kind: 'PORT', name: 'port', desc: '端口/标签' },
  // Shown, not placeable: the simulator has no subcircuits.
  { kind: 'SUBCKT', name: 'X', desc: '子电路实例', off: '暂不支持子电路' }
];

var FLOW = [
  ['库 / 单元 / 视图管理', '新建库与单元；单元视图包括 schematic、layout、netlist 与 ade'],
  ['原理图输入', '从元件库放置器件、连接引脚、编辑属性并生成 SPICE 网表'],
  ['版图设计', '多层绘制矩形、路径与多边形，添加端口，DRC、寄生提取与 GDSII 导出'],
  ['电路仿真', '.op / .dc / .ac / .tran 分析，MOS 与二极管模型，波形与测量'],
  ['ADE 扫描与工艺角', '跨工艺角的参数扫描，结果表格与波形，报告导出'],
  ['RF / EM 提取', '螺旋电感、π 模型、S 参数与 SPEF'],
  ['微波工作台', '微带线与带状线综合、滤波器综合、Smith 圆图'],
  ['交付与对标', 'GDSII、SPEF 与 HSPICE / Spectre / ALPS 网表导出']
];

var QUICK = [['原理图编辑', 'sch'], ['版图编辑', 'layout'], ['运行仿真', 'sim'], ['ADE 扫描', 'ade'],
  ['RF 提取', 'rf'], ['微波工作台', 'mw'], ['工具与设置', 'tools'], ['账号', 'acct']];

function goto(tab) {
  if (tab === 'home') {
    try { renderHome(); } catch (e) { console.error(e); }
  }
  $$('#tabs button').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-tab') === tab); });
  $$('.page').forEach(function (p) { p.classList.toggle('on', p.id === 'page-' + tab); });
  var hook = App.onTab[tab];
  if (typeof hook === 'function') {
    try {
      var r = hook();
      if (r && typeof r.catch === 'function') {
        r.catch(function (e) { console.error(e); toast('页面加载出错: ' + errText(e)); });
      }
    } catch (e) {
      console.error(e);
      toast('页面加载出错: ' + errText(e));
    }
  }
}

function selectCell(lib, cell) {
  S.sel = { lib: lib, cell: cell || null };
  renderTree();
  var label = cell ? lib + ' / ' + cell : lib + ' / 未选择单元';
  ['selTag', 'schTag', 'layTag'].forEach(function (id) { var el = $(id); if (el) el.textContent = label; });
  App.onSelect.forEach(function (fn) {
    try {
      var r = fn(lib, cell);
      if (r && typeof r.catch === 'function') r.catch(function (e) { console.error(e); });
    } catch (e) { console.error(e); }
  });
}

function reloadWorkspace() {
  return inv('get_workspace').then(function (ws) {
    S.ws = ws;
    wsLoaded = true;
    renderTree();
    renderStats();
  });
}

function renderTree() {
  var tree = $('tree');
  tree.innerHTML = '';
  var libs = (S.ws && S.ws.libraries) || [];
  if (!libs.length) {
    tree.appendChild(h('div', { class: 'mut', style: 'padding:8px' }, '暂无库，点右上「＋库」新建'));
    return;
  }
  libs.forEach(function (lib) {
    var cells = lib.cells || [];
    var delLib = h('button', { class: 'mini', id: 'delLib-' + lib.name, title: '删除库',
      onclick: function (e) {
        e.stopPropagation();
        askConfirm('删除库', '确认删除库 ' + lib.name + ' 及其全部单元？').then(function (yes) {
          if (yes) doDeleteLib(lib.name);
        });
      } }, '×');
    var libOn = S.sel.lib === lib.name && !S.sel.cell;
    var group = h('div', { class: 'lib' },
      h('div', { class: libOn ? 'libhead on' : 'libhead', 'data-lib': lib.name,
        onclick: function () { pickCell(lib.name, null); } },
        h('span', { class: 'mut' }, '▸'), h('span', { class: 'name', title: lib.name }, lib.name),
        h('span', { class: 'mut' }, String(cells.length)), delLib));
    cells.forEach(function (cell) {
      var on = S.sel.lib === lib.name && S.sel.cell === cell.name;
      var kinds = Object.keys(cell.views || {}).join(' ');
      var dup = h('button', { class: 'mini', id: 'dupCell-' + lib.name + '-' + cell.name, title: '复制单元',
        onclick: function (e) {
          e.stopPropagation();
          askText('复制单元', '基于 ' + lib.name + '/' + cell.name + ' 新建单元，新单元名（可含视图副本）',
            cell.name + '_copy').then(function (name) {
            if (name) doDuplicateCell(lib.name, cell.name, name.trim());
          });
        } }, '⧉');
      var del = h('button', { class: 'mini', id: 'delCell-' + lib.name + '-' + cell.name, title: '删除单元',
        onclick: function (e) {
          e.stopPropagation();
          askConfirm('删除单元', '确认删除单元 ' + lib.name + '/' + cell.name + '？').then(function (yes) {
            if (yes) doDeleteCell(lib.name, cell.name);
          });
        } }, '×');
      group.appendChild(h('div', {
        class: on ? 'cell on' : 'cell',
        onclick: function () { pickCell(lib.name, cell.name); },
        ondblclick: function () { pickCell(lib.name, cell.name).then(function (go) { if (go) goto('sch'); }); }
      }, h('span', { class: 'name', title: cell.name }, cell.name), kinds ? h('em', null, kinds) : null, dup, del));
    });
    tree.appendChild(group);
  });
}

function renderStats() {
  var libs = (S.ws && S.ws.libraries) || [];
  var cells = 0, views = 0;
  libs.forEach(function (l) {
    (l.cells || []).forEach(function (c) { cells++; views += Object.keys(c.views || {}).length; });
  });
  $('stLib').textContent = libs.length + ' / ' + cells;
  $('stView').textContent = String(views);
}

function browserAction(cmd, args, okMsg, failPrefix, before) {
  return inv(cmd, args).then(function () {
    if (before) before();
    return reloadWorkspace().then(function () { toast(okMsg); });
  }).catch(function (e) { toast(failPrefix + errText(e)); });
}

function doDeleteLib(lib) {
  return browserAction('delete_library', { name: lib }, '库已删除', '删除失败: ');
}

function doDeleteCell(lib, cell) {
  return browserAction('delete_cell', { library: lib, cell: cell }, '单元已删除', '删除失败: ', function () {
    if (S.sel.lib === lib && S.sel.cell === cell) S.sel = { lib: null, cell: null };
  });
}

function doDuplicateCell(lib, cell, name) {
  return browserAction('duplicate_cell', { library: lib, cell: cell, new_name: name },
    '已复制为 ' + lib + '/' + name, '复制失败: ');
}

function renderHome() {
  var fl = $('flowList');
  fl.innerHTML = '';
  FLOW.forEach(function (f, i) {
    fl.appendChild(h('li', null, h('b', null, (i + 1) + '. ' + f[0]), h('div', { class: 'mut' }, f[1])));
  });
  var pdk = $('pdkHome');
  pdk.innerHTML = '';
  PDK.forEach(function (p) {
    pdk.appendChild(h('button', {
      disabled: p.off ? 'disabled' : null,
      title: p.off || null,
      onclick: function () {
        if (p.off) return;
        goto('sch');
        if (typeof App.hooks.pickComp === 'function') App.hooks.pickComp(p.kind);
      }
    }, p.name, h('small', null, p.off ? '暂不支持' : p.desc)));
  });
  var q = $('homeQuick');
  q.innerHTML = '';
  QUICK.forEach(function (e) {
    q.appendChild(h('button', { class: 'pill', onclick: function () { goto(e[1]); } }, e[0]));
  });
}

function loadActivity() {
  return inv('recent_activity').then(function (lines) {
    var list = $('actList');
    list.innerHTML = '';
    if (!lines || !lines.length) { list.textContent = '暂无记录'; return; }
    lines.slice(0, 18).forEach(function (line) {
      var parts = String(line).split('|');
      var t = Number(parts[0]);
      var when = parts[0] === '' || isNaN(t) ? '—' : ts2str(t);
      list.appendChild(h('div', { class: 'blk', style: 'font-size:12px' },
        h('span', { class: 'mut' }, when + ' '), parts.slice(1).join('|')));
    });
    for (var i = 0; i < lines.length; i++) {
      if (String(lines[i]).indexOf('仿真') >= 0) {
        var f = String(lines[i]).split('|');
        $('stSim').textContent = f.length > 1 && f[1] ? f[1] : '—';
        break;
      }
    }
  }).catch(function () {});
}

function exportText(name, text) {
  return inv('export_file', { name: name, content: text }).then(function (r) {
    toast('已导出到 ' + r.path);
    return r.path;
  }).catch(function (e) {
    toast('导出失败: ' + errText(e));
    return null;
  });
}

function secsLeft() {
  if (!S.session || !S.session.expires_at) return null;
  return Math.max(0, S.session.expires_at - nowSecs());
}

function renderSession() {
  var pill = $('sessPill');
  if (!pill) return;
  var left = secsLeft();
  if (left === null) { pill.textContent = '会话 —'; pill.className = 'status'; return; }
  var hrs = Math.floor(left / 3600);
  var mins = Math.floor((left % 3600) / 60);
  pill.textContent = left > 0 ? '会话 ' + hrs + 'h ' + pad2(mins) + 'm' : '会话已过期';
  pill.className = left < 1800 ? 'status warn' : 'status';
  var as = $('acctSession');
  if (as) as.textContent = left > 0 ? hrs + 'h ' + mins + 'm' : '已过期，请重新登录';
  var cfg = $('acctSessionCfg');
  if (cfg) {
    var sh = S.session.settings && S.session.settings.session_hours;
    cfg.textContent = (sh ? sh : 24) + ' 小时';
  }
  if (left === 0) forceRelogin(MSG_EXPIRED);
}

function renderAccount() {
  var s = S.session;
  // The display name given at registration beside the address; the address alone without one.
  var name = s && s.user && typeof s.user.name === 'string' ? s.user.name.trim() : '';
  $('userTag').textContent = s ? (name && name !== s.email ? name + ' · ' + s.email : s.email) : '';
  var srv = $('stSrv');
  if (srv) srv.textContent = s ? '已加密连接' : '—';
  var em = $('acctEmail');
  if (em) em.textContent = s ? s.email : '—';
  var role = $('acctRole');
  if (role) role.textContent = s && s.user ? (s.user.role || 'user') : '—';
  renderSession();
}

function refreshProfile() {
  return inv('refresh_profile').then(function (r) {
    if (r && r.user && S.session) {
      S.session.user = r.user;
      if (r.settings) S.session.settings = r.settings;
      renderAccount();
      toast('账号资料已刷新');
    }
  }).catch(function (e) { toast('刷新失败: ' + errText(e)); });
}

/* ---- shared helpers of the page scripts ---- */

// The one HTML escaper, for text placed in markup the pages build.
function esc(t) {
  return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// The pages find each other here instead of probing for global functions.
var Pages = {
  fns: {},
  register: function (name, fn) { Pages.fns[name] = fn; },
  has: function (name) { return typeof Pages.fns[name] === 'function'; },
  call: function (name) {
    var f = Pages.fns[name];
    return typeof f === 'function' ? f.apply(null, Array.prototype.slice.call(arguments, 1)) : undefined;
  }
};

// A form's message line: an error stays in the error style until the next action writes there.
function formMsg(box, text, isErr) {
  var el = typeof box === 'string' ? $(box) : box;
  if (!el) return;
  el.textContent = text || '';
  el.classList.toggle('err', !!isErr);
}

// The core's argument key names in a refusal turned into the labels of their fields, and those
// fields marked; `keys` maps key -> field id.
function refusalText(e, keys) {
  var t = argError(e, keys);
  // Derived quantities the core names but no field holds.
  Object.keys(DERIVED_WORDS).forEach(function (k) { t = t.split('`' + k + '`').join(DERIVED_WORDS[k]).split(k).join(DERIVED_WORDS[k]); });
  Object.keys(keys || {}).forEach(function (k) {
    var el = typeof keys[k] === 'string' ? $(keys[k]) : keys[k];
    if (!el) return;
    var re = new RegExp('`?\\b' + k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\b`?', 'g');
    if (re.test(t)) {
      markField(el, true);
      t = t.replace(re, fieldLabel(el));
    }
  });
  return t;
}

var DERIVED_WORDS = { din_um: '内径' };

// The guarded action: while `fn`'s promise runs the button is busy and further clicks do
// nothing; a refusal lands in the form's message line (never only in a toast).
function act(btn, fn, opt) {
  opt = opt || {};
  var el = typeof btn === 'string' ? $(btn) : btn;
  var busy = false;
  var run = function (ev) {
    if (busy) return Promise.resolve();
    busy = true;
    if (el) { el.disabled = true; el.setAttribute('aria-busy', 'true'); }
    var done = function () {
      busy = false;
      if (el) { el.disabled = false; el.removeAttribute('aria-busy'); }
    };
    var p;
    try { p = Promise.resolve(fn(ev)); } catch (e) { p = Promise.reject(e); }
    return p.catch(function (e) {
      console.error(e);
      var text = (opt.prefix || '') + refusalText(e, typeof opt.keys === 'function' ? opt.keys() : opt.keys);
      if (opt.msg) formMsg(opt.msg, text, true); else toast(text);
      if (opt.stale) markStale(opt.stale, true);
    }).then(done, done);
  };
  if (el) el.addEventListener('click', run);
  return run;
}

// A result shown beside a form: once any of its inputs changes, the result dims with a note until
// it is computed again (markStale(…, false)).
var STALE_NOTE = '输入已更改，结果未更新';

function markStale(ids, on) {
  (Array.isArray(ids) ? ids : [ids]).forEach(function (id) {
    var el = $(id);
    if (!el) return;
    el.classList.toggle('stale', !!on);
    if (on) el.setAttribute('data-stale', STALE_NOTE); else el.removeAttribute('data-stale');
  });
}

// Watches the inputs of `form` (ids or a container) for changes after a result is in `results`.
function watchStale(inputs, results) {
  var fire = function (ev) {
    var t = ev.target;
    if (t && t.classList && t.classList.contains('bad')) markField(t, false);
    var any = results.some(function (id) { var el = $(id); return el && el.getAttribute('data-has-result') === '1'; });
    if (any) markStale(results, true);
  };
  inputs.forEach(function (id) {
    var el = $(id);
    if (!el) return;
    el.addEventListener('input', fire);
    el.addEventListener('change', fire);
  });
}

// A fresh result: undimmed and remembered as shown.
function freshResult(ids) {
  (Array.isArray(ids) ? ids : [ids]).forEach(function (id) { var el = $(id); if (el) el.setAttribute('data-has-result', '1'); });
  markStale(ids, false);
}

// The JSON reader's texts in the page's language, with their line and column.
var JSON_WORDS = [
  ['EOF while parsing a value', '文件在值处意外结束'], ['EOF while parsing a list', '文件在数组中意外结束'],
  ['EOF while parsing an object', '文件在对象中意外结束'], ['EOF while parsing a string', '文件在字符串中意外结束'],
  ['key must be a string', '键必须是带引号的字符串'], ['expected value', '此处应为一个值'],
  ['expected `:`', '此处应为冒号 :'], ['expected `,` or `]`', '此处应为逗号或 ]'], ['expected `,` or `}`', '此处应为逗号或 }'],
  ['expected ident', '无法识别的词'], ['trailing comma', '多余的逗号'], ['trailing characters', '末尾有多余内容'],
  ['invalid number', '数字格式错误'], ['number out of range', '数字超出范围'], ['invalid escape', '无效的转义'],
  ['recursion limit exceeded', '嵌套层数过多'], ['invalid unicode code point', '无效的 Unicode 字符'],
  ['control character (\\u0000-\\u001F) found while parsing a string', '字符串中有控制字符'],
  ['lone leading surrogate in hex escape', '不成对的 Unicode 代理项'], ['unexpected end of hex escape', '十六进制转义不完整']
];

var JSON_KINDS = [['a sequence', '数组'], ['a map', '对象'], ['a string', '字符串'], ['a boolean', '布尔值'],
  ['floating point', '小数'], ['integer', '整数'], ['string', '字符串'], ['sequence', '数组'], ['map', '对象'],
  ['boolean', '布尔值'], ['unit value', 'null'], ['f64', '数'], ['u64', '非负整数']];

function jsonKindText(t) {
  var s = String(t).trim();
  for (var i = 0; i < JSON_KINDS.length; i++) {
    var k = JSON_KINDS[i][0];
    if (s === k) return JSON_KINDS[i][1];
    if (s.indexOf(k + ' ') === 0) return JSON_KINDS[i][1] + s.slice(k.length);
  }
  return s;
}

function jsonErrorText(t) {
  var s = String(t);
  JSON_WORDS.forEach(function (w) { s = s.split(w[0]).join(w[1]); });
  s = s.replace(/invalid type: (.+?), expected (.+?)(?= at line|$)/g, function (_, got, want) {
    return '类型不符：应为' + jsonKindText(want) + '，收到' + jsonKindText(got);
  });
  s = s.replace(/missing field `([^`]+)`/g, '缺少字段 $1').replace(/unknown field `([^`]+)`/g, '未知字段 $1');
  return s.replace(/ at line (\d+) column (\d+)/g, '（第 $1 行第 $2 列）');
}
