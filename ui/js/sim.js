/* The simulation page: netlist text, run_sim, analysis and signal choice, plot, measurements
   and the text report. */
'use strict';

var DEMO_NETLIST = [
  '* Veltrane 演示网表：单级共源放大器 + RC 低通',
  'VDD vdd 0 dc 1.8',
  'VIN in 0 dc 0.9 ac 1',
  'RD vdd out 4k',
  'M1 out in 0 0 nmos W=10u L=1u',
  'CL out 0 500f',
  '.model nmos nmos level=1 vto=0.5 kp=200u lambda=0.05',
  '.op',
  '.ac dec 20 10 1g',
  '.dc VIN 0 1.8 0.1',
  '.end'
].join('\n');

var Sim = { result: null, kind: null, trace: null, mode: 'mag', picked: null, filter: '' };

// Above this many traces a searchable list replaces the row of buttons, with the first few picked.
var SIG_BUTTONS_MAX = 12;
var SIG_PICK_FIRST = 6;
// Most list rows drawn at once; a search narrows the rest.
var SIG_LIST_MAX = 200;
// A dB chart reaches this far below its highest trace.
var DB_DEPTH = 200;

// The schematic page's netlist, for the pages that take it.
Pages.register('schNetlist', function () { return schNetlist(); });
Pages.register('simResults', function () { return Sim.result; });

function simBindings() {
  $('simNetlist').value = DEMO_NETLIST;
  markClean('sim');
  $('simNetlist').addEventListener('input', renderDirty);
  act('btnRunSim', runSim, { msg: 'simMsg', prefix: '仿真失败: ', stale: 'simResult' });
  $('btnSimFromSch').addEventListener('click', function () {
    Promise.resolve(Pages.call('schNetlist') || '').then(function (text) {
      if (!text) return;
      return confirmSimNetlist('取原理图网表').then(function (go) {
        if (!go) return;
        $('simNetlist').value = text;
        $('simNetlist').dispatchEvent(new Event('input'));
        toast('已从当前原理图取网表');
      });
    });
  });
  act('btnSimSave', simSaveNetlist, { msg: 'simMsg', prefix: '保存失败: ' });
  act('btnSimLog', simExportReport, { msg: 'simMsg', prefix: '导出失败: ' });
  $('btnSimLog').disabled = true;
  watchStale(['simNetlist'], ['simResult']);
  App.onTab.sim = renderSimAll;
  App.onSelect.push(function (lib, cell) {
    if (!S.sel.lib || !S.sel.cell) return;
    return inv('load_view', { library: lib, cell: cell, kind: 'netlist' }).then(function (v) {
      if (v && typeof v === 'object' && typeof v.netlist === 'string' && v.netlist) {
        $('simNetlist').value = v.netlist;
        markClean('sim');
      }
    }).catch(function () {});
  });
}

function renderSimAll() {
  renderSimAnalyses();
  renderSimMetrics();
  renderSimPlot();
}

function runSim() {
  var text = $('simNetlist').value;
  if (!text.trim()) { formMsg('simMsg', '请先输入网表', true); markStale('simResult', !!Sim.result); return Promise.resolve(); }
  formMsg('simMsg', '仿真运行中…');
  return inv('run_sim', { netlist: text }).then(function (out) {
    S.cache.sim = out;
    Sim.result = out.results;
    Sim.picked = null;
    Sim.filter = '';
    var msg = '完成：' + out.results.length + ' 个分析';
    if (out.log && out.log.length) msg += ' · ' + out.log.slice(-2).join(' / ');
    formMsg('simMsg', msg);
    freshResult('simResult');
    $('btnSimLog').disabled = !out.results.length;
    renderSimAll();
    loadActivity();
    toast('仿真完成');
    $('stSim').textContent = out.results.length + ' 分析';
  }).catch(function (e) {
    // The earlier result stays, dimmed: it does not belong to this netlist.
    formMsg('simMsg', '仿真失败: ' + errText(e), true);
    markStale('simResult', !!Sim.result);
  });
}

// A trace that is zero at every point (a node with no AC drive).
function zeroTrace(t) {
  var re = t.re || [], im = t.im || [];
  for (var i = 0; i < re.length; i++) if (re[i] !== 0 || (im[i] || 0) !== 0) return false;
  return re.length > 0;
}

