/* The RF tab: spiral inductor with its S-parameters, Smith chart and SPICE model, and the RC of
   the layout open in the layout editor. Also the number-field and metrics helpers that the
   microwave and chain tabs share. */
'use strict';

var RF = { ind: null };
var IND_RSHEET = { M8: 0.008, M7: 0.012, M6: 0.018 };


function fillMetrics(box, entries) {
  box.innerHTML = '';
  entries.forEach(function (e) { box.appendChild(h('div', null, h('i', null, e[0]), h('b', null, e[1]))); });
}

// The depth of an S-parameter chart: a matched line's |S11| of 1e-12 would stretch it to -240 dB.
var SPARAM_FLOOR_DB = -100;

function sDb(p) { return 20 * Math.log10(Math.max(Math.hypot(p[0], p[1]), 1e-12)); }

function sparamPlot(cv, sp, first, second) {
  plot(cv, [
    { name: first[0], x: sp.map(function (p) { return p.f; }), y: sp.map(function (p) { return sDb(p[first[1]]); }) },
    { name: second[0], x: sp.map(function (p) { return p.f; }), y: sp.map(function (p) { return sDb(p[second[1]]); }), color: '#6F8FAF' }
  ], { logx: true, xlabel: '频率 (Hz)', ylabel: 'dB', yfloor: SPARAM_FLOOR_DB,
    floorNote: '低于 ' + SPARAM_FLOOR_DB + ' dB 的值画在 ' + SPARAM_FLOOR_DB + ' dB 处' });
}

var IND_RESULT = ['indMetrics', 'indModel', 'rfCanvas', 'smithCanvas'];

// The ranges of the RF calculators, as the core checks them: where each model still answers
// finite numbers that mean something. [name, lowest, highest, lowest included].
[['indLen', 0, 1e5, false], ['indGap', 0, 1e5, true], ['indTurns', 0, 1000, false], ['rfHz', 1, 1e12, true],
  ['lenUm', 1e-3, 1e6, true], ['thickUm', 0, 1e6, true], ['lineMm', 0, 1e6, false], ['erRange', 1, 1e5, true],
  ['tanD', 0, 10, true], ['ohm', 1e-3, 1e6, true], ['cutoffHz', 1, 1e15, true], ['ripple', 1e-6, 100, true],
  ['dB300', -300, 300, true], ['nf', 0, 300, true]].forEach(function (r) {
  var lo = r[1], hi = r[2], incl = r[3];
  var end = function (x) { var a = Math.abs(x); return a >= 1e6 || (a > 0 && a < 1e-4) ? x.toExponential().replace('e+', 'e') : String(x); };
  FIELD_RULES[r[0]] = {
    ok: function (v) { return (incl ? v >= lo : v > lo) && v <= hi; },
    text: incl ? '必须在 ' + end(lo) + ' 到 ' + end(hi) + ' 之间' : '必须大于 ' + end(lo) + ' 且不大于 ' + end(hi)
  };
});

var IND_FIELDS = [['indD', 'indLen', 'dout_um'], ['indW', 'indLen', 'width_um'], ['indS', 'indGap', 'spacing_um'],
  ['indN', 'indTurns', 'turns'], ['indF', 'rfHz', 'freq_hz']];

// The inductor as typed, or null (with the bad fields marked) when a field is out of range.
function indSpec() {
  var spec = readFields(IND_FIELDS, 'indMsg');
  if (!spec) return null;
  spec.rsheet_ohm_sq = IND_RSHEET.hasOwnProperty($('indLayer').value) ? IND_RSHEET[$('indLayer').value] : 0.01;
  return spec;
}

function fieldKeys(fields) {
  var out = {};
  fields.forEach(function (f) { out[f[2]] = f[0]; });
  return out;
}

function drawInd() {
  var a = RF.ind;
  if (!a) return;
  var r = a.result;
  sparamPlot($('rfCanvas'), a.sparams, ['|S21| dB', 's21'], ['|S11| dB', 's11']);
  drawSmith($('smithCanvas'), a.sparams.map(function (p) { return p.s11; }));
  $('rfInfo').textContent = fmtSi(r.l_h, 'H') + ' · Q ' + fmt(r.q, 2) + ' · ' + a.sparams.length + ' 频点';
}

