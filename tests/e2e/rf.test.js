// RF, microwave and system-chain pages in a real browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, signIn, screenshot, toastText } = require('./harness');

test('RF page: default inductor, model, save, layout RC and SPEF', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="rf"]');
  await toastText(page, '电感提取完成');
  assert.equal(await page.textContent('#rfInfo'), '3.105 nH · Q 2.34 · 60 频点');
  assert.equal(await page.$$eval('#indMetrics > div', (d) => d.length), 8);
  assert.match(await page.textContent('#indModel'), /\.subckt/i);
  await page.click('#btnIndModel');
  assert.equal(await page.textContent('#modalTitle'), 'SPICE 子电路模型');
  await page.click('#modalClose');
  await page.click('#btnIndSave');
  await toastText(page, '电感模型已保存到单元视图 rf');
  const view = await page.evaluate(() => inv('load_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'rf' }));
  assert.deepEqual(Object.keys(view).sort(), ['model', 'result', 'sparams', 'spec']);
  assert.equal(view.spec.rsheet_ohm_sq, 0.008);
  await page.fill('#indW', '0');
  assert.equal(await page.evaluate(() => indSpec()), null);
  await page.fill('#indW', '10');
  // The layout of the selected cell is open in the layout editor.
  await page.waitForFunction(() => S.layout && S.layout.shapes.length > 0);
  await page.click('#btnRfExtract');
  await toastText(page, '已提取 4 个网络寄生');
  assert.equal(await page.textContent('#extRfTag'), '4 网络 · cs_amp');
  await page.click('#btnRfSpef');
  await toastText(page, 'SPEF 已导出：');
  assert.equal(await page.textContent('#modalTitle'), 'SPEF');
  await page.click('#modalClose');
  await screenshot(page, 'rf-1460x940');
  assert.deepEqual(env.errors, []);
});

test('microwave page: synthesis, analysis, sweep, stripline, every filter kind, Bessel and even Chebyshev with its load', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="mw"]');
  await toastText(page, '滤波器综合完成：5 个元件');
  await page.click('#btnMsSynth');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('综合完成'));
  assert.equal(await page.textContent('#msMsg'), '综合完成：Z0=50Ω → W=385.4 µm');
  assert.equal(await page.inputValue('#msW'), '385.4');
  await page.click('#btnMsAnalyze');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('分析完成'));
  assert.equal(await page.textContent('#msMsg'), '分析完成：W=385.4µm h=200µm εr=4.4');
  await page.click('#btnMsS');
  await toastText(page, 'S 参数计算完成');
  assert.match(await page.textContent('#mwInfo'), /^W=385\.4µm Z0=\d+\.\dΩ εeff=\d\.\d{3}$/);
  await page.click('#btnStripline');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('带状线'));
  assert.match(await page.textContent('#msMsg'), /^带状线 Z0 = [\d.]+ Ω$/);
  for (const kind of ['butterworth', 'chebyshev', 'bessel', 'highpass']) {
    await page.selectOption('#fltKind', kind);
    await page.fill('#fltOrder', '3');
    await page.click('#btnFlt');
    await toastText(page, '滤波器综合完成：3 个元件');
    assert.equal(await page.$$eval('#fltTbl tbody tr', (r) => r.length), 3);
  }
  // Bessel, order 3: the textbook maximally flat delay values (−3 dB at ω = 1), scaled to
  // 1 GHz and 50 Ω, and −3 dB at the cut-off.
  const wc = 2 * Math.PI * 1e9;
  await page.selectOption('#fltKind', 'bessel');
  await page.fill('#fltOrder', '3');
  await page.click('#btnFlt');
  // The toast of the high-pass design reads the same; the design itself tells them apart.
  await page.waitForFunction(() => MW.filter && MW.filter.design.kind === 'Bessel');
  const bessel = await page.evaluate(() => MW.filter);
  assert.equal(bessel.design.kind, 'Bessel');
  const besselWant = [0.3374 * 50 / wc, 0.9705 / (50 * wc), 2.2034 * 50 / wc];
  bessel.components.forEach((c, i) => {
    assert.equal(c.kind, i % 2 === 0 ? 'L' : 'C');
    assert.ok(Math.abs(c.value / besselWant[i] - 1) < 1e-4, `${c.kind}${i + 1} ${c.value}`);
  });
  assert.ok(Math.abs(bessel.response[60][1] + 10 * Math.log10(2)) < 1e-6);
  assert.deepEqual(await page.$$eval('#fltTbl tbody td:nth-child(3)', (t) => t.map((e) => e.textContent)),
    ['2.685 nH', '3.089 pF', '17.534 nH']);
  assert.equal(await page.textContent('#fltLoad'), 'RL负载50 Ω');
  assert.equal(await page.textContent('#fltNote'), '');

  // Chebyshev 0.5 dB, order 4: ended in g5·Z0 = 1.9841·50 Ω, which keeps the passband within
  // the ripple.
  await page.selectOption('#fltKind', 'chebyshev');
  await page.fill('#fltOrder', '4');
  await page.fill('#fltRipple', '0.5');
  await page.click('#btnFlt');
  await toastText(page, '滤波器综合完成：4 个元件');
  const cheb = await page.evaluate(() => MW.filter);
  assert.equal(cheb.design.kind, 'Chebyshev');
  assert.ok(Math.abs(cheb.design.load_ohm - 1.9841 * 50) < 0.01, String(cheb.design.load_ohm));
  assert.equal(await page.textContent('#fltLoad td:nth-child(3)'), '99.21 Ω');
  const passband = cheb.response.filter((p) => p[0] <= 1e9).map((p) => p[1]);
  assert.ok(Math.min(...passband) > -0.5002, String(Math.min(...passband)));
  assert.ok(Math.max(...passband) < 1e-9);

  // An order above the largest ladder is designed at 12, and the page says so.
  await page.fill('#fltOrder', '50');
  await page.click('#btnFlt');
  assert.match(await toastText(page, '滤波器综合完成：12 个元件'), /（阶数已限制为 12）$/);
  assert.equal(await page.textContent('#fltNote'), '阶数已限制为 12');
  assert.equal(await page.$$eval('#fltTbl tbody tr', (r) => r.length), 12);
  await page.fill('#fltOrder', '5');
  await page.click('#btnFlt');
  await toastText(page, '滤波器综合完成：5 个元件');
  assert.equal(await page.textContent('#fltNote'), '');

  // A non-physical input is refused with the field named.
  await page.fill('#fltZ0', '-50');
  await page.click('#btnFlt');
  assert.equal(await page.textContent('#fltMsg'), 'Z0 (Ω) 必须在 0.001 到 1e6 之间');
  await page.fill('#fltZ0', '50');
  await screenshot(page, 'microwave-1460x940');
  assert.deepEqual(env.errors, []);
});

