/* The sweep page: one parameter swept across process corners through run_ade, its table and the
   trend of one measurement per corner. */
'use strict';

var Ade = { corners: ['TT', 'FF', 'SS'], results: null };
var ADE_ALL_CORNERS = ['TT', 'FF', 'SS', 'FS', 'SF'];
var VAL_SUFFIX = { '': 1, f: 1e-15, p: 1e-12, n: 1e-9, u: 1e-6, m: 1e-3, k: 1e3, meg: 1e6, g: 1e9, t: 1e12 };

function parseVal(t) {
  var s = String(t).trim().toLowerCase();
  var m = /^(-?(?:\d+(?:\.\d+)?|\.\d+)(?:e[+-]?\d+)?)([a-z]*)$/.exec(s);
  if (!m || !Object.prototype.hasOwnProperty.call(VAL_SUFFIX, m[2])) return NaN;
  return parseFloat(m[1]) * VAL_SUFFIX[m[2]];
}

function renderAdeCorners() {
  var box = $('adeCorners');
  box.innerHTML = '';
  ADE_ALL_CORNERS.forEach(function (c) {
    box.appendChild(h('button', {
      class: Ade.corners.indexOf(c) >= 0 ? 'on' : null,
      onclick: function () {
        var i = Ade.corners.indexOf(c);
        if (i >= 0) Ade.corners.splice(i, 1); else Ade.corners.push(c);
        renderAdeCorners();
      }
    }, c));
  });
}

function runAde() {
  var netlist = $('adeNetlist').value;
  if (!netlist.trim()) { toast('请输入网表'); return Promise.resolve(); }
  var param = $('adeParam').value.trim();
  if (!param) { toast('请输入扫描参数（元件名或模型参数）'); return Promise.resolve(); }
  var f = readFields([['adeStart', 'num', 'a', parseVal], ['adeStop', 'num', 'b', parseVal], ['adeSteps', 'steps', 'n']],
    'adeMsg');
  if (!f) return Promise.resolve();
  var a = f.a, b = f.b, n = f.n;
  var values = [];
  for (var i = 0; i < n; i++) values.push(n === 1 ? a : a + (b - a) * i / (n - 1));
  var analyses = $('adeAnalyses').value.split(',').map(function (s) { return s.trim(); }).filter(Boolean);
  var corners = Ade.corners.length ? Ade.corners.slice() : ['TT'];
  $('adeMsg').textContent = '运行中…';
  return inv('run_ade', { netlist: netlist, sweeps: [{ param: param, values: values }], corners: corners, analyses: analyses })
    .then(function (out) {
      Ade.results = out.results;
      renderAdeTable();
      renderAdePlot();
      $('adeMsg').textContent = '完成 ' + out.results.length + ' 个工况（' + corners.join('/') + ' × ' + values.length + ' 点）';
      toast('ADE 运行完成');
      loadActivity();
    }).catch(function (e) {
      $('adeMsg').textContent = '运行失败: ' + errText(e);
      toast('ADE 失败: ' + errText(e));
    });
}

function adeParams(rec, f, sep) {
  var p = rec.params || [];
  return p.map(function (kv) { return kv[0] + '=' + f(kv[1]); }).join(sep);
}

function renderAdeTable() {
  var body = $('adeTbl').querySelector('tbody');
  body.innerHTML = '';
  var res = Ade.results;
  if (!res || !res.length) {
    body.appendChild(h('tr', null, h('td', { class: 'mut', colspan: '5' }, '尚无结果')));
    $('adeInfo').textContent = '—';
    return;
  }
  var rows = 0;
  res.forEach(function (rec) {
    if (rec.error) {
      body.appendChild(h('tr', null, h('td', null, rec.corner), h('td', null, adeParams(rec, fmt, ',')),
        h('td', { class: 'mut', colspan: '3' }, '错误: ' + rec.error)));
      return;
    }
    (rec.metrics || []).forEach(function (m) {
      body.appendChild(h('tr', null, h('td', null, rec.corner), h('td', null, adeParams(rec, fmtSi, ', ')),
        h('td', null, (rec.analysis_kinds || []).join(',')), h('td', null, m[0]), h('td', { class: 'num' }, fmtMetric(m[0], m[1]))));
      rows++;
    });
  });
  if (!rows) body.appendChild(h('tr', null, h('td', { class: 'mut', colspan: '5' }, '无指标输出（可加入 .op/.ac/.tran）')));
  $('adeInfo').textContent = res.length + ' 工况 · ' + rows + ' 条指标';
}

function renderAdePlot() {
  var cv = $('adeCanvas');
  var res = Ade.results || [];
  var good = res.filter(function (r) { return !r.error && r.metrics && r.metrics.length; });
  if (!good.length) { plot(cv, [], { empty: '运行扫描后显示指标随参数的变化' }); return; }
  var name = good[0].metrics[0][0];
  var order = [], groups = {};
  good.forEach(function (r) {
    var m = r.metrics.filter(function (x) { return x[0] === name; })[0];
    if (!m) return;
    if (!groups[r.corner]) { groups[r.corner] = { name: r.corner, x: [], y: [] }; order.push(r.corner); }
    groups[r.corner].x.push(r.params && r.params.length ? r.params[0][1] : 0);
    groups[r.corner].y.push(m[1]);
  });
  var first = res[0];
  plot(cv, order.map(function (c) { return groups[c]; }), {
    xlabel: first && first.params && first.params.length ? first.params[0][0] : 'param',
    ylabel: name
  });
}

function adeBindings() {
  $('adeNetlist').value = DEMO_NETLIST;
  renderAdeCorners();
  $('btnRunAde').addEventListener('click', runAde);
  $('btnAdeFromSch').addEventListener('click', function () {
    schNetlist().then(function (t) {
      if (t) { $('adeNetlist').value = t; toast('已取当前原理图网表'); }
    });
  });
  App.onTab.ade = function () { renderAdeCorners(); renderAdeTable(); renderAdePlot(); };
}