function runInductor() {
  var spec = indSpec();
  if (!spec) { markStale(IND_RESULT, !!RF.ind); return Promise.resolve(); }
  return inv('inductor', { spec: spec }).then(function (a) {
    RF.ind = a;
    var r = a.result;
    fillMetrics($('indMetrics'), [
      ['L', fmtSi(r.l_h, 'H')], ['Q', fmt(r.q, 2)], ['R', fmtSi(r.r_ohm, 'Ω')], ['C', fmtSi(r.c_f, 'F')],
      ['SRF', fmtSi(r.srf_hz, 'Hz')], ['Q peak', fmt(r.q_peak, 2) + ' @ ' + fmtSi(r.q_peak_freq_hz, 'Hz')],
      ['线长', fmtSi(r.length_um * 1e-6, 'm')], ['面积', fmt(r.area_um2, 0) + ' µm²']
    ]);
    $('indModel').textContent = a.model;
    drawInd();
    freshResult(IND_RESULT);
    $('btnIndModel').disabled = false;
    $('btnIndSave').disabled = false;
    formMsg('indMsg', '提取完成：L = ' + fmtSi(r.l_h, 'H') + '，Q = ' + fmt(r.q, 2));
    toast('电感提取完成');
  });
}

Pages.register('inductor', function () { return RF.ind; });

function rfBindings() {
  var indRun = act('btnInd', runInductor, { msg: 'indMsg', prefix: '提取失败: ', keys: fieldKeys(IND_FIELDS), stale: IND_RESULT });
  watchStale(IND_FIELDS.map(function (f) { return f[0]; }).concat(['indLayer']), IND_RESULT);
  $('btnIndModel').disabled = true;
  $('btnIndSave').disabled = true;
  $('btnIndModel').addEventListener('click', function () {
    if (!RF.ind) { toast('先提取电感'); return; }
    modal('SPICE 子电路模型', '<pre class="code">' + esc(RF.ind.model) + '</pre>');
  });
  act('btnIndSave', function () {
    if (!RF.ind) throw new Error('先提取电感');
    if (!S.sel.lib) throw new Error('请先选择单元');
    var spec = indSpec();
    if (!spec) return;
    return inv('save_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'rf',
      data: { spec: spec, result: RF.ind.result, model: RF.ind.model, sparams: RF.ind.sparams } })
      .then(reloadWorkspace)
      .then(function () { formMsg('indMsg', '电感模型已保存到单元视图 rf'); toast('电感模型已保存到单元视图 rf'); });
  }, { msg: 'indMsg', prefix: '保存失败: ' });
  act('btnRfExtract', function () {
    if (!S.layout) throw new Error('请先在版图页选择单元');
    return inv('check_layout', { layout: S.layout }).then(function (ans) {
      var body = $('extRfTbl').querySelector('tbody');
      body.innerHTML = '';
      var nets = ans.nets || [];
      nets.forEach(function (n) {
        body.appendChild(h('tr', null, h('td', null, n.net), h('td', { class: 'num' }, String((n.layers || []).length)),
          h('td', { class: 'num' }, fmt(n.length_um, 1)), h('td', { class: 'num' }, fmt(n.res_ohm, 3)),
          h('td', { class: 'num' }, fmt(n.cap_ff, 3))));
      });
      $('extRfTag').textContent = nets.length + ' 网络 · ' + (S.sel.cell || '');
      formMsg('extRfMsg', '已提取 ' + nets.length + ' 个网络寄生');
      toast('已提取 ' + nets.length + ' 个网络寄生');
    });
  }, { msg: 'extRfMsg', prefix: '提取失败: ' });
  act('btnRfSpef', function () {
    if (!S.layout || !S.sel.lib) throw new Error('请先在版图页选择单元');
    return inv('layout_spef', { layout: S.layout, cell: S.sel.cell || 'cell' }).then(function (r) {
      formMsg('extRfMsg', 'SPEF 已导出：' + r.path);
      toast('SPEF 已导出：' + r.path);
      modal('SPEF', '<pre class="code">' + esc(r.text) + '</pre>');
    });
  }, { msg: 'extRfMsg', prefix: '导出失败: ' });
  App.onTab.rf = function () { if (RF.ind) drawInd(); else return indRun(); };
}
