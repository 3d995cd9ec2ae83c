/* The system-chain tab: an editable RF chain, its budget and report, and the co-simulation of an
   IC netlist inserted into the chain. */
'use strict';

var ADS = { blocks: null, result: null, cosim: null };
var ADS_KINDS = ['filter', 'lna', 'ic', 'mixer', 'pa', 'line', 'atten', 'amp'];
// The number columns of the chain table: heading and range.
var ADS_COLS = { gain_db: ['Gain dB', 'dB300'], nf_db: ['NF dB', 'nf'], oip3_dbm: ['OIP3 dBm', 'dB300'], rl_db: ['RL dB', 'nonneg'] };
var ADS_FIELDS = [['adsPin', 'num', 'pin_dbm'], ['adsBw', 'pos', 'bw_hz'], ['adsTemp', 'celsius', 'temp_c']];

// The budget's inputs and every enabled block's figures as typed, or null with the bad ones marked.
function adsFields() {
  var rows = $$('#adsTbl tbody input[data-key]').map(function (inp) {
    return [inp, ADS_COLS[inp.getAttribute('data-key')][1], null];
  });
  return ADS_FIELDS.concat(rows);
}

// Each key a refusal can name: the budget's fields, `blocks[i].key` for the table's cells and
// the co-simulation's own.
function adsKeys() {
  var keys = fieldKeys(ADS_FIELDS);
  $$('#adsTbl tbody tr').forEach(function (tr, i) {
    $$('input[data-key]', tr).forEach(function (inp) { keys['blocks[' + i + '].' + inp.getAttribute('data-key')] = inp; });
  });
  keys.insert_at = 'adsInsertAt';
  keys.ic_nf_db = 'adsIcNf';
  return keys;
}
// The budget follows the chain: every change of a block, its order or the list runs it again
// (the last change wins; an answer to an older chain is dropped).
var adsSeq = 0;
function adsChanged() { return adsRun(); }

function adsRenderChain() {
  var body = $('adsTbl').querySelector('tbody');
  body.innerHTML = '';
  (ADS.blocks || []).forEach(function (b, i) {
    var en = h('input', { type: 'checkbox' });
    en.checked = !!b.enabled;
    en.addEventListener('change', function () { b.enabled = en.checked; adsChanged(); });
    var name = h('input', { type: 'text', style: 'width:104px;padding:6px 8px' });
    name.value = b.name;
    name.addEventListener('change', function () { b.name = name.value; adsChanged(); });
    var kind = h('select', { style: 'width:80px' }, ADS_KINDS.map(function (k) { return h('option', { value: k }, k); }));
    kind.value = b.kind;
    kind.addEventListener('change', function () { b.kind = kind.value; adsChanged(); });
    var num = function (key) {
      var inp = h('input', { type: 'number', step: 'any', 'data-key': key, 'aria-label': b.name + ' · ' + ADS_COLS[key][0] });
      inp.value = b[key];
      inp.addEventListener('input', function () { b[key] = Number(inp.value); adsChanged(); });
      return inp;
    };
    var swap = function (j) {
      return function () {
        var bl = ADS.blocks;
        if (j < 0 || j >= bl.length) return;
        var t = bl[i]; bl[i] = bl[j]; bl[j] = t;
        adsRenderChain();
        adsChanged();
      };
    };
    body.appendChild(h('tr', null, h('td', null, en), h('td', null, name), h('td', null, kind),
      h('td', null, num('gain_db')), h('td', null, num('nf_db')), h('td', null, num('oip3_dbm')), h('td', null, num('rl_db')),
      h('td', null,
        h('button', { class: 'mini', onclick: swap(i - 1) }, '↑'),
        h('button', { class: 'mini', onclick: swap(i + 1) }, '↓'),
        h('button', { class: 'mini', onclick: function () { ADS.blocks.splice(i, 1); adsRenderChain(); adsChanged(); } }, '×'))));
  });
}

