// Unsaved edits marked and asked for, the page icon, the calculator's help and report dates.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, signIn, toastText, edPoint, edShow } = require('./harness');

// Clicks the schematic at drawing coordinates (x, y), with the 1100 × 620 sheet shown whole.
async function clickSch(page, x, y) {
  await edShow(page, 'sch', { x: 0, y: 0, w: 1100, h: 620 });
  await page.mouse.click(...await edPoint(page, 'sch', x, y));
}

async function layDrag(page, from, to) {
  await edShow(page, 'lay', { x: 0, y: 0, w: 1100, h: 620 });
  const a = await edPoint(page, 'lay', from[0], from[1]), b = await edPoint(page, 'lay', to[0], to[1]);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(b[0], b[1], { steps: 4 });
  await page.mouse.up();
}

test('unsaved edits: marked, and asked for before another cell, an import or leaving the page', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const count = (cell) => page.evaluate((c) => inv('load_view', { library: 'VELTRANE_DEMO', cell: c, kind: 'schematic' })
    .then((v) => (v && v.components ? v.components.length : 0)), cell);
  const cellRow = (name) => page.locator('#tree .cell', { hasText: name });
  const dirty = () => page.evaluate(() => [!$('schDirty').hidden, !$('layDirty').hidden]);
  await page.click('#tabs button[data-tab="sch"]');
  await page.waitForFunction(() => S.sch && S.sel.cell === 'cs_amp');
  const saved = await count('cs_amp');
  assert.deepEqual(await dirty(), [false, false]);
  await page.click('#schPalette button:nth-child(1)');
  await clickSch(page, 980, 560);
  assert.deepEqual(await dirty(), [true, false]);
  assert.equal(await page.textContent('#schDirty'), '未保存');
  // Cancel: nothing changes.
  await cellRow('rc_filter').click();
  await page.waitForSelector('#modal.on');
  assert.equal(await page.textContent('#modalTitle'), '未保存的修改');
  assert.deepEqual(await page.$$eval('#modalBody button', (b) => b.map((x) => x.textContent)), ['保存', '不保存', '取消']);
  await page.click('#askCancel');
  assert.deepEqual(await page.evaluate(() => [S.sel.cell, S.sch.components.length, $('modal').classList.contains('on')]),
    ['cs_amp', saved + 1, false]);
  // The second click of a double click does not dismiss the question.
  await cellRow('rc_filter').dblclick();
  await page.waitForSelector('#modal.on');
  // Discard: the other cell opens, the edit is not stored.
  await page.click('#askDiscard');
  await page.waitForFunction(() => S.sel.cell === 'rc_filter' && S.sch && S.sch.name !== undefined);
  assert.deepEqual(await dirty(), [false, false]);
  assert.equal(await count('cs_amp'), saved);
  // Save: the edit is stored, then the other cell opens.
  const filterCount = await count('rc_filter');
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#schPalette button:nth-child(2)');
  await clickSch(page, 980, 560);
  await cellRow('cs_amp').click();
  await page.click('#askSave');
  await page.waitForFunction(() => S.sel.cell === 'cs_amp');
  assert.equal(await count('rc_filter'), filterCount + 1);
  assert.deepEqual(await dirty(), [false, false]);
  // A layout edit is asked for before an import; cancel keeps the import dialog shut.
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.layout.shapes.length > 0);
  await page.click('#layTools button[data-lt="rect"]');
  await layDrag(page, [900, 500], [980, 560]);
  assert.deepEqual(await dirty(), [false, true]);
  await page.click('#btnImportProj');
  assert.equal(await page.textContent('#modalTitle'), '未保存的修改');
  await page.click('#askCancel');
  assert.equal(await page.evaluate(() => $('modal').classList.contains('on')), false);
  await page.click('#btnImportProj');
  await page.click('#askDiscard');
  await page.waitForFunction(() => $('modalTitle').textContent === '导入工程');
  // The imported project replaces the dropped drawing in the editor.
  const project = await page.evaluate(() => inv('get_workspace').then((ws) => JSON.stringify(ws)));
  await page.fill('#modalBody textarea', project);
  await page.click('#modalBody .btn');
  await toastText(page, '导入成功');
  await page.waitForFunction(() => !isDirty('layout') && S.layout !== null);
  assert.deepEqual(await dirty(), [false, false]);
  // Dirty again for the questions below.
  await layDrag(page, [900, 500], [980, 560]);
  assert.deepEqual(await dirty(), [false, true]);
  // The desktop window's question: answered false on cancel, true on discard.
  const answers = await page.evaluate(async () => {
    const out = [];
    let p = veltraneCloseRequest();
    $('askCancel').click();
    out.push(await p);
    p = veltraneCloseRequest();
    $('askDiscard').click();
    out.push(await p);
    return out;
  });
  assert.deepEqual(answers, [false, true]);
  // Browser mode: leaving the page with unsaved edits asks the browser's question.
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.type()); d.dismiss().catch(() => {}); });
  await page.close({ runBeforeUnload: true });
  await page.waitForTimeout(300);
  assert.deepEqual(dialogs, ['beforeunload']);
  assert.equal(page.isClosed(), false);
  assert.deepEqual(env.errors, []);
});