test('system chain: default chain, editing, budget, co-simulation and report', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="ads"]');
  await page.waitForFunction(() => ADS.result !== null);
  assert.equal(await page.$$eval('#adsTbl tbody tr', (r) => r.length), 6);
  assert.equal(await page.$$eval('#adsResTbl tbody tr', (r) => r.length), 6);
  const firstName = await page.evaluate(() => ADS.blocks[0].name);
  // Reorder, remove and add blocks.
  await page.click('#adsTbl tbody tr:nth-child(1) button:nth-child(2)');
  assert.equal(await page.evaluate(() => ADS.blocks[1].name), firstName);
  await page.click('#adsTbl tbody tr:nth-child(1) button:nth-child(1)');
  assert.equal(await page.evaluate(() => ADS.blocks[1].name), firstName);
  await page.click('#adsTbl tbody tr:nth-child(6) button:nth-child(3)');
  assert.equal(await page.evaluate(() => ADS.blocks.length), 5);
  await page.click('#btnAdsAdd');
  assert.equal(await page.evaluate(() => ADS.blocks[5].name), 'NewBlock');
  await page.fill('#adsTbl tbody tr:nth-child(6) td:nth-child(4) input', '12');
  assert.equal(await page.evaluate(() => ADS.blocks[5].gain_db), 12);
  await page.click('#btnAdsRun');
  await page.waitForFunction(() => ADS.result && ADS.result.stages.length === 6);
  // Co-simulation with the schematic's netlist.
  await page.click('#btnAdsNetlistFromSch');
  await toastText(page, '已取当前原理图网表');
  await page.click('#btnAdsCosim');
  await page.waitForFunction(() => /^IC 级：|^协同仿真失败/.test($('adsMsg').textContent));
  assert.match(await page.textContent('#adsMsg'), /^IC 级：.+ 增益 .+ dB，-3dB 带宽 .+，\d+ 个频点$/);
  assert.equal(await page.$$eval('#adsCosimTbl tbody tr', (r) => r.length), 9);
  await page.fill('#adsInsertAt', '-1');
  await page.click('#btnAdsCosim');
  assert.equal(await page.textContent('#adsMsg'), '插入位置 必须是非负整数');
  await page.fill('#adsInsertAt', '2');
  await page.fill('#adsNetlist', 'R1 a\n.op');
  await page.click('#btnAdsCosim');
  await page.waitForFunction(() => $('adsMsg').textContent.startsWith('协同仿真失败: '));
  // The budget follows the typed power, and the report describes it.
  await page.fill('#adsPin', '-80');
  await page.waitForFunction(() => ADS.result.pin_dbm === -80);
  await page.click('#btnAdsReport');
  const t1 = await toastText(page, '已导出到 ');
  const report = fs.readFileSync(t1.replace('已导出到 ', ''), 'utf8').split('\n');
  assert.equal(report[0], '* Veltrane RF 系统链路预算');
  assert.match(report[1], /^\* 输入 -80 dBm，总增益 /);
  assert.ok(report.some((l) => l.startsWith('IC 级：')));
  assert.equal(report[3].split('\t').length, 8);
  await screenshot(page, 'chain-1460x940');
  assert.deepEqual(env.errors, []);
});

