// Schematic editor, simulation, sweep and netlist-export pages in a real browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, signIn, screenshot, toastText, edPoint, edModel } = require('./harness');

// Clicks the schematic canvas at the whole client pixel nearest to drawing coordinates (x, y);
// answers the drawing coordinates of that pixel on the 10-unit snap grid.
async function clickSch(page, x, y, opts) {
  const [px, py] = await edPoint(page, 'sch', x, y);
  const cx = Math.round(px), cy = Math.round(py);
  await page.mouse.click(cx, cy, opts);
  const m = await edModel(page, 'sch', cx, cy);
  return [Math.round(m[0] / 10) * 10, Math.round(m[1] / 10) * 10];
}

test('schematic editor: place, wire, edit, rotate, delete, save and reload', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  // A fresh cell starts with an empty drawing named after it.
  await page.evaluate(() => inv('create_cell', { library: 'VELTRANE_DEMO', cell: 'draw' }).then(reloadWorkspace)
    .then(() => selectCell('VELTRANE_DEMO', 'draw')));
  await page.click('#tabs button[data-tab="sch"]');
  await page.waitForFunction(() => S.sch && S.sch.name === 'draw');
  assert.deepEqual(await page.evaluate(() => S.sch.analyses), ['.op', '.tran 10n 5u']);
  const kinds = await page.$$eval('#schPalette button', (b) => b.map((x) => x.textContent));
  assert.equal(kinds.length, 13);
  // Place every kind of the palette on a grid; X (subcircuits) is shown disabled.
  assert.deepEqual(await page.$eval('#schPalette button:nth-child(12)', (b) => [b.textContent, b.disabled, b.title]),
    ['X', true, '暂不支持子电路']);
  const at = [];
  for (let i = 0; i < 11; i++) {
    await page.click(`#schPalette button:nth-child(${i + 1})`);
    at.push(await clickSch(page, 100 + (i % 6) * 170, 150 + Math.floor(i / 6) * 250));
  }
  const pos = await page.evaluate(() => S.sch.components.map((c) => [c.x, c.y]));
  assert.deepEqual(pos, at.map((p) => [Math.round(p[0]), Math.round(p[1])]));
  const placed = await page.evaluate(() => S.sch.components.map((c) => [c.kind, c.name, c.value]));
  assert.deepEqual(placed.map((p) => p[0]), ['R', 'C', 'L', 'NMOS', 'PMOS', 'D', 'V', 'I', 'E', 'GND', 'PORT']);
  // Each prefix counts on its own.
  assert.deepEqual(placed[0], ['R', 'R1', '1k']);
  assert.deepEqual(placed[3], ['NMOS', 'M1', '']);
  assert.deepEqual(placed[4], ['PMOS', 'M2', '']);
  assert.deepEqual(placed[8], ['E', 'E1', '10']);
  // Wire R1 pin 2 to C2 pin 1 (pins sit 48 px left and right of the centre).
  await clickSch(page, 100 + 48, 150);
  await clickSch(page, 270 - 48, 150);
  assert.deepEqual(await page.evaluate(() => S.sch.wires.map((w) => [w.a.split(':')[1], w.b.split(':')[1]])), [['2', '1']]);
  // Select R1, edit its properties, rotate it.
  await clickSch(page, 100, 150);
  assert.equal(await page.textContent('#schSel'), `R · R1 @ (${pos[0][0]}, ${pos[0][1]}) rot=0`);
  await page.fill('#propValue', ' 4.7k ');
  await page.click('#btnApply');
  await toastText(page, '属性已应用到 R1');
  await page.click('#btnRot');
  assert.equal(await page.evaluate(() => S.sch.components[0].value + '/' + S.sch.components[0].rot), '4.7k/90');
  // Delete the capacitor with the Delete key: its wire goes too.
  await clickSch(page, 270, 150);
  await page.keyboard.press('Delete');
  assert.equal(await page.evaluate(() => S.sch.components.length + ':' + S.sch.wires.length), '10:0');
  await page.click('#btnSaveSch');
  await toastText(page, '原理图已保存到 VELTRANE_DEMO/draw');
  // Select another cell and come back: the saved drawing loads.
  await page.evaluate(() => selectCell('VELTRANE_DEMO', 'cs_amp'));
  await page.waitForFunction(() => S.sch && S.sch.name === 'cs_amp');
  await page.evaluate(() => selectCell('VELTRANE_DEMO', 'draw'));
  await page.waitForFunction(() => S.sch && S.sch.name === 'draw' && S.sch.components.length === 10);
  // The E part is netlisted with its four nets and its gain.
  await page.click('#btnNetlist');
  await page.waitForSelector('#modal.on');
  assert.match(await page.textContent('#modalBody pre'), /^E1 \S+ \S+ \S+ \S+ 10$/m);
  await page.click('#modalClose');
  await screenshot(page, 'schematic-1460x940');
  assert.deepEqual(env.errors, []);
});