// The traces a result offers for the chart: all of them, less the all-zero ones of an AC result.
function simOffered(res) {
  var all = res.traces || [];
  return res.kind === 'ac' ? all.filter(function (t) { return !zeroTrace(t); }) : all;
}

// The picked traces of a long list: the first few until the designer picks others.
function simPicked(res) {
  if (!Sim.picked) {
    Sim.picked = {};
    simOffered(res).slice(0, SIG_PICK_FIRST).forEach(function (t) { Sim.picked[t.name] = true; });
  }
  return Sim.picked;
}

function curSimResult() {
  var r = Sim.result;
  if (!r || !r.length) return null;
  var k = Sim.kind === null ? 0 : Sim.kind;
  var res = r[Math.min(k, r.length - 1)];
  // An ac result is shown in dB or phase, any other in plain values: the mode follows the
  // result picked, so the marked button is what the chart shows.
  if (res.kind === 'ac' && Sim.mode === 'mag') Sim.mode = 'db';
  else if (res.kind !== 'ac' && Sim.mode !== 'mag') Sim.mode = 'mag';
  return res;
}

function renderSimAnalyses() {
  var box = $('simAnalyses');
  box.innerHTML = '';
  var r = Sim.result;
  if (!r || !r.length) { box.appendChild(h('span', { class: 'mut' }, '尚无结果')); renderSimSignals(); return; }
  var sel = Sim.kind === null ? 0 : Sim.kind;
  r.forEach(function (res, i) {
    box.appendChild(h('button', {
      class: i === sel ? 'on' : null,
      onclick: function () {
        Sim.kind = i;
        Sim.trace = null;
        Sim.picked = null;
        Sim.filter = '';
        renderSimAnalyses();
        renderSimPlot();
      }
    }, res.kind));
  });
  if (Sim.kind === null) Sim.kind = 0;
  renderSimSignals();
}

function renderSimSignals() {
  var box = $('simSignals');
  box.innerHTML = '';
  var res = curSimResult();
  if (!res || res.kind === 'op') return;
  var ac = res.kind === 'ac';
  var pick = function (trace, mode) {
    return function () { Sim.trace = trace; Sim.mode = mode; renderSimSignals(); renderSimPlot(); };
  };
  box.appendChild(h('button', { class: Sim.trace === null && Sim.mode !== 'phase' ? 'on' : null,
    onclick: pick(null, ac ? 'db' : 'mag') }, ac ? 'dB' : '全部'));
  if (ac) {
    box.appendChild(h('button', { class: Sim.mode === 'phase' ? 'on' : null, onclick: pick(null, 'phase') }, '相位'));
  }
  var traces = res.traces || [];
  if (traces.length > SIG_BUTTONS_MAX) {
    renderSimPicker(box, res);
  } else {
    traces.forEach(function (t) {
      box.appendChild(h('button', { class: Sim.trace === t.name && Sim.mode !== 'phase' ? 'on' : null,
        onclick: pick(t.name, ac ? 'db' : 'mag') }, t.name));
    });
  }
  if (res.sweep && res.sweep.length) {
    box.appendChild(h('span', { class: 'mut' }, (res.sweep_name || 'sweep') + ' · ' + res.sweep.length + ' 点'));
  }
}

