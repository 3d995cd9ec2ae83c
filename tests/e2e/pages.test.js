// What a designer reads on the pages: charts at their shown size, the marked chart mode, trace
// colours, the S-parameter floor, number fields checked before a call, and units.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, signIn, screenshot, toastText, edPoint, edShow } = require('./harness');

// Records what each canvas draws since it was last cleared: texts with their font, alignment and
// width, and filled rectangles with their colour.
function recordCharts(page) {
  return page.evaluate(() => {
    window.drawn = {};
    const P = CanvasRenderingContext2D.prototype;
    const clear = P.clearRect, text = P.fillText, rect = P.fillRect;
    const log = (ctx) => (drawn[ctx.canvas.id] = drawn[ctx.canvas.id] || []);
    P.clearRect = function (...a) { drawn[this.canvas.id] = []; return clear.apply(this, a); };
    P.fillText = function (s, x, y, ...rest) {
      const tr = this.getTransform();
      log(this).push({ t: String(s), x, y, w: this.measureText(s).width, font: this.font, align: this.textAlign,
        turned: tr.b !== 0, scale: tr.a });
      return text.call(this, s, x, y, ...rest);
    };
    P.fillRect = function (x, y, w, h) {
      log(this).push({ rect: true, x, y, w, h, color: this.fillStyle });
      return rect.call(this, x, y, w, h);
    };
  });
}

// The chart's size on screen and in its backing store, and the texts it drew that reach outside
// the canvas or are smaller than 11 px.
function chartState(page, id) {
  return page.evaluate((cid) => {
    const cv = $(cid);
    const items = drawn[cid] || [];
    const texts = items.filter((d) => !d.rect);
    const reach = (d) => (d.align === 'center' ? [d.x - d.w / 2, d.x + d.w / 2]
      : d.align === 'right' ? [d.x - d.w, d.x] : [d.x, d.x + d.w]);
    return {
      css: [cv.clientWidth, cv.clientHeight], store: [cv.width, cv.height], dpr: devicePixelRatio,
      small: texts.filter((d) => Number(/([\d.]+)px/.exec(d.font)[1]) < 11).map((d) => d.t),
      outside: texts.filter((d) => !d.turned).filter((d) => {
        const [a, b] = reach(d);
        return a < 0 || b > cv.clientWidth || d.y < 0 || d.y > cv.clientHeight;
      }).map((d) => d.t),
      ticksX: texts.filter((d) => d.align === 'center' && !d.turned).map((d) => d.t),
      ticksY: texts.filter((d) => d.align === 'right' && /^-?[\d.]+$/.test(d.t)).map((d) => d.t),
      texts: texts.map((d) => d.t),
      swatches: items.filter((d) => d.rect && d.h === 3).map((d) => d.color)
    };
  }, id);
}

function assertReadable(st, what) {
  assert.ok(st.texts.length > 0, what + ' drew no text');
  assert.deepEqual(st.store, [Math.round(st.css[0] * st.dpr), Math.round(st.css[1] * st.dpr)], what);
  assert.deepEqual(st.small, [], what);
  assert.deepEqual(st.outside, [], what);
}

const ENG = /^-?\d+(\.\d+)?[kMGTmµnpf]?$/;
const WITH_UNIT = /^-?[\d.]+(e[+-]\d+)? ?(dB|[fpnµmkMG]?(V|A|W|Hz|Ω))$/;