test('test circuit to netlist dialog and to the simulation page', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#btnSchTest');
  await toastText(page, '已插入共源放大器测试电路');
  await page.click('#btnNetlist');
  await page.waitForSelector('#modal.on');
  assert.equal(await page.textContent('#modalTitle'), 'SPICE 网表');
  const text = await page.textContent('#modalBody pre');
  assert.match(text, /^M1 /m);
  assert.match(text, /\.ac dec 20 10 1g/);
  await page.click('#modalClose');
  await page.click('#btnSchToSim');
  await toastText(page, '网表已送入仿真页');
  assert.equal(await page.getAttribute('#page-sim', 'class'), 'page on');
  assert.equal(await page.inputValue('#simNetlist'), text);
  await page.click('#btnRunSim');
  await page.waitForFunction(() => /^完成：2 个分析/.test($('simMsg').textContent));
});

test('simulation page: demo netlist, analyses, signals, modes, table, plot and report', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="sim"]');
  assert.equal(await page.evaluate(() => $('simNetlist').value === DEMO_NETLIST), true);
  await page.click('#btnRunSim');
  await toastText(page, '仿真完成');
  const msg = await page.textContent('#simMsg');
  assert.match(msg, /^完成：3 个分析 · .+ \/ .+$/);
  assert.deepEqual(await page.$$eval('#simAnalyses button', (b) => b.map((x) => x.textContent)), ['op', 'ac', 'dc']);
  assert.equal(await page.textContent('#simInfo'), '3 个分析');
  const rows = await page.$$eval('#simTbl tbody tr', (r) => r.map((x) => [...x.cells].map((c) => c.textContent)));
  assert.ok(rows.some((r) => r[0] === 'op'));
  assert.ok(rows.some((r) => r[0] === 'ac'));
  assert.ok(rows.filter((r) => r[0] === 'op').length <= 12 + 10);
  await page.click('#simAnalyses button:nth-child(2)');
  assert.deepEqual(await page.$$eval('#simSignals button', (b) => b.slice(0, 2).map((x) => x.textContent)), ['dB', '相位']);
  await page.click('#simSignals button:nth-child(2)');
  assert.equal(await page.evaluate(() => Sim.mode), 'phase');
  await page.click('#simSignals button:nth-child(3)');
  assert.equal(await page.evaluate(() => Sim.mode + ':' + (Sim.trace !== null)), 'db:true');
  assert.match(await page.textContent('#simSignals'), /freq · 161 点/);
  await page.click('#simAnalyses button:nth-child(3)');
  assert.equal(await page.textContent('#simSignals button:first-child'), '全部');
  await screenshot(page, 'simulation-1460x940');
  // Report.
  await page.click('#btnSimLog');
  const t1 = await toastText(page, '已导出到 ');
  const report = fs.readFileSync(t1.replace('已导出到 ', ''), 'utf8');
  assert.match(report, /^\* Veltrane 仿真报告\n\* 时间 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\n\nANALYSIS op \(-, 0 点\)/);
  assert.match(report, /ANALYSIS ac \(/);
  assert.ok(!report.endsWith('\n\n\n'));
  // Error paths: blank netlist, a parse error.
  await page.fill('#simNetlist', '  \n ');
  await page.click('#btnRunSim');
  await page.waitForFunction(() => $('simMsg').textContent === '请先输入网表' && $('simMsg').classList.contains('err'));
  await page.fill('#simNetlist', 'R1 a\n.op');
  await page.click('#btnRunSim');
  await page.waitForFunction(() => /^仿真失败: /.test($('simMsg').textContent) && $('simMsg').classList.contains('err'));
  // The earlier results stay.
  assert.equal(await page.$$eval('#simAnalyses button', (b) => b.length), 3);
  // Save to the cell and read back.
  await page.fill('#simNetlist', 'V1 a 0 1\nR1 a 0 1k\n.op');
  await page.click('#btnSimSave');
  await toastText(page, '网表已保存到单元视图 netlist');
  const view = await page.evaluate(() => inv('load_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'netlist' }));
  assert.deepEqual(view, { netlist: 'V1 a 0 1\nR1 a 0 1k\n.op' });
});

test('sweep page: RD of the demo netlist across three corners', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="ade"]');
  // The default parameter is the demo netlist's own resistor.
  assert.equal(await page.inputValue('#adeParam'), 'RD');
  assert.equal(await page.evaluate(() => $('adeNetlist').value === DEMO_NETLIST), true);
  assert.deepEqual(await page.$$eval('#adeCorners button', (b) => b.map((x) => x.textContent + (x.className === 'on' ? '*' : ''))),
    ['TT*', 'FF*', 'SS*', 'FS', 'SF']);
  const vals = await page.evaluate(() => [parseVal('1k'), parseVal('1MEG'), parseVal('1m'), parseVal('1kohm'), parseVal('1 k'),
    parseVal('+1'), parseVal('.5'), parseVal('5e'), parseVal('1x')]);
  // As in a netlist: letters after the suffix are a unit and ignored; a sign is a sign.
  assert.deepEqual(vals.map((v) => (Number.isNaN(v) ? 'NaN' : v)), [1000, 1e6, 0.001, 1000, 'NaN', 1, 0.5, 'NaN', 'NaN']);
  await page.fill('#adeStart', '2k');
  await page.fill('#adeStop', '6k');
  await page.fill('#adeSteps', '3');
  await page.click('#btnRunAde');
  await toastText(page, 'ADE 运行完成');
  assert.equal(await page.textContent('#adeMsg'), '完成 9 个工况（TT/FF/SS × 3 点）');
  assert.match(await page.textContent('#adeInfo'), /^9 工况 · \d+ 条指标$/);
  const first = await page.$$eval('#adeTbl tbody tr:first-child td', (c) => c.map((x) => x.textContent));
  assert.equal(first[0], 'TT');
  assert.equal(first[1], 'RD=2.000 k');
  await screenshot(page, 'sweep-1460x940');
  // A name the netlist does not hold is refused before any run; the earlier results stay.
  await page.fill('#adeParam', 'R1');
  await page.click('#btnRunAde');
  await page.waitForFunction(() => $('adeMsg').classList.contains('err'));
  assert.equal(await page.textContent('#adeMsg'), '运行失败: 扫描参数 R1 不在网表中');
  assert.match(await page.textContent('#adeInfo'), /^9 工况 · \d+ 条指标$/);
  await page.fill('#adeParam', 'RD');
  // The request the page builds from its fields (captured at the command wrapper).
  const sent = await page.evaluate(async () => {
    const real = inv;
    const got = [];
    inv = (cmd, args) => {
      if (cmd !== 'run_ade') return real(cmd, args);
      got.push(args);
      return Promise.reject(new Error('captured'));
    };
    const set = (f) => { Object.keys(f).forEach((k) => { $(k).value = f[k]; }); return runAde(); };
    await set({ adeParam: 'R1', adeStart: '10k', adeStop: '1k', adeSteps: '4', adeAnalyses: ' , .tran' });
    await set({ adeStart: '1k', adeSteps: '1' });
    // A count that is no whole number from 1 to 30 is refused before any call.
    const refused = [];
    for (const v of ['0', '', 'x', '100', '2.5']) {
      await set({ adeSteps: v });
      refused.push([got.length, $('adeSteps').value, $('adeSteps').getAttribute('aria-invalid'), $('adeMsg').textContent]);
    }
    $('adeSteps').value = '30';
    await runAde();
    $$('#adeCorners button').filter((b) => b.textContent === 'SF')[0].click();
    $$('#adeCorners button').filter((b) => b.textContent === 'FS')[0].click();
    await set({ adeSteps: '2' });
    ['TT', 'FF', 'SS', 'SF', 'FS'].forEach((c) => $$('#adeCorners button').filter((b) => b.textContent === c)[0].click());
    await set({});
    inv = real;
    return { got, refused, msg: $('adeMsg').textContent };
  });
  assert.deepEqual(sent.refused, ['0', '', 'x', '100', '2.5'].map((v) => [2, v, 'true', '点数 必须是 1 到 30 之间的整数']));
  assert.deepEqual(sent.got[0].sweeps, [{ param: 'R1', values: [10000, 7000, 4000, 1000] }]);
  assert.deepEqual(sent.got[0].analyses, ['.tran']);
  assert.deepEqual(sent.got[1].sweeps[0].values, [1000]);
  assert.equal(sent.got[2].sweeps[0].values.length, 30);
  assert.deepEqual(sent.got[3].corners, ['TT', 'FF', 'SS', 'SF', 'FS']);
  assert.deepEqual(sent.got[4].corners, ['TT']);
  assert.equal(sent.msg, '运行失败: captured');
  // Input errors before any command.
  await page.fill('#adeStart', '1x');
  await page.click('#btnRunAde');
  assert.equal(await page.textContent('#adeMsg'), '起点 必须是数字');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'adeStart');
  await page.fill('#adeParam', ' ');
  await page.click('#btnRunAde');
  assert.equal(await page.textContent('#adeMsg'), '请输入扫描参数（元件名或模型参数）');
  assert.equal(await page.getAttribute('#adeParam', 'aria-invalid'), 'true');
});

