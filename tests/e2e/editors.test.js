// The schematic and layout editors at common window sizes: canvas resolution, label sizes, zoom,
// pan, fit and picking; real coordinates; the library browser; unsaved-work questions; keys.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, signIn, toastText, edPoint, edModel } = require('./harness');

// Records every text the editor canvases draw, with its size in CSS pixels.
function watchTexts() {
  const orig = CanvasRenderingContext2D.prototype.fillText;
  window.__texts = [];
  CanvasRenderingContext2D.prototype.fillText = function (text) {
    const id = this.canvas && this.canvas.id;
    if (id === 'schCanvas' || id === 'layCanvas') {
      const m = /(\d+(?:\.\d+)?)px/.exec(this.font);
      const t = this.getTransform();
      window.__texts.push({ id, text: String(text), px: m ? Number(m[1]) * Math.hypot(t.a, t.b) / devicePixelRatio : 0 });
    }
    return orig.apply(this, arguments);
  };
}

const SIZES = [[1120, 700], [1280, 800], [1366, 768], [1920, 1080]];

async function canvasFacts(page, id) {
  return page.evaluate((cid) => {
    const cv = document.getElementById(cid);
    const r = cv.getBoundingClientRect();
    return { w: cv.width, h: cv.height, cw: cv.clientWidth, ch: cv.clientHeight, dpr: devicePixelRatio,
      left: r.left + cv.clientLeft, top: r.top + cv.clientTop };
  }, id);
}

// Texts drawn by the next render of an editor.
async function textsOf(page, which) {
  return page.evaluate((w) => {
    window.__texts = [];
    if (w === 'sch') renderSch(); else renderLayout();
    return window.__texts.filter((t) => t.id === (w === 'sch' ? 'schCanvas' : 'layCanvas'));
  }, which);
}

function near(a, b, tol, what) {
  assert.ok(Math.abs(a[0] - b[0]) <= tol && Math.abs(a[1] - b[1]) <= tol, `${what}: ${a} vs ${b}`);
}

async function checkSchematic(page, size) {
  await page.click('#tabs button[data-tab="sch"]');
  await page.waitForFunction(() => S.sch && S.sch.name === 'cs_amp');
  const f = await canvasFacts(page, 'schCanvas');
  assert.ok(f.cw > 400 && f.ch >= 300, `${size} canvas ${f.cw}x${f.ch}`);
  assert.deepEqual([f.w, f.h], [Math.round(f.cw * f.dpr), Math.round(f.ch * f.dpr)], size);
  // Opened fitted: every part inside the canvas, and its labels drawn at 11 px or more.
  const boxes = await page.evaluate(() => S.sch.components.map((c) => [c.x - 42, c.y - 28, c.x + 42, c.y + 28]));
  for (const b of boxes) {
    const a = await edPoint(page, 'sch', b[0], b[1]), z = await edPoint(page, 'sch', b[2], b[3]);
    assert.ok(a[0] >= f.left && a[1] >= f.top && z[0] <= f.left + f.cw && z[1] <= f.top + f.ch, `${size} part ${b}`);
  }
  let texts = await textsOf(page, 'sch');
  assert.ok(texts.some((t) => t.text === 'M1') && texts.some((t) => t.text === 'RD'), `${size} labels drawn`);
  assert.ok(texts.every((t) => t.px >= 11), `${size} ${JSON.stringify(texts.filter((t) => t.px < 11))}`);
  // Wheel zoom around the pointer keeps M1 under it, and picking still finds it there.
  const m1 = await edPoint(page, 'sch', 400, 330);
  const before = await page.evaluate(() => Sch.view.scale);
  await page.mouse.move(m1[0], m1[1]);
  await page.mouse.wheel(0, -400);
  await page.waitForFunction((s) => Sch.view.scale > s * 1.5, before);
  near(await edPoint(page, 'sch', 400, 330), m1, 1, `${size} M1 under the pointer`);
  assert.equal(await page.textContent('#schZoom'), Math.round(await page.evaluate(() => Sch.view.scale) * 100) + '%');
  await page.mouse.click(m1[0], m1[1]);
  assert.equal(await page.evaluate(() => Sch.selId), 'm1');
  // Zoomed far out the labels hide rather than shrink.
  await page.evaluate(() => { edZoomAt(Sch.view, 0.05, 0, 0); });
  texts = await textsOf(page, 'sch');
  assert.ok(!texts.some((t) => t.text === 'M1'), `${size} labels hidden when small`);
  assert.ok(texts.every((t) => t.px >= 11));
  // Fit, then pan by the middle button: the drawing follows the pointer.
  await page.click('#schFit');
  const at = await edPoint(page, 'sch', 400, 330);
  const from = [f.left + 20, f.top + 20];
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down({ button: 'middle' });
  await page.mouse.move(from[0] + 60, from[1] + 30, { steps: 3 });
  await page.mouse.up({ button: 'middle' });
  near(await edPoint(page, 'sch', 400, 330), [at[0] + 60, at[1] + 30], 1, `${size} pan`);
  // After zooming in, a part placed lands where it was clicked and wires to M1's gate.
  const g = await edPoint(page, 'sch', 400 - 48, 330);
  await page.mouse.move(g[0], g[1]);
  await page.mouse.wheel(0, -300);
  await page.click('#schPalette button[data-kind="R"]');
  const click = await edPoint(page, 'sch', 250, 250);
  const target = [Math.round(click[0]), Math.round(click[1])];
  await page.mouse.click(target[0], target[1]);
  const want = (await edModel(page, 'sch', target[0], target[1])).map((v) => Math.round(v / 10) * 10);
  const placed = await page.evaluate(() => { const c = S.sch.components[S.sch.components.length - 1]; return [c.id, c.name, c.x, c.y]; });
  assert.deepEqual(placed.slice(1), ['R1', want[0], want[1]], size);
  const pin = await edPoint(page, 'sch', want[0] + 48, want[1]);
  await page.mouse.click(pin[0], pin[1]);
  const gate = await edPoint(page, 'sch', 400 - 48, 330);
  await page.mouse.click(gate[0], gate[1]);
  const wire = await page.evaluate(() => S.sch.wires[S.sch.wires.length - 1]);
  assert.deepEqual([wire.a, wire.b], [placed[0] + ':2', 'm1:g'], size);
}