function adsShowResult() {
  var r = ADS.result;
  var box = $('adsMetrics');
  var body = $('adsResTbl').querySelector('tbody');
  body.innerHTML = '';
  if (!r) { box.innerHTML = ''; box.appendChild(h('span', { class: 'mut' }, '尚无结果')); plot($('adsCanvas'), []); return; }
  var st = r.stages || [];
  fillMetrics(box, [
    ['总增益', fmt(r.total_gain_db, 2) + ' dB'], ['总 NF', fmt(r.total_nf_db, 2) + ' dB'], ['输出 P', fmt(r.pout_dbm, 1) + ' dBm'],
    ['IIP3', fmt(r.total_iip3_dbm, 2) + ' dBm'], ['OIP3', fmt(r.total_oip3_dbm, 2) + ' dBm'], ['SNR', fmt(r.snr_out_db, 1) + ' dB'],
    ['S11', fmt(r.s11_db, 1) + ' dB'], ['级数', String(st.length)]
  ]);
  st.forEach(function (s) {
    body.appendChild(h('tr', null, h('td', null, s.name), h('td', null, s.kind),
      [fmt(s.gain_db, 2), fmt(s.cum_gain_db, 2), fmt(s.nf_db, 2), fmt(s.cum_nf_db, 2), fmt(s.cum_oip3_dbm, 2),
        fmt(s.p_out_dbm, 1), fmt(s.noise_floor_dbm, 1), fmt(s.snr_db, 1)].map(function (v) { return h('td', { class: 'num' }, v); })));
  });
  var x = st.map(function (_, i) { return i + 1; });
  plot($('adsCanvas'), [
    { name: '累计增益 dB', x: x, y: st.map(function (s) { return s.cum_gain_db; }) },
    { name: '累计 NF dB', x: x, y: st.map(function (s) { return s.cum_nf_db; }), color: '#6F8FAF' },
    { name: 'SNR dB', x: x, y: st.map(function (s) { return s.snr_db; }), color: '#7B9E87' }
  ], { xlabel: '级序', ylabel: 'dB' });
}

function adsArgs() {
  var all = readFields(adsFields(), 'adsFormMsg');
  if (!all) return null;
  return { pin_dbm: all.pin_dbm, bw_hz: all.bw_hz, temp_c: all.temp_c };
}

var ADS_RESULT = ['adsMetrics', 'adsCanvas', 'adsResTbl'];

function adsRun() {
  var a = adsArgs();
  if (!a) { markStale(ADS_RESULT, !!ADS.result); $('btnAdsReport').disabled = true; return Promise.resolve(); }
  a.blocks = JSON.parse(JSON.stringify(ADS.blocks || []));
  var seq = ++adsSeq;
  return inv('rf_cascade', a).then(function (r) {
    if (seq !== adsSeq) return;
    ADS.result = r.result;
    adsShowResult();
    freshResult(ADS_RESULT);
    $('btnAdsReport').disabled = false;
  }).catch(function (e) {
    if (seq !== adsSeq) return;
    formMsg('adsFormMsg', '链路预算失败: ' + refusalText(e, adsKeys()), true);
    markStale(ADS_RESULT, !!ADS.result);
    $('btnAdsReport').disabled = true;
  });
}

function adsLoad() {
  return inv('rf_chain_default').then(function (r) {
    ADS.blocks = r.blocks;
    adsRenderChain();
    return adsRun();
  }).catch(function (e) { formMsg('adsFormMsg', '加载链路失败: ' + errText(e), true); });
}

