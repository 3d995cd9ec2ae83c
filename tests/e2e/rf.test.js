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

test('microwave page: synthesis, analysis, sweep, stripline and every filter kind', async (t) => {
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
  // The report describes the last budget as run, not a power typed since.
  await page.fill('#adsPin', '-80');
  await page.click('#btnAdsReport');
  const t1 = await toastText(page, '已导出到 ');
  const report = fs.readFileSync(t1.replace('已导出到 ', ''), 'utf8').split('\n');
  assert.equal(report[0], '* Veltrane RF 系统链路预算');
  assert.match(report[1], /^\* 输入 -90 dBm，总增益 /);
  assert.ok(report.some((l) => l.startsWith('IC 级：')));
  assert.equal(report[3].split('\t').length, 8);
  await screenshot(page, 'chain-1460x940');
  assert.deepEqual(env.errors, []);
});