async function checkLayout(page, size) {
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.layout.shapes.length === 8);
  const f = await canvasFacts(page, 'layCanvas');
  assert.deepEqual([f.w, f.h], [Math.round(f.cw * f.dpr), Math.round(f.ch * f.dpr)], size);
  // Opened fitted: the demo spans the canvas, not one corner of it.
  const a = await edPoint(page, 'lay', 40, 40), z = await edPoint(page, 'lay', 360, 300);
  assert.ok(a[0] >= f.left && a[1] >= f.top && z[0] <= f.left + f.cw && z[1] <= f.top + f.ch, size);
  assert.ok(z[0] - a[0] > f.cw * 0.6 || z[1] - a[1] > f.ch * 0.6, `${size} fitted ${a} ${z}`);
  const texts = await textsOf(page, 'lay');
  assert.ok(texts.some((t) => t.text === 'vdd'), size);
  assert.ok(texts.every((t) => t.px >= 11), `${size} ${JSON.stringify(texts.filter((t) => t.px < 11))}`);
  // Wheel zoom around the via's corner keeps it under the pointer; the select tool picks it.
  await page.click('#layTools button[data-lt="select"]');
  const via = await edPoint(page, 'lay', 185, 115);
  const fitted = await page.evaluate(() => Lay.view.scale);
  await page.mouse.move(via[0], via[1]);
  await page.mouse.wheel(0, -500);
  await page.waitForFunction((k) => Lay.view.scale > k * 1.5, fitted);
  near(await edPoint(page, 'lay', 185, 115), via, 1, `${size} via under the pointer`);
  await page.mouse.click(via[0], via[1]);
  assert.equal(await page.evaluate(() => Lay.sel), 's7');
  // Space + drag pans.
  await page.mouse.move(f.left + 10, f.top + 10);
  await page.keyboard.down(' ');
  await page.mouse.down();
  await page.mouse.move(f.left + 50, f.top + 40, { steps: 3 });
  await page.mouse.up();
  await page.keyboard.up(' ');
  near(await edPoint(page, 'lay', 185, 115), [via[0] + 40, via[1] + 30], 1, `${size} space pan`);
  assert.equal(await page.evaluate(() => Lay.sel), 's7');
  // Fit again, and a rectangle drawn after zooming lands on the snapped µm under the pointer.
  await page.click('#layFit');
  near(await edPoint(page, 'lay', 40, 40), a, 1, `${size} fit`);
  await page.click('#layTools button[data-lt="rect"]');
  await page.mouse.move(f.left + f.cw / 2, f.top + f.ch / 2);
  await page.mouse.wheel(0, -200);
  const p1 = [Math.round(f.left + f.cw / 2 - 30), Math.round(f.top + f.ch / 2 - 20)];
  const p2 = [p1[0] + 50, p1[1] + 40];
  await page.mouse.move(p1[0], p1[1]);
  await page.mouse.down();
  await page.mouse.move(p2[0], p2[1], { steps: 3 });
  await page.mouse.up();
  const m1 = (await edModel(page, 'lay', p1[0], p1[1])).map(Math.round);
  const m2 = (await edModel(page, 'lay', p2[0], p2[1])).map(Math.round);
  const r = await page.evaluate(() => S.layout.shapes[S.layout.shapes.length - 1]);
  assert.deepEqual([r.x, r.y, r.w, r.h], [m1[0], m1[1], m2[0] - m1[0], m2[1] - m1[1]], size);
  await page.evaluate(() => { S.layout.shapes.pop(); markClean('layout'); });
}