test('simulation chart: drawn at its shown size, redrawn on resize, the marked mode, own colours, op points at the table', async (t) => {
  const env = await launch(t, { scale: 2 });
  const { page } = env;
  await signIn(env);
  await recordCharts(page);
  await page.click('#tabs button[data-tab="sim"]');
  await page.click('#btnRunSim');
  await toastText(page, '仿真完成');
  // The ac result: the marked button is dB and the chart is in dB.
  await page.click('#simAnalyses button:nth-child(2)');
  assert.deepEqual(await page.evaluate(() => [Sim.mode, $$('#simSignals button.on').map((b) => b.textContent)]),
    ['db', ['dB']]);
  let st = await chartState(page, 'simCanvas');
  assertReadable(st, 'ac chart at 1460x940');
  assert.ok(st.texts.includes('幅值 (dBV / dBA)'), st.texts.join());
  const freqTicks = st.ticksX.filter((x) => x !== 'freq');
  assert.ok(freqTicks.length >= 4, String(freqTicks));
  freqTicks.forEach((x) => assert.match(x, ENG));
  assert.ok(freqTicks.includes('1k') && freqTicks.includes('1G'), String(freqTicks));
  // Five traces less V(vdd), which has no AC drive: four colours.
  assert.equal(st.swatches.length, 4);
  assert.equal(new Set(st.swatches).size, 4);
  // Phase, then another result and back: each time the marked button is what is drawn.
  await page.click('#simSignals button:nth-child(2)');
  assert.equal(await page.evaluate(() => Sim.mode), 'phase');
  await page.click('#simAnalyses button:nth-child(3)');
  assert.deepEqual(await page.evaluate(() => [Sim.mode, $$('#simSignals button.on').map((b) => b.textContent)]),
    ['mag', ['全部']]);
  st = await chartState(page, 'simCanvas');
  assert.ok(st.texts.includes('电压 (V) / 电流 (A)'), st.texts.join());
  assert.equal(new Set(st.swatches).size, st.swatches.length);
  await page.click('#simAnalyses button:nth-child(2)');
  assert.equal(await page.evaluate(() => Sim.mode), 'db');
  // A narrower window: the chart is drawn again at its new size.
  const before = st.css[0];
  await page.setViewportSize({ width: 1120, height: 700 });
  await page.waitForFunction((w) => $('simCanvas').clientWidth !== w && $('simCanvas').width === Math.round($('simCanvas').clientWidth * 2), before);
  st = await chartState(page, 'simCanvas');
  assertReadable(st, 'ac chart at 1120x700');
  await screenshot(page, 'sim-ac-1120x700');
  // The operating point: no chart of lone dots, a line that points at the table.
  await page.click('#simAnalyses button:nth-child(1)');
  assert.deepEqual(await page.evaluate(() => [$('simChart').hidden, $('simChartNote').hidden]), [true, false]);
  assert.match(await page.textContent('#simChartNote'), /见下表/);
  assert.equal(await page.$$eval('#simSignals button', (b) => b.length), 0);
  await screenshot(page, 'sim-op-1120x700');
  // Every figure of the table carries its unit.
  const values = await page.$$eval('#simTbl tbody td.num', (c) => c.map((x) => x.textContent));
  assert.ok(values.length > 10);
  // A -3 dB point the flat V(in) never reaches says so with the sweep's end.
  values.forEach((v) => assert.ok(WITH_UNIT.test(v) || /^未达到（扫描至 [\d.]+ [kMG]?Hz）$/.test(v), v));
  assert.ok(values.some((v) => /^未达到/.test(v)));
  assert.deepEqual(env.errors, []);
});

