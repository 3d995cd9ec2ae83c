// The page document, the shell, the library browser, formatters and charts, in a real
// browser against the real core.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, signIn, screenshot, toastText, CAPTCHA, ROOT } = require('./harness');

const INDEX = fs.readFileSync(path.join(ROOT, 'ui', 'index.html'), 'utf8');

test('markup contract: every id once, eleven tabs and pages, defaults and options', async (t) => {
  const env = await launch(t);
  const { page } = env;
  const ids = [...INDEX.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(ids.length > 150);
  const counts = await page.evaluate((list) => list.map((id) => document.querySelectorAll('#' + CSS.escape(id)).length), ids);
  counts.forEach((n, i) => assert.equal(n, 1, ids[i]));
  const tabs = await page.$$eval('#tabs button', (bs) => bs.map((b) => b.dataset.tab));
  assert.deepEqual(tabs, ['home', 'sch', 'layout', 'sim', 'ade', 'rf', 'ads', 'mw', 'bench', 'tools', 'acct']);
  const pages = await page.$$eval('.page', (ps) => ps.map((p) => p.id));
  assert.deepEqual(pages, tabs.map((k) => 'page-' + k));
  const defaults = await page.evaluate(() => ({
    layWidth: $('layWidth').value, adeParam: $('adeParam').value, adeStart: $('adeStart').value,
    adeStop: $('adeStop').value, adeSteps: $('adeSteps').value, adeAnalyses: $('adeAnalyses').value,
    indN: $('indN').value, indF: $('indF').value, indLayer: $('indLayer').value, msW: $('msW').value,
    adsPin: $('adsPin').value, fltKind: $('fltKind').value, benchDialect: $('benchDialect').value,
    cvDialect: [...$('cvDialect').options].map((o) => o.value).join(','), setGrid: $('setGrid').value,
    scripts: [...document.scripts].filter((s) => s.hasAttribute('src')).map((s) => s.getAttribute('src')),
    canvases: [...document.querySelectorAll('canvas')].map((c) => c.id + ':' + c.width + 'x' + c.height),
    auth: $('auth').className, shell: $('shell').className, homeTab: document.querySelector('#tabs .on').dataset.tab,
    nameHidden: $('authNameWrap').hidden, rectTool: document.querySelector('#layTools .on').dataset.lt
  }));
  assert.equal(defaults.layWidth, '6');
  assert.deepEqual([defaults.adeParam, defaults.adeStart, defaults.adeStop, defaults.adeSteps, defaults.adeAnalyses],
    ['RD', '1k', '10k', '5', '.op,.ac']);
  assert.deepEqual([defaults.indN, defaults.indF, defaults.indLayer, defaults.msW, defaults.adsPin],
    ['3.5', '2.4e9', 'M8', '380', '-90']);
  assert.equal(defaults.fltKind, 'butterworth');
  assert.equal(defaults.benchDialect, 'hspice');
  assert.equal(defaults.cvDialect, 'hspice,spectre,alps,native');
  assert.equal(defaults.setGrid, '1');
  assert.deepEqual(defaults.scripts, ['js/core.js', 'js/plot.js', 'js/auth.js', 'js/sch.js', 'js/layout.js', 'js/sim.js',
    'js/ade.js', 'js/rf.js', 'js/mw.js', 'js/ads.js', 'js/bench.js', 'js/tools.js', 'js/account.js', 'js/boot.js']);
  assert.ok(defaults.canvases.includes('schCanvas:1100x620'));
  assert.ok(defaults.canvases.includes('simCanvas:720x420'));
  assert.ok(defaults.canvases.includes('smithCanvas:360x300'));
  assert.equal(defaults.auth, 'auth on');
  assert.equal(defaults.shell, 'shell');
  assert.equal(defaults.homeTab, 'home');
  assert.equal(defaults.nameHidden, true);
  assert.equal(defaults.rectTool, 'rect');
  assert.deepEqual(env.errors, []);
});

test('formatters match their examples', async (t) => {
  const { page } = await launch(t);
  const got = await page.evaluate(() => [
    fmt(0), fmt(1e6), fmt(999999.9), fmt(0.001), fmt(0.00099), fmt(100, 0), fmt(12.3456, 2), fmt('x'), fmt(null),
    fmt(1234567), fmt(0.000123), fmt(-0.00000025, 2), fmt(12.5), fmt(3.0001),
    fmtSi(998, 'Hz'), fmtSi(999, 'Hz'), fmtSi(-0.0047, 'A'), fmtSi(2200, 'Ω'), fmtSi(1.5), fmtSi(0.000999),
    fmtSi(0, 'Hz'), fmtSi(0), ts2str(0), ts2str(null)
  ]);
  assert.deepEqual(got, ['0', '1.000e+6', '999999.9', '0.001', '9.900e-4', '100', '12.35', 'x', '—',
    '1.235e+6', '1.230e-4', '-2.50e-7', '12.5', '3',
    '998.000 Hz', '0.999 kHz', '-4.700 mA', '2.200 kΩ', '1.500', '0.999 m', '0 Hz', '0', '—', '—']);
  const ts = await page.evaluate(() => ts2str(new Date(2026, 0, 5, 7, 3).getTime() / 1000));
  assert.equal(ts, '2026-01-05 07:03');
});

test('charts: empty text, gaps, legend, colours, ticks, label sizes and edges, floor, Smith dots', async (t) => {
  const { page } = await launch(t);
  const rec = await page.evaluate(() => {
    const W = 400, H = 200;
    function recorder() {
      const calls = [];
      const state = {};
      const ctx = new Proxy({}, {
        get(target, prop) {
          if (prop === 'measureText') return (s) => ({ width: String(s).length * 5 });
          if (prop in target) return target[prop];
          return (...args) => { calls.push([prop, ...args, { ...state }]); };
        },
        set(target, prop, v) { calls.push(['set:' + String(prop), v]); state[prop] = v; return true; }
      });
      return { calls, cv: { width: W, height: H, getContext: () => ctx } };
    }
    const texts = (r) => r.calls.filter((c) => c[0] === 'fillText');
    // Where a text reaches from left to right, by its alignment and the recorder's widths.
    const reach = (c) => {
      const w = String(c[1]).length * 5, st = c[c.length - 1], x = c[2];
      if (st.textAlign === 'center') return [x - w / 2, x + w / 2];
      if (st.textAlign === 'right') return [x - w, x];
      return [x, x + w];
    };
    const out = {};
    let r = recorder();
    plot(r.cv, [{ name: 'a', x: [], y: [] }], {});
    out.empty = texts(r).map((c) => c[1]);
    r = recorder();
    plot(r.cv, [{ name: 'g', x: [1, 2, 3, 4], y: [1, null, 3, 4] }], {});
    const traceAt = r.calls.findIndex((c) => c[0] === 'set:strokeStyle' && c[1] === PALETTE[0]);
    out.moves = r.calls.slice(traceAt).filter((c) => c[0] === 'moveTo').length;
    r = recorder();
    const many = [];
    for (let i = 0; i < 8; i++) many.push({ name: 'trace' + i, x: [1, 2], y: [i, i + 1] });
    many[3].color = PALETTE[0];
    plot(r.cv, many, { xlabel: 'x', ylabel: 'y' });
    out.legend = texts(r).filter((c) => /^trace\d$/.test(c[1])).map((c) => c[1]);
    out.swatches = r.calls.filter((c) => c[0] === 'fillRect').map((c) => c[c.length - 1].fillStyle);
    out.fonts = r.calls.filter((c) => c[0] === 'set:font').map((c) => c[1]);
    // The y title is drawn at the origin of a turned frame; the frame's origin is checked instead.
    out.outside = texts(r).filter((c) => !(c[2] === 0 && c[3] === 0))
      .filter((c) => { const [a, b] = reach(c); return a < 0 || b > W || c[3] < 8 || c[3] > H; }).map((c) => c[1]);
    out.turned = r.calls.filter((c) => c[0] === 'translate').map((c) => [c[1] >= 6, c[2] > 0 && c[2] < H]);
    r = recorder();
    plot(r.cv, [{ name: 'f', x: [0, 10, 1e3, 1e6, 1e9], y: [1, 2, 3, 4, 5] }], { logx: true, xlabel: '频率 (Hz)' });
    const bottom = texts(r).filter((c) => c[c.length - 1].textAlign === 'center' && c[1] !== '频率 (Hz)');
    out.logLabels = bottom.map((c) => c[1]);
    out.logOutside = bottom.filter((c) => { const [a, b] = reach(c); return a < 0 || b > W; }).length;
    r = recorder();
    out.floor = plot(r.cv, [{ name: 's11', x: [1e8, 1e9, 1e10], y: [-240, -30, -3] }],
      { logx: true, yfloor: -100, floorNote: 'below' });
    out.floorNote = texts(r).some((c) => c[1] === 'below');
    r = recorder();
    out.noFloor = plot(r.cv, [{ name: 's11', x: [1e8, 1e9], y: [-40, -3] }], { logx: true, yfloor: -100, floorNote: 'below' });
    out.noFloorNote = texts(r).some((c) => c[1] === 'below');
    r = recorder();
    const pts = [];
    for (let i = 0; i < 60; i++) pts.push([0.5 * Math.cos(i / 10), 0.5 * Math.sin(i / 10)]);
    drawSmith(r.cv, pts, {});
    out.dots = r.calls.filter((c) => c[0] === 'arc' && c[3] === 2.2).length;
    r = recorder();
    drawSmith(r.cv, pts.slice(0, 10), {});
    out.dots10 = r.calls.filter((c) => c[0] === 'arc' && c[3] === 2.2).length;
    out.eng = [1e3, 1e7, 2.4e9, 47e-9, 0, -2e3, 999.9, 1.5].map(engLabel);
    return out;
  });
  assert.deepEqual(rec.empty, ['暂无数据']);
  // The gap at null splits the trace into two pieces.
  assert.equal(rec.moves, 2);
  // Every name is in the legend, each trace has its own colour, the one asked for is kept.
  assert.deepEqual(rec.legend, ['trace0', 'trace1', 'trace2', 'trace3', 'trace4', 'trace5', 'trace6', 'trace7']);
  assert.equal(new Set(rec.swatches).size, 8);
  assert.equal(rec.swatches[3], '#D97757');
  assert.ok(rec.fonts.length > 0);
  rec.fonts.forEach((f) => assert.ok(Number(/(\d+(?:\.\d+)?)px/.exec(f)[1]) >= 11, f));
  assert.deepEqual(rec.outside, []);
  assert.deepEqual(rec.turned, [[true, true]]);
  // A frequency axis is labelled in engineering form; a point at 0 has no place on it.
  assert.ok(rec.logLabels.length >= 4);
  assert.equal(rec.logLabels[0], '10');
  assert.equal(rec.logLabels[rec.logLabels.length - 1], '1G');
  rec.logLabels.forEach((l) => assert.match(l, /^\d+(\.\d+)?[kMG]?$/));
  assert.equal(rec.logOutside, 0);
  assert.equal(rec.floor.ymin, -100);
  assert.equal(rec.floor.below, true);
  assert.equal(rec.floorNote, true);
  assert.equal(rec.noFloor.below, false);
  assert.equal(rec.noFloorNote, false);
  assert.deepEqual(rec.eng, ['1k', '10M', '2.4G', '47n', '0', '-2k', '1k', '1.5']);
  assert.equal(rec.dots, 15);
  assert.equal(rec.dots10, 10);
});

test('home page on the demo workspace, library browser and rail actions', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  assert.equal(await page.textContent('#stLib'), '1 / 2');
  assert.equal(await page.textContent('#stView'), '3');
  assert.equal(await page.$$eval('#flowList li', (l) => l.length), 8);
  assert.equal(await page.$$eval('#pdkHome button', (l) => l.length), 12);
  assert.equal(await page.$$eval('#homeQuick button', (l) => l.length), 8);
  assert.match(await page.textContent('#actList'), /登录成功/);
  assert.equal(await page.textContent('#selTag'), 'VELTRANE_DEMO / cs_amp');
  await screenshot(page, 'home-1460x940');
  await page.setViewportSize({ width: 1120, height: 700 });
  await screenshot(page, 'home-1120x700');
  const railBeside = await page.evaluate(() => {
    const r = document.querySelector('.rail').getBoundingClientRect();
    const w = document.querySelector('.work').getBoundingClientRect();
    return r.right <= w.left && document.documentElement.scrollWidth <= window.innerWidth;
  });
  assert.ok(railBeside);
  await page.setViewportSize({ width: 1460, height: 940 });

  // ＋库: blank, duplicate (ASCII case), then a new one.
  await page.click('#btnNewLib');
  await page.fill('#askInput', 'velTrane_demo');
  await page.click('#askOk');
  await toastText(page, '创建失败: 库已存在');
  await page.click('#btnNewLib');
  await page.fill('#askInput', 'MY_LIB');
  await page.click('#askOk');
  await toastText(page, '库已创建：MY_LIB');
  assert.equal(await page.textContent('#stLib'), '2 / 2');
  // The new library is selected, so ＋单元 gives it its first cell.
  await page.click('#btnNewCell');
  assert.equal(await page.textContent('#modalBody label'), '在库 MY_LIB 中新建单元');
  await page.fill('#askInput', 'inv_1x');
  await page.press('#askInput', 'Enter');
  await toastText(page, '单元已创建：inv_1x');
  assert.equal(await page.textContent('#selTag'), 'MY_LIB / inv_1x');
  // Duplicate and delete through the row buttons and their dialogs.
  await page.click('[id="dupCell-VELTRANE_DEMO-cs_amp"]');
  assert.equal(await page.inputValue('#askInput'), '');
  await page.fill('#askInput', 'cs_amp_copy');
  await page.click('#askOk');
  await toastText(page, '已复制为 VELTRANE_DEMO/cs_amp_copy');
  await page.click('[id="delCell-VELTRANE_DEMO-cs_amp_copy"]');
  await page.click('#askCancel');
  assert.equal(await page.$$eval('.cell', (c) => c.length), 4);
  await page.click('[id="delCell-VELTRANE_DEMO-cs_amp_copy"]');
  await page.click('#askOk');
  await toastText(page, '单元已删除');
  await page.click('[id="delLib-MY_LIB"]');
  await page.click('#askOk');
  await toastText(page, '库已删除');
  // Export, then import a broken text and a good one.
  await page.click('#btnExportProj');
  const exported = await toastText(page, '工程已导出：');
  const file = exported.replace('工程已导出：', '');
  assert.ok(fs.existsSync(file));
  await page.click('#btnImportProj');
  await page.fill('#modalBody textarea', '{"libraries": 5}');
  await page.click('#modalBody button');
  await page.waitForFunction(() => $('importMsg') && $('importMsg').textContent !== '');
  assert.equal(await page.textContent('#importMsg'), '导入失败: 工程文件解析失败: 类型不符：应为数组，收到整数 `5`（第 1 行第 15 列）');
  assert.ok(await page.isVisible('#modal'));
  await page.fill('#modalBody textarea', fs.readFileSync(file, 'utf8'));
  await page.click('#modalBody button');
  await toastText(page, '导入成功：1 个库');
  assert.equal(await page.isVisible('#modal'), false);
  // Navigation runs the tab hooks; a page error hook shows its toast.
  await page.evaluate(() => { App.onTab.bench = () => { throw new Error('boom'); }; });
  await page.click('#tabs button[data-tab="bench"]');
  await toastText(page, '页面加载出错: boom');
  assert.equal(await page.getAttribute('#page-bench', 'class'), 'page on');
  assert.deepEqual(env.errors, []);
});