test('both editors at 1120×700, 1280×800, 1366×768 and 1920×1080: resolution, labels, zoom, pan, fit, picking', async (t) => {
  const env = await launch(t, { init: watchTexts });
  const { page } = env;
  await signIn(env);
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await page.evaluate(() => selectCell('VELTRANE_DEMO', 'cs_amp'));
    await checkSchematic(page, `${w}x${h}`);
    await page.evaluate(() => { markClean('sch'); });
    await checkLayout(page, `${w}x${h}`);
  }
  assert.deepEqual(env.errors, []);
});

test('on a screen of twice the pixels the canvases are drawn at twice their size', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 }, scale: 2, init: watchTexts });
  const { page } = env;
  await signIn(env);
  for (const [tab, id] of [['sch', 'schCanvas'], ['layout', 'layCanvas']]) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    await page.waitForFunction(() => S.sch && S.layout);
    const f = await canvasFacts(page, id);
    assert.equal(f.dpr, 2);
    assert.deepEqual([f.w, f.h], [Math.round(f.cw * 2), Math.round(f.ch * 2)]);
  }
  // Resizing the window redraws at the new size.
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.waitForFunction(() => { const c = $('layCanvas'); return c.width === Math.round(c.clientWidth * 2) && c.clientWidth > 1000; });
  assert.deepEqual(env.errors, []);
});

// The cell's boundaries read from a GDSII stream: [layer, [[x, y], …]] in database units.
function gdsBoundaries(buf) {
  const out = [];
  let layer = null, inBoundary = false;
  for (let i = 0; i + 4 <= buf.length;) {
    const len = buf.readUInt16BE(i), type = buf[i + 2];
    if (len < 4) break;
    if (type === 0x08) inBoundary = true;
    else if (type === 0x0d && inBoundary) layer = buf.readInt16BE(i + 4);
    else if (type === 0x10 && inBoundary) {
      const pts = [];
      for (let k = i + 4; k < i + len; k += 8) pts.push([buf.readInt32BE(k), buf.readInt32BE(k + 4)]);
      out.push([layer, pts]);
    } else if (type === 0x11) inBoundary = false;
    i += len;
  }
  return out;
}

