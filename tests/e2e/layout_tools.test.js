// Layout editor and tools page in a real browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, signIn, screenshot, toastText, edPoint, edModel, edShow } = require('./harness');

// A point of the layout canvas, with the 1100 × 620 µm area shown whole: the whole client pixel
// nearest to drawing coordinates (x, y), and the µm of that pixel on the 1 µm snap grid
// ([clientX, clientY, x, y]).
async function layPoint(page, x, y) {
  await edShow(page, 'lay', { x: 0, y: 0, w: 1100, h: 620 });
  const [px, py] = await edPoint(page, 'lay', x, y);
  const cx = Math.round(px), cy = Math.round(py);
  const m = await edModel(page, 'lay', cx, cy);
  return [cx, cy, Math.round(m[0]), Math.round(m[1])];
}

test('layout editor: draw, move, port, DRC, extraction, SPEF, GDSII and LVS', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.layout.shapes.length === 8);
  // DRC of the demo cell: one spacing violation.
  await page.click('#btnDrc');
  await toastText(page, 'DRC 发现 1 条违例');
  assert.equal(await page.textContent('#drcCount'), '1 条违例');
  assert.equal(await page.textContent('#stDrc'), '1');
  assert.equal(await page.textContent('#extCount'), '4 个网络');
  assert.equal(await page.$$eval('#extList tbody tr', (r) => r.length), 4);
  await page.click('#btnExtract');
  await toastText(page, '已提取 4 个网络的 RC');
  // Draw a rectangle up and to the left, a path and a polygon.
  await page.click('#layTools button[data-lt="rect"]');
  let a = await layPoint(page, 900, 500);
  let b = await layPoint(page, 820, 440);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(b[0], b[1], { steps: 4 });
  await page.mouse.up();
  const rect = await page.evaluate(() => S.layout.shapes[S.layout.shapes.length - 1]);
  assert.deepEqual([rect.kind, rect.x, rect.y, rect.w, rect.h], ['rect', b[2], b[3], a[2] - b[2], a[3] - b[3]]);
  assert.ok(Math.abs(rect.x - 820) <= 1 && Math.abs(rect.w - 80) <= 2);
  await page.click('#layTools button[data-lt="path"]');
  a = await layPoint(page, 700, 560);
  b = await layPoint(page, 780, 560);
  await page.mouse.click(a[0], a[1]);
  await page.mouse.dblclick(b[0], b[1]);
  const p = await page.evaluate(() => S.layout.shapes[S.layout.shapes.length - 1]);
  assert.equal(p.kind, 'path');
  // The double click that finishes the path adds no point of its own.
  assert.deepEqual(p.points, [{ x: a[2], y: a[3] }, { x: b[2], y: b[3] }]);
  await page.click('#layTools button[data-lt="poly"]');
  for (const [x, y] of [[950, 100], [1050, 100]]) {
    const q = await layPoint(page, x, y);
    await page.mouse.click(q[0], q[1]);
  }
  const last = await layPoint(page, 1000, 180);
  await page.mouse.dblclick(last[0], last[1]);
  assert.equal(await page.evaluate(() => S.layout.shapes[S.layout.shapes.length - 1].kind), 'poly');
  // Move the rectangle with the select tool.
  await page.click('#layTools button[data-lt="select"]');
  a = await layPoint(page, 850, 470);
  b = await layPoint(page, 870, 480);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(b[0], b[1], { steps: 4 });
  await page.mouse.up();
  const moved = await page.evaluate((id) => S.layout.shapes.find((s) => s.id === id), rect.id);
  assert.deepEqual([moved.x, moved.y], [rect.x + b[2] - a[2], rect.y + b[3] - a[3]]);
  assert.deepEqual([moved.w, moved.h], [rect.w, rect.h]);
  // Net, port and save.
  await page.fill('#layNet', 'vss');
  await page.click('#btnLayApply');
  await toastText(page, '已更新');
  await page.fill('#layPort', 'gnd');
  await page.click('#btnLayPort');
  await toastText(page, '已添加端口 gnd');
  await page.focus('#layPort');
  await page.keyboard.press('Delete');
  assert.ok(await page.evaluate((id) => S.layout.shapes.some((s) => s.id === id), rect.id));
  await page.click('#btnLaySave');
  await toastText(page, '版图已保存');
  // Ctrl+S on the layout page saves the layout view too.
  await page.evaluate(() => { S.layout.ports.push({ name: 'probe', x: 5, y: 5, layer: 'M1' }); toast(''); });
  await page.keyboard.press('Control+s');
  await toastText(page, '版图已保存');
  const stored = await page.evaluate(() => inv('load_view', { library: S.sel.lib, cell: S.sel.cell, kind: 'layout' }));
  assert.ok(stored.ports.some((p) => p.name === 'probe'));
  // SPEF, GDSII, LVS.
  await page.click('#btnSpef');
  const spef = await toastText(page, 'SPEF 已导出：');
  assert.ok(fs.existsSync(spef.replace('SPEF 已导出：', '')));
  assert.equal(await page.textContent('#modalTitle'), 'SPEF（寄生参数）');
  await page.click('#modalClose');
  await page.click('#btnGds');
  const gds = await toastText(page, 'GDSII 已导出：');
  const gdsPath = /GDSII 已导出：(.*)（(\d+) 字节）/.exec(gds);
  assert.equal(fs.statSync(gdsPath[1]).size, Number(gdsPath[2]));
  assert.match(await page.textContent('#modalBody'), /回读校验：单元 cs_amp/);
  await page.click('#modalClose');
  await page.evaluate(() => loadSchView());
  await page.click('#btnLvs');
  await page.waitForSelector('#modal.on');
  assert.equal(await page.textContent('#modalTitle'), 'LVS 结果');
  assert.match(await page.textContent('#modalBody'), /匹配端口：/);
  await page.click('#modalClose');
  await screenshot(page, 'layout-1460x940');
  assert.deepEqual(env.errors, []);
});

