/* The microwave tab: microstrip synthesis and analysis, the S-parameter sweep, stripline and the
   lumped LC filter. */
'use strict';

var MW = { tl: null, sparams: null, filter: null };

function msArgs(keys) {
  var all = {
    z0: numField('msZ0', 50), z0_target: numField('msZ0', 50), h_um: numField('msH', 200), er: numField('msEr', 4.4),
    tan_d: numField('msTand', 0.02), length_mm: numField('msLen', 10), freq_hz: numField('msF', 2.4e9),
    zl: numField('msZl', 50), w_um: numField('msW', 380), b_um: numField('msB', 500), t_um: numField('msT', 35)
  };
  var out = {};
  keys.forEach(function (k) { out[k] = all[k]; });
  return out;
}

function mwSynth() {
  return inv('microstrip_synth', msArgs(['z0', 'h_um', 'er'])).then(function (r) {
    var w = Number(r.w_um).toFixed(1);
    $('msW').value = w;
    fillMetrics($('msMetrics'), [
      ['线宽 W', fmtSi(r.w_um * 1e-6, 'm')], ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)],
      ['损耗', fmt(r.loss_db_per_mm, 4) + ' dB/mm'], ['TDR', fmt(r.tdr_ps_per_mm, 2) + ' ps/mm'],
      ['λg', fmt(r.lambda_g_mm, 2) + ' mm']
    ]);
    $('msMsg').textContent = '综合完成：Z0=' + fmt(r.z0_ohm, 2) + 'Ω → W=' + w + ' µm';
  }).catch(function (e) { toast('综合失败: ' + errText(e)); });
}

function mwAnalyze() {
  var a = msArgs(['w_um', 'h_um', 'er', 'tan_d', 'length_mm', 'freq_hz']);
  return inv('microstrip_analyze', a).then(function (ans) {
    var r = ans.result;
    MW.tl = r;
    fillMetrics($('msMetrics'), [
      ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)], ['插损', fmt(r.alpha_db_per_mm, 4) + ' dB/mm'],
      ['S21', fmt(r.s21_db, 3) + ' dB'], ['相位', fmt(r.phase_deg, 1) + '°'], ['λg', fmt(r.lambda_g_mm, 2) + ' mm'],
      ['TDR', fmt(r.tdr_ps_per_mm, 2) + ' ps/mm']
    ]);
    $('msMsg').textContent = '分析完成：W=' + fmt(a.w_um, 1) + 'µm h=' + fmt(a.h_um, 0) + 'µm εr=' + $('msEr').value;
  }).catch(function (e) { toast('分析失败: ' + errText(e)); });
}

function nearestPoint(sp, f) {
  var best = sp[0];
  sp.forEach(function (p) { if (Math.abs(p.f - f) < Math.abs(best.f - f)) best = p; });
  return best;
}

function mwSweep() {
  return inv('microstrip_sparams', msArgs(['h_um', 'er', 'tan_d', 'z0_target', 'zl', 'length_mm'])).then(function (r) {
    MW.sparams = r.sparams;
    sparamPlot($('mwCanvas'), r.sparams, ['|S11| dB', 's11'], ['|S21| dB', 's21']);
    drawSmith($('mwSmith'), r.sparams.map(function (p) { return p.s11; }), { note: 'ZL=' + $('msZl').value + 'Ω' });
    $('mwInfo').textContent = 'W=' + Number(r.w_um).toFixed(1) + 'µm Z0=' + Number(r.z0_ohm).toFixed(1) +
      'Ω εeff=' + Number(r.eeff).toFixed(3);
    var p = nearestPoint(r.sparams, 2.4e9);
    fillMetrics($('msMetrics'), [
      ['Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['εeff', fmt(r.eeff, 3)], ['线宽', fmt(r.w_um, 1) + ' µm'],
      ['|S11|@2.4G', fmt(sDb(p.s11), 2) + ' dB'], ['|S21|@2.4G', fmt(sDb(p.s21), 2) + ' dB'],
      ['插损', fmt(r.tl.alpha_db_per_mm, 4) + ' dB/mm']
    ]);
    toast('S 参数计算完成');
  }).catch(function (e) { toast('S 参数失败: ' + errText(e)); });
}

function mwStripline() {
  return inv('stripline', msArgs(['w_um', 'b_um', 't_um', 'er'])).then(function (r) {
    fillMetrics($('msMetrics'), [['带状线 Z0', fmt(r.z0_ohm, 2) + ' Ω'], ['b', $('msB').value + ' µm'],
      ['t', $('msT').value + ' µm']]);
    $('msMsg').textContent = '带状线 Z0 = ' + fmt(r.z0_ohm, 2) + ' Ω';
  }).catch(function (e) { toast(errText(e)); });
}

// The order the design used, said when it differs from the one typed ("阶数已限制为 12" for an
// order above the largest ladder); empty when it is the same.
function fltOrderNote(typed, designed) {
  var n = Number(typed);
  if (String(typed).trim() === '' || isNaN(n) || n === designed) return '';
  return (n > designed ? '阶数已限制为 ' : '阶数已改为 ') + designed;
}

function mwFilter() {
  return inv('filter_design', { kind: $('fltKind').value, order: numField('fltOrder', 5), ripple_db: numField('fltRipple', 0.5),
    fcut_hz: numField('fltFc', 1e9), z0: numField('fltZ0', 50) }).then(function (r) {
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
    toast('滤波器综合完成：' + r.components.length + ' 个元件' + (note ? '（' + note + '）' : ''));
  }).catch(function (e) { toast('滤波器失败: ' + errText(e)); });
}

function mwBindings() {
  $('btnMsSynth').addEventListener('click', mwSynth);
  $('btnMsAnalyze').addEventListener('click', mwAnalyze);
  $('btnMsS').addEventListener('click', mwSweep);
  $('btnStripline').addEventListener('click', mwStripline);
  $('btnFlt').addEventListener('click', mwFilter);
  App.onTab.mw = function () { if (!MW.filter) return mwFilter(); };
}