test('outside text goes in as text: names, dialogs, sign-in messages and captcha sources', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const evil = '<img src=x onerror="window.__pwned=1">';
  await page.evaluate((name) => inv('create_library', { name }).then(reloadWorkspace), evil);
  const tree = await page.evaluate(() => ({ text: $('tree').textContent, imgs: $('tree').querySelectorAll('img').length }));
  assert.ok(tree.text.includes(evil));
  assert.equal(tree.imgs, 0);
  // The confirmation names the library as text.
  await page.evaluate((name) => $('delLib-' + name).click(), evil);
  await page.waitForSelector('#modal.on');
  assert.equal(await page.textContent('#modalBody p'), `确认删除库 ${evil} 及其全部单元？`);
  assert.equal(await page.$$eval('#modalBody img', (l) => l.length), 0);
  await page.click('#askCancel');
  // A core error with markup in it reaches the toast as text.
  await page.evaluate(() => selectCell('<b>nolib</b>', 'x'));
  await page.click('#btnNewCell');
  await page.fill('#askInput', 'c1');
  await page.click('#askOk');
  await toastText(page, '创建失败: 库不存在');
  assert.equal(await page.$$eval('#toast *', (l) => l.length), 0);
  // The sign-in card: a server text is shown as text; only inline pictures become the captcha.
  const card = await page.evaluate(async () => {
    // The bridge itself cannot be replaced; the page's command wrapper can, for scripted replies.
    const real = inv;
    const replies = [];
    inv = (cmd, args) => (cmd === 'captcha' && replies.length ? Promise.resolve(replies.shift()) : real(cmd, args));
    const img = $('captchaImg');
    const before = img.getAttribute('src');
    const seen = [];
    for (const r of [{ id: 'c1', image: 'javascript:window.__pwned=1' }, { id: 'c2', image: 'http://127.0.0.1:9/x.png' },
      { id: 'c3', image: '', png_base64: null }, { id: 'c4', image: 'data:image/png;base64,iVBORw0KGgo=' }]) {
      replies.push(r);
      await refreshCaptcha();
      seen.push([Auth.captchaId, img.getAttribute('src') === before ? 'kept' : img.getAttribute('src')]);
    }
    inv = real;
    authMsg('<b>登录失败</b>', false);
    return { seen, msgKids: $('authMsg').children.length, msg: $('authMsg').textContent, pwned: window.__pwned };
  });
  assert.deepEqual(card.seen, [['c1', 'kept'], ['c2', 'kept'], ['c3', 'data:image/png;base64,'],
    ['c4', 'data:image/png;base64,iVBORw0KGgo=']]);
  assert.equal(card.msg, '<b>登录失败</b>');
  assert.equal(card.msgKids, 0);
  assert.equal(card.pwned, undefined);
  assert.deepEqual(env.errors, []);
});