test('layout in µm: a 0.18 × 2 µm gate drawn by mouse on the 0.01 µm grid is 180 × 2000 database units', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.evaluate(() => inv('create_cell', { library: 'VELTRANE_DEMO', cell: 'gate' }).then(reloadWorkspace)
    .then(() => selectCell('VELTRANE_DEMO', 'gate')));
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.sel.cell === 'gate' && S.layout.shapes.length === 0);
  await page.selectOption('#layStep', '0.01');
  await page.click('#layLayers button[data-layer="POLY"]');
  // Zoom in on (10, 10) µm until a hundredth of a micrometre is more than a pixel.
  const f = await canvasFacts(page, 'layCanvas');
  await page.evaluate(() => { Lay.view.ox = 0; Lay.view.oy = 0; Lay.view.scale = 4; renderLayout(); });
  const c = await edPoint(page, 'lay', 10, 10);
  await page.mouse.move(c[0], c[1]);
  for (let i = 0; i < 30 && await page.evaluate(() => Lay.view.scale) < 150; i++) await page.mouse.wheel(0, -200);
  const scale = await page.evaluate(() => Lay.view.scale);
  assert.ok(scale >= 150, `zoomed to ${scale} px/µm`);
  assert.match(await page.textContent('#layZoom'), /^\d+ px\/µm$/);
  const a = await edPoint(page, 'lay', 10, 10), b = await edPoint(page, 'lay', 10.18, 12);
  assert.ok(b[1] < f.top + f.ch, 'the gate fits the canvas');
  await page.mouse.move(Math.round(a[0]), Math.round(a[1]));
  await page.mouse.down();
  await page.mouse.move(Math.round(b[0]), Math.round(b[1]), { steps: 5 });
  await page.mouse.up();
  const g = await page.evaluate(() => S.layout.shapes[0]);
  assert.deepEqual([g.layer, g.kind, g.x, g.y, g.w, g.h], ['POLY', 'rect', 10, 10, 0.18, 2]);
  // The inspector shows the model's µm and edits them.
  assert.deepEqual(await page.evaluate(() => ['layX', 'layY', 'layW', 'layH'].map((id) => $(id).value)), ['10', '10', '0.18', '2']);
  await page.fill('#layY', '10.005');
  await page.press('#layY', 'Enter');
  assert.equal(await page.evaluate(() => S.layout.shapes[0].y), 10.005);
  await page.click('#btnLaySave');
  await toastText(page, '版图已保存');
  await page.click('#btnGds');
  const msg = await toastText(page, 'GDSII 已导出：');
  const file = /GDSII 已导出：(.*)（/.exec(msg)[1];
  const boxes = gdsBoundaries(fs.readFileSync(file));
  assert.equal(boxes.length, 1);
  const xs = boxes[0][1].map((p) => p[0]), ys = boxes[0][1].map((p) => p[1]);
  assert.equal(Math.max(...xs) - Math.min(...xs), 180);
  assert.equal(Math.max(...ys) - Math.min(...ys), 2000);
  assert.equal(Math.min(...xs), 10000);
  // With 吸附 off the pointer's own µm are kept.
  await page.keyboard.press('Escape');
  await page.click('#laySnapBtn');
  assert.equal(await page.evaluate(() => snapOn()), false);
  assert.equal(await page.getAttribute('#schSnapBtn', 'aria-pressed'), 'false');
  const q1 = (await edPoint(page, 'lay', 10.5, 10.5)).map((v) => Math.round(v) + 0.0);
  const q2 = [q1[0] + 7, q1[1] + 9];
  await page.mouse.move(q1[0], q1[1]);
  await page.mouse.down();
  await page.mouse.move(q2[0], q2[1], { steps: 3 });
  await page.mouse.up();
  const free = await page.evaluate(() => S.layout.shapes[1]);
  const f1 = await edModel(page, 'lay', q1[0], q1[1]), f2 = await edModel(page, 'lay', q2[0], q2[1]);
  assert.ok(Math.abs(free.x - f1[0]) < 1e-5 && Math.abs(free.w - (f2[0] - f1[0])) < 1e-5, JSON.stringify([free, f1, f2]));
  assert.match(await page.textContent('#layCursor'), /^\(10\.\d+, 1\d\.\d+\) µm$/);
  // 网格 hides the grid of both editors.
  await page.click('#layGridBtn');
  assert.deepEqual(await page.evaluate(() => [gridOn(), $('schGridBtn').getAttribute('aria-pressed')]), [false, 'false']);
  assert.deepEqual(env.errors, []);
});

