/* The sweep page: one parameter swept across process corners through run_ade, its table and the
   trend of one measurement per corner. */
'use strict';

var Ade = { corners: ['TT', 'FF', 'SS'], results: null, metric: null, progress: null };
var ADE_ALL_CORNERS = ['TT', 'FF', 'SS', 'FS', 'SF'];
// The page's values are read as every number field is (readNumber).
function parseVal(t) { return readNumber(t); }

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

var adeJobSeq = 0;
// How often a running batch's progress is read.
var ADE_POLL_MS = 250;

function adeProgressText(done, total) { return '已完成 ' + done + ' / ' + total + ' 个工况'; }

function runAde() {
  var netlist = $('adeNetlist').value;
  if (!netlist.trim()) { formMsg('adeMsg', '请输入网表', true); markStale('adeResult', !!Ade.results); return Promise.resolve(); }
  var param = $('adeParam').value.trim();
  if (!param) {
    markField($('adeParam'), true);
    formMsg('adeMsg', '请输入扫描参数（元件名或模型参数）', true);
    markStale('adeResult', !!Ade.results);
    return Promise.resolve();
  }
  markField($('adeParam'), false);
  var f = readFields([['adeStart', 'num', 'a'], ['adeStop', 'num', 'b'], ['adeSteps', 'steps', 'n']], 'adeMsg');
  if (!f) { markStale('adeResult', !!Ade.results); return Promise.resolve(); }
  var a = f.a, b = f.b, n = f.n;
  var values = [];
  for (var i = 0; i < n; i++) values.push(n === 1 ? a : a + (b - a) * i / (n - 1));
  var analyses = $('adeAnalyses').value.split(',').map(function (s) { return s.trim(); }).filter(Boolean);
  var corners = Ade.corners.length ? Ade.corners.slice() : ['TT'];
  var job = 'ade-' + Date.now() + '-' + (++adeJobSeq);
  var total = corners.length * values.length;
  formMsg('adeMsg', '运行中… ' + adeProgressText(0, total));
  var cancel = $('btnAdeCancel');
  cancel.hidden = false;
  cancel.disabled = false;
  cancel.onclick = function () {
    cancel.disabled = true;
    formMsg('adeMsg', '正在停止…');
    inv('cancel_job', { job: job }).catch(function () {});
  };
  var running = true;
  var poll = function () {
    if (!running) return;
    inv('job_progress', { job: job }).then(function (p) {
      if (!running) return;
      if (!cancel.disabled) formMsg('adeMsg', '运行中… ' + adeProgressText(p.done, p.total));
      Ade.progress = p;
    }).catch(function () {}).then(function () { if (running) setTimeout(poll, ADE_POLL_MS); });
  };
  setTimeout(poll, ADE_POLL_MS);
  var stop = function () { running = false; cancel.hidden = true; cancel.onclick = null; };
  return inv('run_ade', { netlist: netlist, sweeps: [{ param: param, values: values }], corners: corners, analyses: analyses, job: job })
    .then(function (out) {
      stop();
      Ade.results = out.results;
      freshResult('adeResult');
      renderAdeTable();
      renderAdeMetricChoice();
      renderAdePlot();
      var failed = out.results.filter(function (r) { return r.error; });
      var msg = (out.cancelled ? '已停止：完成 ' + out.results.length + ' / ' + out.total + ' 个工况' : '完成 ' + out.results.length + ' 个工况') +
        '（' + corners.join('/') + ' × ' + values.length + ' 点）';
      if (failed.length) {
        msg += '，其中 ' + failed.length + ' 个失败：' + failed[0].error;
        formMsg('adeMsg', msg, true);
      } else {
        formMsg('adeMsg', msg);
        toast(out.cancelled ? 'ADE 已停止' : 'ADE 运行完成');
      }
      loadActivity();
    }, function (e) {
      stop();
      formMsg('adeMsg', '运行失败: ' + errText(e), true);
      markStale('adeResult', !!Ade.results);
    });
}

function adeParams(rec, f, sep) {
  var p = rec.params || [];
  return p.map(function (kv) { return kv[0] + '=' + f(kv[1]); }).join(sep);
}

// The batch runs its AC card as ".ac dec 20 10 1g"; a -3 dB point the trace never reaches is
// answered as that sweep's last frequency.
var ADE_AC_END_HZ = 1e9;