test('an empty workspace and a long activity list', async (t) => {
  // 25 stored lines, newest first: a message that holds "|" and, past the 18 shown, the only
  // simulation line.
  const recent = [];
  for (let i = 0; i < 25; i++) {
    const when = 1767000000 - i * 60;
    if (i === 0) recent.push(`${when}|保存视图 A|B|schematic`);
    else if (i === 20) recent.push(`${when}|仿真完成（3 个分析）|旧`);
    else recent.push(`${when}|操作 ${i}`);
  }
  const env = await launch(t, { workspace: '{"libraries": []}', settings: { recent } });
  const { page } = env;
  await signIn(env, 'designer@example.com', 'secret123', { cell: false });
  assert.equal(await page.textContent('#tree'), '暂无库，点右上「＋库」新建');
  assert.equal(await page.textContent('#stLib'), '0 / 0');
  assert.equal(await page.textContent('#stView'), '0');
  await page.click('#btnNewCell');
  await toastText(page, '请先新建库');
  assert.equal(await page.isVisible('#modal'), false);
  // Sign-in added its own line on top: 26 lines, of which the newest 18 are listed.
  await page.waitForFunction(() => $('actList').children.length > 0);
  const rows = await page.$$eval('#actList > div', (d) => d.map((x) => x.lastChild.textContent));
  assert.equal(rows.length, 18);
  assert.equal(rows[0], '登录成功');
  assert.equal(rows[1], '保存视图 A|B|schematic');
  assert.equal(await page.textContent('#stSim'), '仿真完成（3 个分析）');
  // Without a cell the editors invite a selection and ignore clicks.
  await page.click('#tabs button[data-tab="sch"]');
  await page.click('#schCanvas');
  await toastText(page, '请先在左侧选择一个单元');
  assert.deepEqual(env.errors, []);
});