test('editing: a path picked along its width, the inspector follows a drag, parts numbered per prefix', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="layout"]');
  await page.waitForFunction(() => S.layout && S.layout.shapes.length === 8);
  await page.click('#layTools button[data-lt="select"]');
  // 2 µm beside the middle of the path's second leg, 20 µm from its corners.
  const mid = await edPoint(page, 'lay', 182, 140);
  await page.mouse.click(mid[0], mid[1]);
  assert.equal(await page.evaluate(() => Lay.sel), 's5');
  assert.match(await page.textContent('#laySel'), /^M1 · path · 3 点 · net=out$/);
  assert.equal(await page.inputValue('#layPts'), '110,60 180,60 180,160');
  // Drag the M2 rectangle: the inspector's x follows before the button is released.
  const m2 = await edPoint(page, 'lay', 240, 115);
  await page.mouse.move(m2[0], m2[1]);
  await page.mouse.down();
  const to = await edPoint(page, 'lay', 260, 135);
  await page.mouse.move(to[0], to[1], { steps: 4 });
  const during = await page.evaluate(() => [$('layX').value, String(S.layout.shapes.find((s) => s.id === 's6').x)]);
  await page.mouse.up();
  assert.equal(during[0], during[1]);
  assert.notEqual(during[0], '200');
  // Schematic: the first unused number of the prefix.
  await page.click('#tabs button[data-tab="sch"]');
  await page.evaluate(() => {
    S.sch.components = S.sch.components.filter((c) => c.name !== 'VDD');
    S.sch.components.push({ id: 'q', kind: 'V', name: 'V2', value: '0', x: 900, y: 100, rot: 0, params: {} });
    renderSch();
  });
  const names = [];
  for (const [kind, x] of [['V', 500], ['V', 560], ['R', 620], ['GND', 680]]) {
    await page.click(`#schPalette button[data-kind="${kind}"]`);
    const p = await edPoint(page, 'sch', x, 520);
    await page.mouse.click(p[0], p[1]);
    names.push(await page.evaluate(() => S.sch.components[S.sch.components.length - 1].name));
  }
  assert.deepEqual(names, ['V1', 'V3', 'R1', 'GND']);
  // The schematic's inspector follows a drag too.
  const p = await edPoint(page, 'sch', 400, 330);
  await page.mouse.move(p[0], p[1]);
  await page.mouse.down();
  const q = await edPoint(page, 'sch', 460, 330);
  await page.mouse.move(q[0], q[1], { steps: 4 });
  const sel = await page.textContent('#schSel');
  await page.mouse.up();
  assert.equal(sel, 'NMOS · M1 @ (460, 330) rot=0');
  assert.deepEqual(env.errors, []);
});

test('library browser: a library row is picked, ＋单元 creates there, a new library gets its first cell', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.evaluate(() => inv('create_library', { name: 'EMPTY_LIB' }).then(reloadWorkspace));
  await page.click('#tree .libhead[data-lib="EMPTY_LIB"]');
  assert.deepEqual(await page.evaluate(() => [S.sel.lib, S.sel.cell, S.sch, S.layout]), ['EMPTY_LIB', null, null, null]);
  assert.ok(await page.$eval('#tree .libhead[data-lib="EMPTY_LIB"]', (e) => e.classList.contains('on')));
  assert.equal(await page.textContent('#selTag'), 'EMPTY_LIB / 未选择单元');
  await page.click('#btnNewCell');
  assert.equal(await page.textContent('#modalBody label'), '在库 EMPTY_LIB 中新建单元');
  await page.fill('#askInput', 'first');
  await page.press('#askInput', 'Enter');
  await toastText(page, '单元已创建：first');
  assert.deepEqual(await page.evaluate(() => [S.sel.lib, S.sel.cell]), ['EMPTY_LIB', 'first']);
  assert.deepEqual(await page.evaluate(() => S.ws.libraries.find((l) => l.name === 'EMPTY_LIB').cells.map((c) => c.name)), ['first']);
  // Picking a cell of the demo picks its library for the next cell.
  await page.click('#tree .cell:has-text("rc_filter")');
  await page.waitForFunction(() => S.sel.cell === 'rc_filter');
  await page.click('#btnNewCell');
  assert.equal(await page.textContent('#modalBody label'), '在库 VELTRANE_DEMO 中新建单元');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#modal'), false);
  assert.deepEqual(env.errors, []);
});