function adeNotReached(name, v) {
  return /\.(f3db_hz|bw_hz)$/.test(name) && /^ac\./.test(name) && Math.abs(v - ADE_AC_END_HZ) <= 1e-9 * ADE_AC_END_HZ;
}

// The value cell of a measurement; a point never reached says so briefly, its sweep on hover.
function adeMetricCell(name, v) {
  if (!adeNotReached(name, v)) return h('td', { class: 'num' }, fmtMetric(name, v));
  return h('td', { class: 'num', title: '扫描至 ' + fmtSi(ADE_AC_END_HZ, 'Hz') + ' 仍未降到 -3 dB' }, '未达到');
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
        h('td', null, (rec.analysis_kinds || []).join(',')), h('td', null, m[0]), adeMetricCell(m[0], m[1])));
      rows++;
    });
  });
  if (!rows) body.appendChild(h('tr', null, h('td', { class: 'mut', colspan: '5' }, '无指标输出（可加入 .op/.ac/.tran）')));
  $('adeInfo').textContent = res.length + ' 工况 · ' + rows + ' 条指标';
}

// Every measurement name of the good runs, in first-seen order.
function adeMetricNames() {
  var seen = {}, names = [];
  (Ade.results || []).forEach(function (r) {
    if (r.error) return;
    (r.metrics || []).forEach(function (m) { if (!seen[m[0]]) { seen[m[0]] = true; names.push(m[0]); } });
  });
  return names;
}

function renderAdeMetricChoice() {
  var sel = $('adeMetric');
  var names = adeMetricNames();
  var keep = names.indexOf(Ade.metric) >= 0 ? Ade.metric : names[0];
  sel.innerHTML = '';
  names.forEach(function (n) {
    var u = metricUnit(n);
    sel.appendChild(h('option', { value: n }, n + (u ? ' (' + u + ')' : '')));
  });
  sel.disabled = !names.length;
  Ade.metric = keep || null;
  if (keep) sel.value = keep;
}

function renderAdePlot() {
  var cv = $('adeCanvas');
  var res = Ade.results || [];
  var good = res.filter(function (r) { return !r.error && r.metrics && r.metrics.length; });
  if (!good.length) { plot(cv, [], { empty: res.length ? '没有成功的工况可画' : '运行扫描后显示指标随参数的变化' }); return; }
  var name = Ade.metric || good[0].metrics[0][0];
  var order = [], groups = {};
  good.forEach(function (r) {
    var m = r.metrics.filter(function (x) { return x[0] === name; })[0];
    if (!m) return;
    if (!groups[r.corner]) { groups[r.corner] = { name: r.corner, x: [], y: [] }; order.push(r.corner); }
    groups[r.corner].x.push(r.params && r.params.length ? r.params[0][1] : 0);
    // A point never reached is no value: a gap in the line.
    groups[r.corner].y.push(adeNotReached(name, m[1]) ? NaN : m[1]);
  });
  var first = res[0];
  var unit = metricUnit(name);
  plot(cv, order.map(function (c) { return groups[c]; }), {
    xlabel: first && first.params && first.params.length ? first.params[0][0] : 'param',
    ylabel: name + (unit ? ' (' + unit + ')' : '')
  });
}

Pages.register('adeResults', function () { return Ade.results; });

function adeBindings() {
  $('adeNetlist').value = DEMO_NETLIST;
  renderAdeCorners();
  act('btnRunAde', runAde, { msg: 'adeMsg', prefix: '运行失败: ', stale: 'adeResult' });
  $('btnAdeFromSch').addEventListener('click', function () {
    Promise.resolve(Pages.call('schNetlist')).then(function (t) {
      if (t) { $('adeNetlist').value = t; $('adeNetlist').dispatchEvent(new Event('input')); toast('已取当前原理图网表'); }
    });
  });
  $('adeMetric').addEventListener('change', function () { Ade.metric = $('adeMetric').value; renderAdePlot(); });
  watchStale(['adeNetlist', 'adeParam', 'adeStart', 'adeStop', 'adeSteps', 'adeAnalyses'], ['adeResult']);
  App.onTab.ade = function () { renderAdeCorners(); renderAdeTable(); renderAdeMetricChoice(); renderAdePlot(); };
}