function adsCosim() {
  var text = $('adsNetlist').value;
  if (!text.trim()) { toast('请填入 IC 级网表'); return Promise.resolve(); }
  var a = adsArgs();
  var ic = readFields([['adsInsertAt', 'int0', 'insert_at'], ['adsIcNf', 'nf', 'ic_nf_db']], 'adsMsg');
  if (!a || !ic) return Promise.resolve();
  $('adsMsg').textContent = '协同仿真中…';
  a.blocks = ADS.blocks || [];
  a.netlist = text;
  a.insert_at = ic.insert_at;
  a.ic_nf_db = ic.ic_nf_db;
  a.ic_iip3_dbm = null;
  return inv('rf_cosim', a).then(function (r) {
    var c = r.result;
    ADS.cosim = c;
    $('adsMsg').textContent = 'IC 级：' + c.ic.node + ' 增益 ' + fmt(c.ic.gain_db, 2) + ' dB，-3dB 带宽 ' +
      fmtSi(c.ic.bw_hz, 'Hz') + '，' + c.ic.points + ' 个频点';
    var body = $('adsCosimTbl').querySelector('tbody');
    body.innerHTML = '';
    [['IC 增益', fmt(c.ic.gain_db, 2) + ' dB'], ['IC -3dB 带宽', fmtSi(c.ic.bw_hz, 'Hz')],
      ['IC IIP3（估计）', fmt(c.ic_iip3_dbm, 2) + ' dBm'], ['IC OIP3', fmt(c.ic_oip3_dbm, 2) + ' dBm'],
      ['系统增益（含 IC）', fmt(c.system.total_gain_db, 2) + ' dB'],
      ['系统增益（不含 IC）', fmt(c.system_without_ic.total_gain_db, 2) + ' dB'],
      ['系统 NF（含 IC）', fmt(c.system.total_nf_db, 2) + ' dB'], ['系统 OIP3', fmt(c.system.total_oip3_dbm, 2) + ' dBm'],
      ['系统 SNR', fmt(c.system.snr_out_db, 1) + ' dB']].forEach(function (row) {
      body.appendChild(h('tr', null, h('td', null, row[0]), h('td', { class: 'num' }, row[1])));
    });
    var sb = $('adsCosimStages').querySelector('tbody');
    sb.innerHTML = '';
    (c.system.stages || []).forEach(function (s) {
      sb.appendChild(h('tr', null, h('td', null, s.name), h('td', null, s.kind),
        [fmt(s.gain_db, 2), fmt(s.cum_gain_db, 2), fmt(s.cum_nf_db, 2), fmt(s.snr_db, 1)].map(function (v) {
          return h('td', { class: 'num' }, v);
        })));
    });
    toast('RF/IC 协同仿真完成');
    loadActivity();
  }).catch(function (e) { formMsg('adsMsg', '协同仿真失败: ' + refusalText(e, adsKeys()), true); });
}

function adsReport() {
  var r = ADS.result;
  if (!r) { toast('先运行链路预算'); return Promise.resolve(null); }
  // The report describes the last budget as it was run, so its input power is the one sent then.
  var lines = ['* Veltrane RF 系统链路预算',
    '* 输入 ' + String(r.pin_dbm) + ' dBm，总增益 ' + fmt(r.total_gain_db, 2) + ' dB，NF ' + fmt(r.total_nf_db, 2) +
      ' dB，OIP3 ' + fmt(r.total_oip3_dbm, 2) + ' dBm，SNR ' + fmt(r.snr_out_db, 1) + ' dB', ''];
  (r.stages || []).forEach(function (s) {
    lines.push([s.name, s.kind, 'G=' + fmt(s.gain_db, 2), 'NF=' + fmt(s.nf_db, 2), 'OIP3=' + fmt(s.oip3_dbm, 2), 'CumG=' + fmt(s.cum_gain_db, 2),
      'CumNF=' + fmt(s.cum_nf_db, 2), 'SNR=' + fmt(s.snr_db, 1)].join('\t'));
  });
  var c = ADS.cosim;
  if (c) {
    lines.push('', 'IC 级：' + c.ic.node + ' 增益 ' + fmt(c.ic.gain_db, 2) + ' dB，带宽 ' + fmtSi(c.ic.bw_hz, 'Hz'),
      '含 IC 系统增益 ' + fmt(c.system.total_gain_db, 2) + ' dB，NF ' + fmt(c.system.total_nf_db, 2) + ' dB');
  }
  return exportText('rf_link_budget.txt', lines.join('\n'));
}

function adsBindings() {
  $('adsNetlist').value = DEMO_NETLIST;
  $('btnAdsLoad').addEventListener('click', adsLoad);
  act('btnAdsRun', adsRun, { msg: 'adsFormMsg' });
  $('btnAdsAdd').addEventListener('click', function () {
    if (!ADS.blocks) ADS.blocks = [];
    ADS.blocks.push({ name: 'NewBlock', kind: 'amp', gain_db: 10, nf_db: 3, oip3_dbm: 20, rl_db: 10, enabled: true });
    adsRenderChain();
    adsChanged();
  });
  $('btnAdsReport').disabled = true;
  $('btnAdsReport').addEventListener('click', adsReport);
  ['adsPin', 'adsBw', 'adsTemp'].forEach(function (id) { $(id).addEventListener('input', adsChanged); });
  $('btnAdsCosim').addEventListener('click', adsCosim);
  $('btnAdsNetlistFromSch').addEventListener('click', function () {
    Promise.resolve(Pages.call('schNetlist')).then(function (t) {
      if (t) { $('adsNetlist').value = t; toast('已取当前原理图网表'); }
    });
  });
  App.onTab.ads = function () { if (!ADS.blocks) return adsLoad(); adsShowResult(); };
}