test('no work dropped: sign-out, the relogin after expiry and the simulation netlist ask first', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="sch"]');
  await page.evaluate(() => { S.sch.components[0].value = '2.5'; renderSch(); });
  assert.equal(await page.isVisible('#schDirty'), true);
  // Sign-out: 取消 stays signed in with the edit; 不保存 signs out.
  await page.click('#btnAcct');
  await page.click('#btnAcctLogout');
  await page.waitForSelector('#modal.on');
  assert.equal(await page.textContent('#modalTitle'), '未保存的修改');
  assert.match(await page.textContent('#modalBody p'), /退出登录之前要保存吗/);
  await page.click('#askCancel');
  assert.deepEqual(await page.evaluate(() => [!!S.session, isDirty('sch'), S.sch.components[0].value]), [true, true, '2.5']);
  // Expired session: the edits stay; after signing in again they are asked about, 取消 keeps them.
  await page.evaluate(() => forceRelogin(MSG_EXPIRED));
  await page.waitForSelector('#auth.on');
  assert.equal(await page.evaluate(() => isDirty('sch')), true);
  await page.click('#authMode button[data-mode="login"]');
  await page.fill('#authEmail', 'designer@example.com');
  await page.fill('#authPass', 'secret123');
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authCaptcha', '4321');
  await page.press('#authCaptcha', 'Enter');
  await page.waitForSelector('#shell.on');
  await page.waitForSelector('#modal.on');
  assert.match(await page.textContent('#modalBody p'), /当前原理图有未保存的修改。重新载入单元之前要保存吗/);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [isDirty('sch'), S.sch.components[0].value, $('modal').classList.contains('on')]),
    [true, '2.5', false]);
  // Save it now.
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#btnSaveSch');
  await toastText(page, '原理图已保存到');
  // The simulation page's netlist: typed text is marked and asked about before a cell's
  // netlist view replaces it.
  await page.evaluate(() => inv('save_view', { library: 'VELTRANE_DEMO', cell: 'rc_filter', kind: 'netlist',
    data: { netlist: 'V1 a 0 1\nR1 a 0 1k\n.op' } }));
  await page.click('#tabs button[data-tab="sim"]');
  assert.equal(await page.isVisible('#simDirty'), false);
  await page.fill('#simNetlist', 'V1 b 0 2\nR1 b 0 2k\n.op');
  assert.equal(await page.isVisible('#simDirty'), true);
  await page.click('#tree .cell:has-text("rc_filter")');
  await page.waitForSelector('#modal.on');
  assert.match(await page.textContent('#modalBody p'), /当前仿真网表有未保存的修改。切换单元之前要保存吗/);
  await page.click('#askCancel');
  assert.deepEqual(await page.evaluate(() => [S.sel.cell, $('simNetlist').value]), ['cs_amp', 'V1 b 0 2\nR1 b 0 2k\n.op']);
  await page.click('#tree .cell:has-text("rc_filter")');
  await page.click('#askDiscard');
  await page.waitForFunction(() => $('simNetlist').value === 'V1 a 0 1\nR1 a 0 1k\n.op');
  assert.equal(await page.isVisible('#simDirty'), false);
  // Sign-out with an unsaved layout: 不保存 signs out and drops it.
  await page.evaluate(() => { S.layout.shapes.push({ id: 'n1', layer: 'M1', kind: 'rect', x: 1, y: 1, w: 2, h: 2, points: [] }); renderDirty(); });
  await page.click('#btnAcct');
  await page.click('#btnAcctLogout');
  await page.click('#askDiscard');
  await page.waitForSelector('#auth.on');
  assert.equal(await page.evaluate(() => unsavedEditors().length), 0);
  assert.deepEqual(env.errors, []);
});