// The long signal list: a search field, the matching names with a tick each, the count picked.
function renderSimPicker(box, res) {
  var picked = simPicked(res);
  var offered = simOffered(res);
  var wrap = h('div', { class: 'sigpick', id: 'simPick' });
  var count = h('span', { class: 'mut', id: 'simPickCount' });
  var list = h('div', { class: 'siglist', id: 'simSigList' });
  var search = h('input', { type: 'search', id: 'simSigSearch', placeholder: '搜索信号（' + offered.length + ' 个）',
    'aria-label': '搜索信号' });
  search.value = Sim.filter;
  var fill = function () {
    list.innerHTML = '';
    var q = Sim.filter.trim().toLowerCase();
    var hits = offered.filter(function (t) { return !q || t.name.toLowerCase().indexOf(q) >= 0; });
    hits.slice(0, SIG_LIST_MAX).forEach(function (t) {
      var cb = h('input', { type: 'checkbox', 'data-sig': t.name });
      cb.checked = !!picked[t.name];
      cb.addEventListener('change', function () {
        if (cb.checked) picked[t.name] = true; else delete picked[t.name];
        Sim.trace = null;
        showCount();
        renderSimPlot();
      });
      list.appendChild(h('label', { title: t.name }, cb, t.name));
    });
    if (hits.length > SIG_LIST_MAX) list.appendChild(h('span', { class: 'mut' }, '另有 ' + (hits.length - SIG_LIST_MAX) + ' 个，请缩小搜索'));
    if (!hits.length) list.appendChild(h('span', { class: 'mut' }, '没有匹配的信号'));
  };
  var showCount = function () {
    count.textContent = '已选 ' + Object.keys(picked).length + ' / ' + offered.length + ' 个信号';
  };
  search.addEventListener('input', function () { Sim.filter = search.value; fill(); });
  var clear = h('button', { class: 'mini', onclick: function () {
    Object.keys(picked).forEach(function (k) { delete picked[k]; });
    fill(); showCount(); renderSimPlot();
  } }, '清空');
  wrap.appendChild(h('div', { class: 'row wrap' }, search, count, clear));
  wrap.appendChild(list);
  fill();
  showCount();
  box.appendChild(wrap);
}

// The y label names what is drawn: voltages, currents or both; dB of volts or of amperes in AC.
function simYLabel(traces, ac, mode) {
  if (mode === 'phase') return '相位 (deg)';
  var units = {};
  traces.forEach(function (t) { units[t.unit === 'A' ? 'A' : 'V'] = true; });
  var both = units.V && units.A;
  if (ac && mode === 'db') return both ? '幅值 (dBV / dBA)' : (units.A ? '电流 (dBA)' : '电压 (dBV)');
  if (ac) return both ? '幅值 (V / A)' : (units.A ? '电流 (A)' : '电压 (V)');
  return both ? '电压 (V) / 电流 (A)' : (units.A ? '电流 (A)' : '电压 (V)');
}

function renderSimPlot() {
  var cv = $('simCanvas');
  var res = curSimResult();
  // An operating point has no sweep to draw: its values are in the table below.
  var op = !!res && res.kind === 'op';
  $('simChart').hidden = op;
  $('simChartNote').hidden = !op;
  if (op) {
    $('simChartNote').textContent = '工作点分析没有扫描变量，各节点电压、支路电流与功耗见下表。';
    return;
  }
  if (!res) { plot(cv, [], { empty: '运行仿真后显示波形' }); return; }
  var ac = res.kind === 'ac';
  var all = res.traces || [];
  var long = all.length > SIG_BUTTONS_MAX;
  var offered = simOffered(res);
  var traces;
  if (Sim.trace !== null) traces = all.filter(function (t) { return t.name === Sim.trace; });
  else if (long) { var pk = simPicked(res); traces = offered.filter(function (t) { return pk[t.name]; }); }
  else traces = offered;
  var zeros = ac ? all.length - offered.length : 0;
  var sweep = res.sweep || [];
  var series = traces.map(function (t) {
    var re = t.re || [], im = t.im || [];
    var y = re.map(function (v, i) {
      var b = im[i] || 0;
      if (v === null || b === null) return null;
      if (Sim.mode === 'phase') return Math.atan2(b, v) * 180 / Math.PI;
      if (Sim.mode === 'db' && ac) return 20 * Math.log10(Math.max(Math.hypot(v, b), 1e-18));
      return Math.hypot(v, b);
    });
    var x = sweep.length ? sweep.slice(0, y.length) : y.map(function (_, i) { return i; });
    return { name: t.name, x: x, y: y };
  });
  var db = ac && Sim.mode === 'db';
  var notes = [];
  if (zeros && Sim.trace === null) notes.push(zeros + ' 条恒为零的信号未画出');
  var drawn = plot(cv, series, {
    logx: ac || String(res.sweep_name || '').indexOf('log') === 0,
    xlabel: res.sweep_name || 'index',
    ylabel: simYLabel(traces, ac, Sim.mode),
    ydepth: db ? DB_DEPTH : undefined,
    yunit: db ? 'dB' : undefined,
    empty: long ? '在上方列表中勾选要显示的信号' : undefined
  });
  if (drawn && drawn.below) notes.push('低于最高曲线 ' + DB_DEPTH + ' dB 的值画在底线上');
  var note = $('simPlotNote');
  if (!note) note = $('simChart').parentNode.insertBefore(h('p', { id: 'simPlotNote', class: 'mut chart-note' }), $('simChart').nextSibling);
  note.textContent = notes.join('；');
  note.hidden = !notes.length;
}