test('S-parameter chart: a matched line stops at -100 dB and says so; the Smith chart stays round', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await recordCharts(page);
  await page.click('#tabs button[data-tab="mw"]');
  await page.waitForFunction(() => MW.filter !== null);
  await page.click('#btnMsS');
  await toastText(page, 'S 参数计算完成');
  const st = await chartState(page, 'mwCanvas');
  assertReadable(st, 'S-parameter chart');
  const depth = Math.min(...st.ticksY.map(Number));
  assert.equal(depth, -100);
  assert.ok(st.texts.some((x) => x.startsWith('低于 -100 dB')), String(st.texts));
  st.ticksX.filter((x) => x !== '频率 (Hz)').forEach((x) => assert.match(x, ENG));
  // A mismatched load keeps the whole depth of its curve, and no note.
  await page.fill('#msZl', '75');
  await page.evaluate(() => { drawn.mwCanvas = []; });
  await page.click('#btnMsS');
  await page.waitForFunction(() => (drawn.mwCanvas || []).some((d) => d.t === '|S11| dB'));
  const mis = await chartState(page, 'mwCanvas');
  assert.ok(Math.min(...mis.ticksY.map(Number)) > -100);
  assert.ok(!mis.texts.some((x) => x.startsWith('低于')));
  const smith = await page.evaluate(() => {
    const cv = $('mwSmith');
    return [cv.clientWidth, cv.clientHeight, cv.width, cv.height];
  });
  assert.ok(smith[0] > 100 && smith[1] > 100);
  assert.equal(smith[2] / smith[3], smith[0] / smith[1]);
  assert.deepEqual(env.errors, []);
});

// [tab, field, value typed, button, message box, message, command that must not be called]
const BAD_FIELDS = [
  ['rf', 'indW', 'abc', 'btnInd', 'indMsg', '线宽 W (µm) 必须大于 0 且不大于 100000', 'inductor'],
  ['rf', 'indS', '-1', 'btnInd', 'indMsg', '间距 S (µm) 必须在 0 到 100000 之间', 'inductor'],
  ['rf', 'indD', '', 'btnInd', 'indMsg', '外径 D (µm) 必须大于 0 且不大于 100000', 'inductor'],
  ['mw', 'msH', '-200', 'btnMsSynth', 'msMsg', '基板厚 h (µm) 必须在 0.001 到 1e6 之间', 'microstrip_synth'],
  ['mw', 'msEr', '0.5', 'btnMsAnalyze', 'msMsg', 'εr 必须在 1 到 100000 之间', 'microstrip_analyze'],
  ['mw', 'msZ0', '0', 'btnMsS', 'msMsg', 'Z0 (Ω) 必须是正数', 'microstrip_sparams'],
  ['mw', 'msT', 'x', 'btnStripline', 'msMsg', '带状线 t (µm) 必须在 0 到 1e6 之间', 'stripline'],
  ['mw', 'fltOrder', '0', 'btnFlt', 'fltMsg', '阶数 必须是正整数', 'filter_design'],
  ['mw', 'fltFc', '1e9x', 'btnFlt', 'fltMsg', '截止频率 (Hz) 必须在 1 到 1e15 之间', 'filter_design'],
  ['ads', 'adsBw', '-1', 'btnAdsRun', 'adsFormMsg', '带宽 (Hz) 必须是正数', 'rf_cascade'],
  ['ads', 'adsTemp', '-300', 'btnAdsRun', 'adsFormMsg', '温度 (°C) 必须高于绝对零度（-273.15 °C）', 'rf_cascade'],
  ['ads', 'adsIcNf', '-3', 'btnAdsCosim', 'adsMsg', 'IC 噪声系数 (dB) 必须在 0 到 300 之间', 'rf_cosim'],
  ['ade', 'adeStop', 'abc', 'btnRunAde', 'adeMsg', '终点 必须是数字', 'run_ade'],
  ['ade', 'adeSteps', '0', 'btnRunAde', 'adeMsg', '点数 必须是 1 到 30 之间的整数', 'run_ade']
];