test('netlist export page: each dialect and the layer map', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="bench"]');
  for (const [value, label] of [['hspice', 'HSPICE'], ['spectre', 'SPECTRE'], ['alps', 'ALPS']]) {
    await page.selectOption('#benchDialect', value);
    await page.click('#btnBenchNetlist');
    await page.waitForFunction((l) => $('benchMsg').textContent.indexOf('已导出 ' + l + ' 网表到 ') === 0, label);
    await page.evaluate(() => formMsg('benchMsg', ''));
    const out = await page.textContent('#benchOut');
    assert.ok(out.length > 20, value);
    assert.equal(await page.evaluate(() => S.cache.converted), out);
  }
  await page.click('#btnBenchLayer');
  await toastText(page, '层映射表已生成');
  const map = (await page.textContent('#benchOut')).split('\n');
  // One row per layer of the core's table, with the numbers the GDSII export writes.
  const table = await page.evaluate(() => inv('layer_table', { profile: LAY_PROFILE }));
  assert.equal(map.length, table.layers.length + 3);
  assert.match(map[0], /^\* Veltrane 层映射（.*通用）$/);
  assert.equal(map[1], 'LAYER  NAME  GDS#  DESC  MIN_WIDTH_UM');
  assert.equal(map[2], 'LAYER  M1  1  金属 1  0.14');
  assert.equal(map[6], 'LAYER  POLY  4  多晶硅  0.15');
  table.layers.forEach((l, k) => {
    const row = map[2 + k].split('  ');
    assert.deepEqual([row[1], Number(row[2]), Number(row[4])], [l.name, l.gds, l.min_width_um]);
  });
  assert.match(map[map.length - 1], /^# 导出：/);
  await page.click('#tabs button[data-tab="home"]');
  await page.click('#tabs button[data-tab="bench"]');
  assert.equal(await page.textContent('#benchOut'), '');
  await page.selectOption('#benchDialect', 'spectre');
  await page.click('#btnBenchNetlist');
  await page.waitForFunction(() => $('benchMsg').textContent.indexOf('已导出 SPECTRE 网表到 ') === 0);
  await screenshot(page, 'bench-1460x940');
});

test('a view that cannot be loaded never leaves the previous cell\'s drawing to be saved over it', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.waitForFunction(() => S.sch && S.sch.name === 'cs_amp' && S.layout && S.layout.shapes.length === 8);
  // A cell that is gone by the time it is selected: load_view answers 单元不存在.
  await page.evaluate(() => selectCell('VELTRANE_DEMO', 'gone'));
  await page.waitForFunction(() => S.sch === null && S.layout === null);
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#btnSaveSch');
  await toastText(page, '请先选择单元');
  await page.click('#tabs button[data-tab="layout"]');
  await page.click('#btnLaySave');
  await toastText(page, '请先选择单元');
  const ws = await page.evaluate(() => inv('get_workspace'));
  assert.deepEqual(ws.libraries[0].cells.map((c) => c.name), ['cs_amp', 'rc_filter']);
  assert.deepEqual(env.errors, []);
});