// A -3 dB point the trace never reaches: the core then names the sweep's end.
function f3dbNotReached(res, name) {
  var m = /^(.*)\.(f3db_hz|bw_hz)$/.exec(name);
  if (!m || res.kind !== 'ac') return false;
  var t = (res.traces || []).filter(function (x) { return x.name === m[1]; })[0];
  if (!t || !t.re || t.re.length < 2) return false;
  var mag = function (i) { return Math.hypot(t.re[i], (t.im || [])[i] || 0); };
  return mag(t.re.length - 1) > mag(0) / Math.SQRT2;
}

function renderSimMetrics() {
  var body = $('simTbl').querySelector('tbody');
  body.innerHTML = '';
  var rows = 0;
  (Sim.result || []).forEach(function (res) {
    (res.metrics || []).forEach(function (m) {
      var sw = res.sweep || [];
      var shown = f3dbNotReached(res, m[0]) ? '未达到（扫描至 ' + fmtSi(sw[sw.length - 1], 'Hz') + '）' : fmtMetric(m[0], m[1]);
      body.appendChild(h('tr', null, h('td', null, res.kind), h('td', null, m[0]), h('td', { class: 'num' }, shown)));
      rows++;
    });
    if (res.kind === 'op') {
      (res.op || []).forEach(function (p) {
        var n = String(p[0]);
        var unit = n.indexOf('P(') === 0 || n.indexOf('功耗') >= 0 ? 'W' : (n.indexOf('I(') === 0 ? 'A' : 'V');
        body.appendChild(h('tr', null, h('td', null, 'op'), h('td', null, n), h('td', { class: 'num' }, fmtSi(p[1], unit))));
        rows++;
      });
    }
  });
  if (!rows) body.appendChild(h('tr', null, h('td', { class: 'mut', colspan: '3' }, '暂无指标')));
  $('simInfo').textContent = (Sim.result || []).length + ' 个分析';
}

function simNum(v) { return v === null || v === undefined ? 'null' : String(v); }

function simExportReport() {
  var r = Sim.result;
  if (!r || !r.length) return Promise.reject(new Error('先运行仿真'));
  var lines = ['* Veltrane 仿真报告', '* 时间 ' + new Date().toISOString(), ''];
  r.forEach(function (res) {
    lines.push('ANALYSIS ' + res.kind + ' (' + (res.sweep_name || '-') + ', ' + (res.sweep || []).length + ' 点)');
    (res.metrics || []).forEach(function (m) { lines.push('  METRIC ' + m[0] + ' = ' + simNum(m[1])); });
    (res.op || []).forEach(function (p) { lines.push('  OP ' + p[0] + ' = ' + simNum(p[1])); });
    (res.traces || []).forEach(function (t) { lines.push('  TRACE ' + t.name + ' ' + t.unit + ' n=' + (t.re || []).length); });
    lines.push('');
  });
  return exportText('sim_report.txt', lines.join('\n'));
}

// Answers true once saved (the text is then no longer unsaved). Called by the unsaved-changes
// question (`silent`), a failure is toasted and answers false; from its button it rejects, so the
// refusal lands in the form's line.
function simSaveNetlist(silent) {
  var guard = silent === true;
  if (!S.sel.lib || !S.sel.cell) {
    if (guard) { toast('请先选择单元'); return Promise.resolve(false); }
    return Promise.reject(new Error('请先选择单元'));
  }
  var sent = $('simNetlist').value;
  var saved = inv('save_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'netlist', data: { netlist: sent } })
    .then(function () { Clean.sim = sent; renderDirty(); })
    .then(reloadWorkspace)
    .then(function () { if (!guard) toast('网表已保存到单元视图 netlist'); return true; });
  return guard ? saved.catch(function (e) { toast('保存失败: ' + errText(e)); return false; }) : saved;
}