test('a saved page leaves without a question', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#schPalette button:nth-child(1)');
  await clickSch(page, 980, 560);
  await page.click('#btnSaveSch');
  await toastText(page, '原理图已保存');
  assert.equal(await page.evaluate(() => $('schDirty').hidden), true);
  assert.equal(await page.evaluate(() => veltraneCloseRequest()), true);
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.type()); d.dismiss().catch(() => {}); });
  const closed = new Promise((resolve) => page.once('close', resolve));
  await page.close({ runBeforeUnload: true });
  await closed;
  assert.deepEqual(dialogs, []);
});

test('page icon, the calculator help and the constant e, report date in the Chinese form', async (t) => {
  const env = await launch(t);
  const { page } = env;
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()); });
  page.on('console', (m) => { if (m.type() === 'error') failed.push(m.text()); });
  await page.reload();
  await signIn(env);
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const r = await fetch(link.href);
    const b = new Uint8Array(await r.arrayBuffer());
    return { href: new URL(link.href).pathname, status: r.status, type: r.headers.get('content-type'), head: [...b.slice(0, 6)] };
  });
  assert.deepEqual(icon, { href: '/favicon.ico', status: 200, type: 'image/x-icon', head: [0, 0, 1, 0, icon.head[4], 0] });
  assert.ok(icon.head[4] >= 1);
  const direct = await page.evaluate(() => fetch('/favicon.ico').then((r) => r.status));
  assert.equal(direct, 200);
  await page.click('#tabs button[data-tab="tools"]');
  await page.click('#btnCalcHint');
  assert.equal(await page.textContent('#modalTitle'), '计算器帮助');
  const help = await page.textContent('#calcHelp');
  const fns = await page.evaluate(() => Object.keys(CALC_FN));
  fns.forEach((f) => assert.ok(help.includes(f), f));
  for (const part of ['运算符', '常量', 'pi', 'e = 2.71828', '单位后缀', 'meg', 'k = 1000']) assert.ok(help.includes(part), part);
  await page.click('#modalClose');
  await page.fill('#calcIn', 'e');
  await page.click('#btnCalc');
  assert.equal((await page.textContent('#calcOut')).split('\n')[0], String(Math.E));
  await page.click('#btnReport');
  const t1 = await toastText(page, '设计报告已生成');
  assert.ok(t1);
  const path = (await page.textContent('#repMsg')).replace('报告已导出：', '');
  const when = fs.readFileSync(path, 'utf8').split('\n')[1];
  assert.match(when, /^生成时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.deepEqual(failed, []);
  assert.deepEqual(env.errors, []);
});
