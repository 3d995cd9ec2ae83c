/* The microwave tab: microstrip synthesis and analysis, the S-parameter sweep, stripline and the
   lumped LC filter. */
'use strict';

var MW = { tl: null, sparams: null, filter: null };

// Each argument of the line commands: its field and range.
var MS_FIELDS = {
  z0: ['msZ0', 'pos'], z0_target: ['msZ0', 'pos'], h_um: ['msH', 'lenUm'], er: ['msEr', 'erRange'], tan_d: ['msTand', 'tanD'],
  length_mm: ['msLen', 'lineMm'], freq_hz: ['msF', 'rfHz'], zl: ['msZl', 'nonneg'], w_um: ['msW', 'lenUm'], b_um: ['msB', 'lenUm'],
  t_um: ['msT', 'thickUm']
};

function msFields(keys) { return keys.map(function (k) { return [MS_FIELDS[k][0], MS_FIELDS[k][1], k]; }); }

// The arguments as typed, or null (the bad fields marked and named) when one is out of range.
function msArgs(keys) { return readFields(msFields(keys), 'msMsg'); }

var MS_RESULT = ['msMetrics', 'mwCanvas', 'mwSmith'];
var FLT_RESULT = ['fltTbl', 'fltCanvas'];

// Runs a line command on valid fields only; a refusal of the core lands in the form's message
// line with the fields it names marked and called by their labels, the old result dimmed.
function msCall(cmd, keys, prefix, done) {
  var a = msArgs(keys);
  if (!a) { markStale(MS_RESULT, true); return Promise.resolve(); }
  return inv(cmd, a).then(function (r) { var out = done(r, a); freshResult(MS_RESULT); return out; })
    .catch(function (e) {
      formMsg('msMsg', prefix + refusalText(e, fieldKeys(msFields(keys))), true);
      markStale(MS_RESULT, true);
    });
}

// The frequency the metrics are read at: the frequency field, else 2.4 GHz.
function msFreq() {
  var f = readNumber($('msF').value);
  return isFinite(f) && f > 0 ? f : 2.4e9;
}

function mwSynth() {
  return msCall('microstrip_synth', ['z0', 'h_um', 'er'], '综合失败: ', function (r) {
    var w = Number(r.w_um).toFixed(1);
    $('msW').value = w;
    fillMetrics($('msMetrics'), [
      ['线宽 W', fmtSi(r.w_um * 1e-6, 'm')], ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)],
      ['损耗', fmt(r.loss_db_per_mm, 4) + ' dB/mm'], ['TDR', fmt(r.tdr_ps_per_mm, 2) + ' ps/mm'],
      ['λg', fmt(r.lambda_g_mm, 2) + ' mm']
    ]);
    formMsg('msMsg', '综合完成：Z0=' + fmt(r.z0_ohm, 2) + 'Ω → W=' + w + ' µm');
  });
}

function mwAnalyze() {
  return msCall('microstrip_analyze', ['w_um', 'h_um', 'er', 'tan_d', 'length_mm', 'freq_hz'], '分析失败: ', function (ans, a) {
    var r = ans.result;
    MW.tl = r;
    fillMetrics($('msMetrics'), [
      ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)], ['插损', fmt(r.alpha_db_per_mm, 4) + ' dB/mm'],
      ['S21', fmt(r.s21_db, 3) + ' dB'], ['相位', fmt(r.phase_deg, 1) + '°'], ['λg', fmt(r.lambda_g_mm, 2) + ' mm'],
      ['TDR', fmt(r.tdr_ps_per_mm, 2) + ' ps/mm']
    ]);
    formMsg('msMsg', '分析完成：W=' + fmt(a.w_um, 1) + 'µm h=' + fmt(a.h_um, 0) + 'µm εr=' + $('msEr').value);
  });
}

function nearestPoint(sp, f) {
  var best = sp[0];
  sp.forEach(function (p) { if (Math.abs(p.f - f) < Math.abs(best.f - f)) best = p; });
  return best;
}

function mwSweep() {
  return msCall('microstrip_sparams', ['h_um', 'er', 'tan_d', 'z0_target', 'zl', 'length_mm'], 'S 参数失败: ', function (r) {
    MW.sparams = r.sparams;
    sparamPlot($('mwCanvas'), r.sparams, ['|S11| dB', 's11'], ['|S21| dB', 's21']);
    drawSmith($('mwSmith'), r.sparams.map(function (p) { return p.s11; }), { note: 'ZL=' + $('msZl').value + 'Ω' });
    $('mwInfo').textContent = 'W=' + Number(r.w_um).toFixed(1) + 'µm Z0=' + Number(r.z0_ohm).toFixed(1) +
      'Ω εeff=' + Number(r.eeff).toFixed(3);
    var f = msFreq();
    var p = nearestPoint(r.sparams, f);
    var at = '@' + fmtSi(p.f, 'Hz').replace(/ /g, '');
    fillMetrics($('msMetrics'), [
      ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)], ['线宽', fmt(r.w_um, 1) + ' µm'],
      ['|S11|' + at, fmt(sDb(p.s11), 2) + ' dB'], ['|S21|' + at, fmt(sDb(p.s21), 2) + ' dB'],
      ['插损', fmt(r.tl.alpha_db_per_mm, 4) + ' dB/mm']
    ]);
    formMsg('msMsg', 'S 参数完成：' + r.sparams.length + ' 个频点，指标取 ' + fmtSi(p.f, 'Hz') + ' 处');
    toast('S 参数计算完成');
  });
}