test('tools page: calculator, report, settings and the save shortcut', async (t) => {
  const env = await launch(t);
  const { page } = env;
  // Ctrl+S before sign-in never touches the stored workspace.
  await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.server !== undefined);
  await page.keyboard.press('Control+s');
  assert.equal(fs.existsSync(path.join(env.dataDir, 'workspace.json')), false);
  await signIn(env);
  await page.click('#tabs button[data-tab="tools"]');
  const calc = async (expr) => {
    await page.fill('#calcIn', expr);
    await page.press('#calcIn', 'Enter');
    return page.textContent('#calcOut');
  };
  assert.equal(await calc('1/(2*pi*1k*159.155n)'), '999.9996424359609\n1.000 k  (SI)\n9.999996e+2');
  assert.equal(await calc('sqrt(8*4.4+1)'), '6.016643582596529\n6.017  (SI)\n6.016644e+0');
  assert.equal((await calc('2^3^2')).split('\n')[0], '512');
  assert.equal((await calc('2^-3')).split('\n')[0], '0.125');
  assert.equal((await calc('-(2^2)')).split('\n')[0], '-4');
  assert.match(await calc('-2^2'), /^错误: /);
  assert.equal(await calc('sqrt(-1)'), '错误: 结果不是有限数');
  assert.equal(await calc('  '), '错误: 空表达式');
  assert.equal(await calc('2%3'), '错误: 表达式含不允许的字符');
  // Suffixes in any case, as every number field reads them.
  assert.equal((await calc('1K')).split('\n')[0], '1000');
  // The grammar and suffix rules, case by case (a fault answers its message).
  const cases = [
    ['2**3', 8], ['1meg', 1e6], ['1m', 1e-3], ['1 k', 1000], ['1µ', 1e-6], ['2^3k', Infinity], ['pow(2, 10)', 1024],
    ['min(3, 1, 2)', 1], ['max(4, 9)', 9], ['2^3^2', 512], ['-(2^2)', -4], ['(-2)^2', 4], ['--3', 3], ['.5e1', 5],
    ['1M', 1e-3], ['2.4G', 2.4e9], ['1MEG', 1e6], ['1kg', 'fault'], ['2pi', 'fault'], ['sqrt', 'fault'], ['(1', 'fault'], ['1)', 'fault'],
    ['e', Math.E], ['ln(e)', 1], ['e^2', Math.pow(Math.E, 2)], ['2e', 'fault'],
    ['max()', '结果不是有限数'], ['1/0', '结果不是有限数'], ['ln(0)', '结果不是有限数'], ['2=3', '表达式含不允许的字符'],
    ['', '空表达式']
  ];
  const got = await page.evaluate((list) => list.map(([expr]) => {
    try { const v = calcEval(expr); return Number.isFinite(v) ? v : String(v); } catch (e) { return 'fault:' + e.message; }
  }), cases);
  cases.forEach(([expr, want], i) => {
    if (want === 'fault') assert.match(String(got[i]), /^fault:.+/, expr);
    else if (typeof want === 'string') assert.equal(got[i], 'fault:' + want, expr);
    else if (want === Infinity) assert.equal(got[i], 'fault:结果不是有限数', expr);
    else assert.equal(got[i], want, expr);
  });
  // The layer table shows the core's layers with the numbers the GDSII export writes.
  await page.waitForFunction(() => document.querySelectorAll('#pdkTbl tbody tr').length === 9);
  const rows = await page.$$eval('#pdkTbl tbody tr', (trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll('td'), (td) => td.textContent)));
  const table = await page.evaluate(() => inv('layer_table', { profile: LAY_PROFILE }));
  assert.deepEqual(rows.map((r) => [r[0], r[3], r[4]]),
    table.layers.map((l) => [l.name, l.min_width_um.toFixed(2), String(l.gds)]));
  assert.deepEqual(rows[4], ['POLY', '多晶硅栅', '#C4573F', '0.15', '4']);
  // A square on each layer, exported as the layout page exports: the file's layer numbers are
  // the table's, in order.
  const written = await page.evaluate(() => inv('export_gds', {
    layout: { shapes: Array.from(document.querySelectorAll('#pdkTbl tbody tr'), (tr) => tr.cells[0].textContent).map((name) => ({ layer: name, w: 1, h: 1 })) },
    cell: 'layers', profile: LAY_PROFILE
  }).then((r) => r.info.layers.map((l) => l[0])));
  assert.deepEqual(written, rows.map((r) => Number(r[4])));
  assert.equal(await page.$$eval('#keysList .key', (r) => r.length), 6);
  // Report after a simulation, a DRC and an inductor.
  await page.evaluate(() => goto('sim'));
  await page.click('#btnRunSim');
  await toastText(page, '仿真完成');
  await page.evaluate(() => goto('layout'));
  await page.click('#btnDrc');
  await toastText(page, 'DRC');
  await page.evaluate(() => goto('rf'));
  await page.waitForFunction(() => RF.ind !== null);
  await page.evaluate(() => goto('tools'));
  await page.click('#btnReport');
  const done = await toastText(page, '设计报告已生成（');
  const file = (await page.textContent('#repMsg')).replace('报告已导出：', '');
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  assert.equal(done, `设计报告已生成（${lines.length} 行）`);
  assert.equal(lines[0], 'Veltrane 设计报告');
  assert.ok(lines.includes('== DRC =='));
  assert.ok(lines.includes('== 仿真 =='));
  assert.ok(lines.includes('== RF 电感 =='));
  // Settings round trip, keeping activity lines recorded since start-up.
  await page.selectOption('#setGrid', '0');
  await page.click('#btnSaveSettings');
  await toastText(page, '设置已保存');
  const settings = JSON.parse(fs.readFileSync(path.join(env.dataDir, 'settings.json'), 'utf8'));
  assert.equal(settings.grid, false);
  assert.ok(settings.recent.some((l) => l.includes('仿真完成')));
  assert.equal((await page.evaluate(() => inv('get_settings'))).grid, false);
  // Ctrl+S (and Cmd+S) on the tools page saves the workspace.
  await page.keyboard.press('Control+s');
  await toastText(page, '工程已保存（1 个库）');
  await page.evaluate(() => toast(''));
  await page.keyboard.press('Meta+s');
  await toastText(page, '工程已保存（1 个库）');
  assert.ok(fs.existsSync(path.join(env.dataDir, 'workspace.json')));
  // Ctrl+S on the schematic page saves the schematic view.
  await page.evaluate(() => goto('sch'));
  await page.keyboard.press('Control+Shift+S');
  await toastText(page, '原理图已保存到 VELTRANE_DEMO/cs_amp');
  await page.evaluate(() => goto('tools'));
  await screenshot(page, 'tools-1460x940');
  assert.deepEqual(env.errors, []);
});

test('a report that cannot be written is reported as a failure, never as exported', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  // A plain file where the exports folder belongs makes every export fail.
  fs.writeFileSync(path.join(env.dataDir, 'exports'), 'not a folder');
  await page.click('#tabs button[data-tab="tools"]');
  await page.click('#btnReport');
  await toastText(page, '导出失败: ');
  assert.equal(await page.textContent('#repMsg'), '');
  await page.waitForTimeout(300);
  assert.doesNotMatch(await page.textContent('#toast'), /设计报告已生成/);
  // The same for the simulation report and the converted netlist.
  await page.evaluate(() => goto('sim'));
  await page.click('#btnRunSim');
  await toastText(page, '仿真完成');
  await page.click('#btnSimLog');
  await toastText(page, '导出失败: ');
  assert.equal(fs.statSync(path.join(env.dataDir, 'exports')).isFile(), true);
  assert.deepEqual(env.errors, []);
});