test('RF ranges: the pages refuse what the core refuses, with the field marked', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const invalid = (sel) => page.getAttribute(sel, 'aria-invalid');
  // [tab, field, value, button, message box, message]
  const cases = [
    ['rf', '#indF', '1e30', '#btnInd', '#indMsg', '频率 (Hz) 必须在 1 到 1e12 之间'],
    ['rf', '#indD', '1e308', '#btnInd', '#indMsg', '外径 D (µm) 必须大于 0 且不大于 100000'],
    ['mw', '#msH', '1e308', '#btnMsS', '#msMsg', '基板厚 h (µm) 必须在 0.001 到 1e6 之间'],
    ['mw', '#msW', '1e308', '#btnStripline', '#msMsg', '线宽 W (µm) 必须在 0.001 到 1e6 之间'],
    ['mw', '#msT', '-1', '#btnStripline', '#msMsg', '带状线 t (µm) 必须在 0 到 1e6 之间'],
    ['mw', '#msTand', '1e308', '#btnMsAnalyze', '#msMsg', 'tanδ 必须在 0 到 10 之间'],
    ['mw', '#msF', '0.5', '#btnMsAnalyze', '#msMsg', '频率 (Hz) 必须在 1 到 1e12 之间'],
    ['mw', '#fltFc', '1e308', '#btnFlt', '#fltMsg', '截止频率 (Hz) 必须在 1 到 1e15 之间'],
    ['ads', '#adsIcNf', '-3', '#btnAdsCosim', '#adsMsg', 'IC 噪声系数 (dB) 必须在 0 到 300 之间'],
  ];
  for (const [tab, field, value, button, box, message] of cases) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    if (tab === 'ads') await page.waitForFunction(() => ADS.result !== null);
    const before = await page.inputValue(field);
    await page.fill(field, value);
    await page.click(button);
    assert.equal(await page.textContent(box), message, field);
    assert.equal(await invalid(field), 'true', field);
    await page.fill(field, before);
  }

  // A Chebyshev ripple of 0 or less, and a noise figure below 0 dB in the chain table.
  await page.click('#tabs button[data-tab="mw"]');
  await page.selectOption('#fltKind', 'chebyshev');
  await page.fill('#fltRipple', '-2');
  await page.click('#btnFlt');
  assert.equal(await page.textContent('#fltMsg'), '纹波 (dB) 必须在 1e-6 到 100 之间');
  assert.equal(await invalid('#fltRipple'), 'true');
  await page.fill('#fltRipple', '0.5');
  await page.click('#btnFlt');
  await toastText(page, '滤波器综合完成');
  assert.equal(await invalid('#fltRipple'), null);
  await page.click('#tabs button[data-tab="ads"]');
  const nf = '#adsTbl tbody tr:nth-child(2) input[data-key="nf_db"]';
  await page.fill(nf, '-3');
  await page.click('#btnAdsRun');
  assert.match(await page.textContent('#adsFormMsg'), /NF dB 必须在 0 到 300 之间$/);
  assert.equal(await invalid(nf), 'true');
  await page.fill(nf, '1.1');

  // What only the core knows, the impedance the synthesis reaches on this substrate, is refused
  // by the core and the field marked the same way.
  await page.click('#tabs button[data-tab="mw"]');
  await page.fill('#msZ0', '1000');
  await page.click('#btnMsSynth');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('综合失败: '));
  // The refusal stands in the form's line, the key turned into the field's label.
  assert.match(await page.textContent('#msMsg'), /^综合失败: [^`]+ 须在 1\.74 到 241\.9 之间.*收到 1000$/);
  assert.equal(await invalid('#msZ0'), 'true');
  await page.fill('#msZ0', '50');
  await page.click('#btnMsSynth');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('综合完成'));
  assert.equal(await invalid('#msZ0'), null);

  // A strip of no thickness is a stripline like any other.
  await page.fill('#msW', '380');
  await page.fill('#msT', '0');
  await page.click('#btnStripline');
  await page.waitForFunction(() => $('msMsg').textContent.startsWith('带状线'));
  assert.equal(await page.textContent('#msMsg'), '带状线 Z0 = 37.35 Ω');
  assert.deepEqual(env.errors, []);
});