function mwStripline() {
  return msCall('stripline', ['w_um', 'b_um', 't_um', 'er'], '带状线失败: ', function (r) {
    fillMetrics($('msMetrics'), [['带状线 Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['b', $('msB').value + ' µm'],
      ['t', $('msT').value + ' µm']]);
    formMsg('msMsg', '带状线 Z0 = ' + fmt(r.z0_ohm, 2) + ' Ω');
  });
}

function fltFields() {
  // The ripple is a Chebyshev design's only.
  var ripple = $('fltKind').value === 'chebyshev' ? 'ripple' : 'num';
  return [['fltOrder', 'int1', 'order'], ['fltRipple', ripple, 'ripple_db'], ['fltFc', 'cutoffHz', 'fcut_hz'],
    ['fltZ0', 'ohm', 'z0']];
}

// The order the design used, said when it differs from the one typed ("阶数已限制为 12" for an
// order above the largest ladder); empty when it is the same.
function fltOrderNote(typed, designed) {
  var n = Number(typed);
  if (String(typed).trim() === '' || isNaN(n) || n === designed) return '';
  return (n > designed ? '阶数已限制为 ' : '阶数已改为 ') + designed;
}

function mwFilter() {
  var a = readFields(fltFields(), 'fltMsg');
  if (!a) { markStale(FLT_RESULT, !!MW.filter); return Promise.resolve(); }
  a.kind = $('fltKind').value;
  return inv('filter_design', a).then(function (r) {
    MW.filter = r;
    var tbl = $('fltTbl');
    var body = tbl.querySelector('tbody');
    body.innerHTML = '';
    r.components.forEach(function (c, i) {
      body.appendChild(h('tr', null, h('td', null, String(i + 1)), h('td', null, c.kind),
        h('td', { class: 'num' }, fmtSi(c.value, c.kind === 'L' ? 'H' : 'F'))));
    });
    // The termination the ladder is designed into: z0, or g(n+1)·z0 for an even-order Chebyshev.
    var foot = tbl.querySelector('tfoot') || tbl.appendChild(h('tfoot'));
    foot.innerHTML = '';
    foot.appendChild(h('tr', { id: 'fltLoad' }, h('td', null, 'RL'), h('td', null, '负载'),
      h('td', { class: 'num' }, fmt(r.design.load_ohm, 2) + ' Ω')));
    var note = fltOrderNote($('fltOrder').value, r.design.order);
    // Above the table's scroll box, which would scroll a caption out of sight.
    var noteEl = $('fltNote');
    if (!noteEl) {
      var cols = tbl.closest('.cols') || tbl;
      noteEl = cols.parentNode.insertBefore(h('div', { id: 'fltNote', class: 'mut' }), cols);
    }
    noteEl.textContent = note;
    plot($('fltCanvas'), [{ name: '增益 dB', x: r.response.map(function (p) { return p[0]; }),
      y: r.response.map(function (p) { return p[1]; }) }], { logx: true, xlabel: '频率 (Hz)', ylabel: '|S21| (dB)' });
    freshResult(FLT_RESULT);
    formMsg('fltMsg', '综合完成：' + r.components.length + ' 个元件' + (note ? '（' + note + '）' : ''));
    toast('滤波器综合完成：' + r.components.length + ' 个元件' + (note ? '（' + note + '）' : ''));
  }).catch(function (e) {
    formMsg('fltMsg', '滤波器失败: ' + refusalText(e, fieldKeys(fltFields())), true);
    markStale(FLT_RESULT, true);
  });
}

Pages.register('lineResult', function () { return MW.tl; });
Pages.register('filterResult', function () { return MW.filter; });

function mwBindings() {
  act('btnMsSynth', mwSynth, { msg: 'msMsg' });
  act('btnMsAnalyze', mwAnalyze, { msg: 'msMsg' });
  act('btnMsS', mwSweep, { msg: 'msMsg' });
  act('btnStripline', mwStripline, { msg: 'msMsg' });
  act('btnFlt', mwFilter, { msg: 'fltMsg' });
  watchStale(Object.keys(MS_FIELDS).map(function (k) { return MS_FIELDS[k][0]; }), MS_RESULT);
  watchStale(['fltKind', 'fltOrder', 'fltRipple', 'fltFc', 'fltZ0'], FLT_RESULT);
  App.onTab.mw = function () { if (!MW.filter) return mwFilter(); };
}