test('keys: Escape closes every dialog as its cancel does; Enter submits the focused form', async (t) => {
  const env = await launch(t);
  const { page } = env;
  // Enter in the registration card's 显示名称 registers and signs in.
  await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.server !== undefined);
  await page.click('#authMode button[data-mode="register"]');
  await page.fill('#authEmail', 'keys@example.com');
  await page.fill('#authPass', 'secret123');
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authCaptcha', '4321');
  await page.fill('#authName', 'Keys');
  await page.press('#authName', 'Enter');
  await page.waitForSelector('#shell.on', { timeout: 30000 });
  await page.waitForFunction(() => S.sch && S.layout);
  const open = () => page.evaluate(() => $('modal').classList.contains('on'));
  // Netlist dialog.
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#btnNetlist');
  await page.waitForSelector('#modal.on');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  // Delete confirmation: Escape is 取消, nothing deleted.
  await page.click('[id="delCell-VELTRANE_DEMO-rc_filter"]');
  await page.waitForSelector('#modal.on');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  await page.waitForTimeout(200);
  assert.ok(await page.evaluate(() => S.ws.libraries[0].cells.some((c) => c.name === 'rc_filter')));
  // Import dialog.
  await page.click('#btnImportProj');
  await page.waitForSelector('#modal.on');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  // The unsaved question: Escape is 取消, the cell stays.
  await page.evaluate(() => { S.sch.components[0].value = '3'; });
  await page.click('#tree .cell:has-text("rc_filter")');
  await page.waitForSelector('#modal.on');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [$('modal').classList.contains('on'), S.sel.cell, isDirty('sch')]),
    [false, 'cs_amp', true]);
  // Enter in the schematic's inspector applies the fields.
  const p = await edPoint(page, 'sch', 380, 150);
  await page.mouse.click(p[0], p[1]);
  assert.equal(await page.evaluate(() => Sch.selId), 'r1');
  await page.fill('#propValue', '6.8k');
  await page.press('#propValue', 'Enter');
  await toastText(page, '属性已应用到 RD');
  assert.equal(await page.evaluate(() => S.sch.components.find((c) => c.id === 'r1').value), '6.8k');
  // Enter in the layout's inspector applies its fields.
  await page.click('#tabs button[data-tab="layout"]');
  await page.click('#layTools button[data-lt="select"]');
  const v = await edPoint(page, 'lay', 185, 115);
  await page.mouse.click(v[0], v[1]);
  await page.fill('#layW', '12.5');
  await page.press('#layW', 'Enter');
  assert.equal(await page.evaluate(() => S.layout.shapes.find((s) => s.id === 's7').w), 12.5);
  await page.fill('#layNet', 'n9');
  await page.press('#layNet', 'Enter');
  assert.equal(await page.evaluate(() => S.layout.shapes.find((s) => s.id === 's7').net), 'n9');
  // Zoom keys on the canvas's page.
  const s0 = await page.evaluate(() => Lay.view.scale);
  await page.locator('#layCanvas').focus().catch(() => {});
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('+');
  assert.ok(await page.evaluate((s) => Lay.view.scale > s, s0));
  await page.keyboard.press('0');
  assert.ok(Math.abs(await page.evaluate(() => Lay.view.scale) - s0) < 1e-9);
  assert.deepEqual(env.errors, []);
});

test('the X part is shown disabled and no page claims subcircuits', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const home = await page.$eval('#pdkHome', (e) => [...e.querySelectorAll('button')].map((b) => [b.firstChild.textContent, b.disabled, b.title]));
  assert.deepEqual(home.find((b) => b[0] === 'X'), ['X', true, '暂不支持子电路']);
  assert.deepEqual(home.find((b) => b[0] === 'vcvs'), ['vcvs', false, '']);
  for (const tab of ['home', 'sim', 'sch']) {
    await page.click(`#tabs button[data-tab="${tab}"]`);
    // Only the reason the X entry gives may name them.
    const text = await page.evaluate((id) => $('page-' + id).innerText, tab);
    assert.ok(!text.replace(/暂不支持子电路/g, '').includes('子电路'), tab);
  }
  // vcvs places an E part with the four pins p, n, cp, cn and a gain.
  await page.click('#schPalette button[data-kind="E"]');
  const at = await edPoint(page, 'sch', 500, 520);
  await page.mouse.click(at[0], at[1]);
  const e = await page.evaluate(() => { const c = S.sch.components[S.sch.components.length - 1]; return [c.kind, c.name, c.value, schPins(c.kind).map((p) => p[0])]; });
  assert.deepEqual(e, ['E', 'E1', '10', ['p', 'n', 'cp', 'cn']]);
  assert.deepEqual(env.errors, []);
});