test('number fields: a bad value is marked, focused and named, nothing is computed and nothing typed is lost', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.evaluate(() => {
    window.calls = [];
    const real = inv;
    inv = (cmd, args) => { calls.push(cmd); return real(cmd, args); };
  });
  const ready = { rf: () => RF.ind !== null, mw: () => MW.filter !== null, ads: () => ADS.result !== null, ade: () => true };
  for (const [tab, id, value, button, msg, text, cmd] of BAD_FIELDS) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    await page.waitForFunction(ready[tab]);
    const good = await page.inputValue('#' + id);
    await page.fill('#' + id, value);
    await page.evaluate(() => { calls.length = 0; });
    await page.click('#' + button);
    await page.waitForTimeout(50);
    const got = await page.evaluate((f) => ({
      calls: calls.slice(), invalid: $(f.id).getAttribute('aria-invalid'), bad: $(f.id).classList.contains('bad'),
      focus: document.activeElement.id, msg: $(f.msg).textContent, value: $(f.id).value
    }), { id, msg });
    assert.deepEqual(got, { calls: [], invalid: 'true', bad: true, focus: id, msg: text, value }, id + '=' + value);
    // Mended, the same button computes and the mark goes.
    await page.fill('#' + id, good);
    await page.click('#' + button);
    await page.waitForFunction((c) => calls.includes(c), cmd);
    assert.equal(await page.getAttribute('#' + id, 'aria-invalid'), null, id);
    assert.notEqual(await page.textContent('#' + msg), text);
  }
  // A block figure of the chain table is named by its block and column.
  await page.click('#tabs button[data-tab="ads"]');
  const nf = '#adsTbl tbody tr:nth-child(2) td:nth-child(5) input';
  await page.fill(nf, '');
  await page.evaluate(() => { calls.length = 0; });
  await page.click('#btnAdsRun');
  assert.equal(await page.textContent('#adsFormMsg'), 'LNA · NF dB 必须在 0 到 300 之间');
  assert.equal(await page.getAttribute(nf, 'aria-invalid'), 'true');
  assert.deepEqual(await page.evaluate(() => calls), []);
  // The core's own refusal of an argument carries the field's label.
  const refused = await page.evaluate(() => inv('microstrip_synth', { z0: null, h_um: 200, er: 4.4 })
    .then(() => 'answered', (e) => argError(e, fieldKeys(msFields(['z0', 'h_um', 'er'])))));
  assert.equal(refused, 'Z0 (Ω): invalid type: null, expected f64');
  assert.deepEqual(env.errors, []);
});

test('layout path width: a bad width keeps the path being drawn and names the field', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.layout.shapes.length > 0);
  const n = await page.evaluate(() => S.layout.shapes.length);
  await page.click('#layTools button[data-lt="path"]');
  await page.fill('#layWidth', 'abc');
  await edShow(page, 'lay', { x: 0, y: 0, w: 1100, h: 620 });
  const p1 = await edPoint(page, 'lay', 700, 560), p2 = await edPoint(page, 'lay', 780, 560);
  const p3 = await edPoint(page, 'lay', 820, 560);
  const at = (x) => (x === 700 ? p1 : x === 780 ? p2 : p3);
  await page.mouse.click(...at(700, 560));
  await page.mouse.dblclick(...at(780, 560));
  assert.deepEqual(await page.evaluate(() => [S.layout.shapes.length, !!Lay.draft, $('layMsg').textContent,
    $('layWidth').getAttribute('aria-invalid'), $('layWidth').value]), [n, true, '宽度(路径) 必须是正数', 'true', 'abc']);
  await page.fill('#layWidth', '4');
  await page.mouse.dblclick(...at(820, 560));
  const last = await page.evaluate(() => S.layout.shapes[S.layout.shapes.length - 1]);
  assert.deepEqual([last.kind, last.width], ['path', 4]);
  assert.deepEqual(env.errors, []);
});

test('sweep table: every value carries its unit', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="ade"]');
  await page.click('#btnRunAde');
  await toastText(page, 'ADE 运行完成');
  const values = await page.$$eval('#adeTbl tbody td.num', (c) => c.map((x) => [x.textContent, x.title]));
  assert.ok(values.length > 10);
  // A -3 dB point the sweep never reaches carries no number, and says where the sweep ended.
  values.forEach(([v, title]) => assert.ok(WITH_UNIT.test(v) ||
    (v === '未达到' && /^扫描至 [\d.]+ [kMG]?Hz 仍未降到 -3 dB$/.test(title)), v));
});
