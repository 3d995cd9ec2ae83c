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

var Sim = { result: null, kind: null, trace: null, mode: 'mag' };

function simBindings() {
  $('simNetlist').value = DEMO_NETLIST;
  markClean('sim');
  $('simNetlist').addEventListener('input', renderDirty);
  $('btnRunSim').addEventListener('click', runSim);
  $('btnSimFromSch').addEventListener('click', function () {
    Promise.resolve(typeof schNetlist === 'function' ? schNetlist() : '').then(function (text) {
      if (!text) return;
      return confirmSimNetlist('取原理图网表').then(function (go) {
        if (!go) return;
        $('simNetlist').value = text;
        renderDirty();
        toast('已从当前原理图取网表');
      });
    });
  });
  $('btnSimSave').addEventListener('click', simSaveNetlist);
  $('btnSimLog').addEventListener('click', simExportReport);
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
  if (!text.trim()) { toast('请先输入网表'); return Promise.resolve(); }
  $('simMsg').textContent = '仿真运行中…';
  return inv('run_sim', { netlist: text }).then(function (out) {
    S.cache.sim = out;
    Sim.result = out.results;
    var msg = '完成：' + out.results.length + ' 个分析';
    if (out.log && out.log.length) msg += ' · ' + out.log.slice(-2).join(' / ');
    $('simMsg').textContent = msg;
    renderSimAll();
    loadActivity();
    toast('仿真完成');
    $('stSim').textContent = out.results.length + ' 分析';
  }).catch(function (e) {
    var t = '仿真失败: ' + errText(e);
    $('simMsg').textContent = t;
    toast(t);
  });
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
  (res.traces || []).forEach(function (t) {
    box.appendChild(h('button', { class: Sim.trace === t.name && Sim.mode !== 'phase' ? 'on' : null,
      onclick: pick(t.name, ac ? 'db' : 'mag') }, t.name));
  });
  if (res.sweep && res.sweep.length) {
    box.appendChild(h('span', { class: 'mut' }, (res.sweep_name || 'sweep') + ' · ' + res.sweep.length + ' 点'));
  }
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
  var traces = (res.traces || []).filter(function (t) { return Sim.trace === null || t.name === Sim.trace; });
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
  var ylabel = Sim.mode === 'phase' ? '相位 (deg)' : (ac ? (Sim.mode === 'db' ? '|H| (dB)' : '幅值') : '电压 (V)');
  plot(cv, series, {
    logx: ac || String(res.sweep_name || '').indexOf('log') === 0,
    xlabel: res.sweep_name || 'index',
    ylabel: ylabel
  });
}

function renderSimMetrics() {
  var body = $('simTbl').querySelector('tbody');
  body.innerHTML = '';
  var rows = 0;
  (Sim.result || []).forEach(function (res) {
    (res.metrics || []).forEach(function (m) {
      body.appendChild(h('tr', null, h('td', null, res.kind), h('td', null, m[0]), h('td', { class: 'num' }, fmtMetric(m[0], m[1]))));
      rows++;
    });
    if (res.kind === 'op') {
      (res.op || []).slice(0, 12).forEach(function (p) {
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
  if (!r || !r.length) { toast('先运行仿真'); return Promise.resolve(null); }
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

// Answers true once saved (the text is then no longer unsaved), false when it could not be.
function simSaveNetlist(silent) {
  if (!S.sel.lib || !S.sel.cell) { toast('请先选择单元'); return Promise.resolve(false); }
  var sent = $('simNetlist').value;
  return inv('save_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'netlist', data: { netlist: sent } })
    .then(function () { Clean.sim = sent; renderDirty(); })
    .then(reloadWorkspace)
    .then(function () { if (silent !== true) toast('网表已保存到单元视图 netlist'); return true; })
    .catch(function (e) { toast('保存失败: ' + errText(e)); return false; });
}
