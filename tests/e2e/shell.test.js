// The page document, the shell, sign-in and account pages, formatters and charts, in a real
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
    '998.000 Hz', '0.999 kHz', '-4.700 mA', '2.200 kΩ', '1.500', '0.999 m', '0.00e+0 Hz', '0.00e+0 ', '—', '—']);
  const ts = await page.evaluate(() => ts2str(new Date(2026, 0, 5, 7, 3).getTime() / 1000));
  assert.equal(ts, '2026-01-05 07:03');
});

test('charts: empty text, log axis, gaps, legend of six, Smith dots', async (t) => {
  const { page } = await launch(t);
  const rec = await page.evaluate(() => {
    function recorder() {
      const calls = [];
      const ctx = new Proxy({}, {
        get(target, prop) {
          if (prop in target) return target[prop];
          if (prop === 'measureText') return (s) => ({ width: String(s).length * 5 });
          return (...args) => { calls.push([prop, ...args]); };
        },
        set(target, prop, v) { calls.push(['set:' + String(prop), v]); target[prop] = v; return true; }
      });
      return { calls, cv: { width: 400, height: 200, getContext: () => ctx } };
    }
    const out = {};
    let r = recorder();
    plot(r.cv, [{ name: 'a', x: [], y: [] }], {});
    out.empty = r.calls.filter((c) => c[0] === 'fillText').map((c) => c[1]);
    r = recorder();
    plot(r.cv, [{ name: 'g', x: [1, 2, 3, 4], y: [1, null, 3, 4] }], {});
    out.moves = r.calls.filter((c) => c[0] === 'moveTo').length;
    r = recorder();
    const many = [];
    for (let i = 0; i < 8; i++) many.push({ name: 's' + i, x: [1, 2], y: [i, i + 1] });
    plot(r.cv, many, {});
    out.legend = r.calls.filter((c) => c[0] === 'fillText' && /^s\d$/.test(c[1])).map((c) => c[1]);
    out.strokes = r.calls.filter((c) => c[0] === 'set:strokeStyle').map((c) => c[1]);
    r = recorder();
    plot(r.cv, [{ name: 'f', x: [0, 10, 100], y: [1, 2, 3] }], { logx: true });
    out.logLabels = r.calls.filter((c) => c[0] === 'fillText' && c[3] === 14 + (200 - 14 - 34) + 14).map((c) => c[1]);
    r = recorder();
    const pts = [];
    for (let i = 0; i < 60; i++) pts.push([0.5 * Math.cos(i / 10), 0.5 * Math.sin(i / 10)]);
    drawSmith(r.cv, pts, {});
    out.dots = r.calls.filter((c) => c[0] === 'arc' && c[3] === 2.2).length;
    r = recorder();
    drawSmith(r.cv, pts.slice(0, 10), {});
    out.dots10 = r.calls.filter((c) => c[0] === 'arc' && c[3] === 2.2).length;
    return out;
  });
  assert.deepEqual(rec.empty, ['暂无数据']);
  // The gap at null splits the trace into two pieces (plus the grid lines' moves).
  assert.equal(rec.moves, 10 + 2);
  assert.deepEqual(rec.legend, ['s0', 's1', 's2', 's3', 's4', 's5']);
  assert.ok(rec.strokes.includes('#D97757'));
  assert.deepEqual(rec.logLabels, ['—', '—', '—', '—', '—']);
  assert.equal(rec.dots, 15);
  assert.equal(rec.dots10, 10);
});

test('registration, sign-in, restore, sign-out and password change through the card', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await page.waitForFunction(() => Auth.captchaId !== '');
  // Checks of the card come before any command.
  await page.fill('#authEmail', 'nobody');
  await page.click('#authSubmit');
  assert.equal(await page.textContent('#authMsg'), '请输入有效邮箱');
  await page.fill('#authEmail', 'a@b.c');
  await page.fill('#authPass', '12345');
  await page.click('#authSubmit');
  assert.equal(await page.textContent('#authMsg'), '密码至少 6 位');
  await page.fill('#authPass', '123456');
  await page.fill('#authCaptcha', '12');
  await page.click('#authSubmit');
  assert.equal(await page.textContent('#authMsg'), '请输入 4 位验证码');
  assert.equal(await page.isVisible('#authNameWrap'), false);
  await page.click('#authMode button[data-mode="register"]');
  assert.equal(await page.textContent('#authSubmit'), '注册并登录');
  assert.equal(await page.isVisible('#authNameWrap'), true);
  await screenshot(page, 'sign-in-1460x940');
  await page.setViewportSize({ width: 1120, height: 700 });
  await screenshot(page, 'sign-in-1120x700');
  const cardInside = await page.evaluate(() => {
    const r = document.querySelector('.auth-card').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
  });
  assert.ok(cardInside);
  await page.setViewportSize({ width: 1460, height: 940 });
  await signIn(env, 'Designer@Example.com', 'secret123');
  // The sign-in answers the address as typed; the session the core holds keeps it normalised.
  assert.equal(await page.textContent('#userTag'), 'Designer@Example.com');
  assert.equal(await page.inputValue('#authPass'), '');
  await toastText(page, '登录成功');
  // A reload restores the session the core still holds.
  await page.reload();
  await page.waitForSelector('#shell.on');
  assert.equal(await page.textContent('#userTag'), 'designer@example.com');
  // Sign-out returns to the card.
  await page.click('#btnAcct');
  await page.click('#btnAcctLogout');
  await page.waitForSelector('#auth.on');
  assert.equal(await page.textContent('#authMsg'), '已退出登录');
  assert.equal(await page.inputValue('#authEmail'), 'designer@example.com');
  // Sign in again (login mode), then change the password.
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authPass', 'secret123');
  await page.fill('#authCaptcha', CAPTCHA);
  await page.click('#authSubmit');
  await page.waitForSelector('#shell.on');
  await page.click('#tabs button[data-tab="acct"]');
  assert.equal(await page.textContent('#acctEmail'), 'designer@example.com');
  assert.equal(await page.textContent('#acctSessionCfg'), '24 小时');
  assert.match(await page.textContent('#acctSession'), /^2[34]h \d+m$/);
  await screenshot(page, 'account-1460x940');
  await page.fill('#npw', 'abcde');
  await page.click('#btnChangePw');
  assert.equal(await page.textContent('#npwMsg'), '密码至少 6 位');
  await page.fill('#npw', 'newsecret1');
  await page.fill('#npw2', 'newsecret2');
  await page.click('#btnChangePw');
  assert.equal(await page.textContent('#npwMsg'), '两次输入不一致');
  await page.fill('#npw2', 'newsecret1');
  await page.click('#btnChangePw');
  await page.waitForSelector('#auth.on');
  assert.equal(await page.textContent('#authMsg'), '密码已修改，请用新密码登录');
  assert.equal(await page.inputValue('#npw'), '');
  // The new password signs in; the old one no longer does.
  await page.click('#captchaImg');
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authPass', 'secret123');
  await page.fill('#authCaptcha', CAPTCHA);
  await page.click('#authSubmit');
  await page.waitForFunction(() => document.getElementById('authMsg').textContent !== '正在建立加密通道…' && !Auth.busy);
  assert.equal(await page.isVisible('#shell'), false);
  assert.equal(await page.textContent('#authMsg'), '邮箱、密码或验证码错误');
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authPass', 'newsecret1');
  await page.fill('#authCaptcha', CAPTCHA);
  await page.click('#authSubmit');
  await page.waitForSelector('#shell.on');
  assert.deepEqual(env.errors, []);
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
  // ＋单元 goes into the selected library.
  await page.click('#btnNewCell');
  await page.fill('#askInput', 'inv_1x');
  await page.press('#askInput', 'Enter');
  await toastText(page, '单元已创建：inv_1x');
  assert.equal(await page.textContent('#selTag'), 'VELTRANE_DEMO / inv_1x');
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
  await toastText(page, '导入失败: 工程文件解析失败: invalid type: integer `5`, expected a sequence at line 1 column 15');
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

test('a refused sign-in is shown as a failed sign-in, not as an invalid session', async (t) => {
  const cases = [
    ['unknown account', '/api/rpc=raw:200:{"error":"账号不存在"}', '登录失败：账号不存在'],
    ['status 401', '/api/rpc=raw:401:denied', '登录失败：denied'],
  ];
  for (const [name, fault, want] of cases) {
    const env = await launch(t, { accountArgs: ['--fault', fault] });
    const { page } = env;
    await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.captchaId !== '');
    await page.fill('#authEmail', 'designer@example.com');
    await page.fill('#authPass', 'secret123');
    await page.fill('#authCaptcha', CAPTCHA);
    await page.click('#authSubmit');
    await page.waitForFunction(() => document.getElementById('authMsg').textContent !== '正在建立加密通道…' && !Auth.busy);
    assert.equal(await page.textContent('#authMsg'), want, name);
    assert.equal(await page.isVisible('#shell'), false, name);
  }
});

test('session countdown and the forced return to the sign-in card', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const state = await page.evaluate(() => {
    const base = Math.floor(Date.now() / 1000);
    S.session.expires_at = base + 1799;
    nowSecs = () => base;
    renderSession();
    const a = [$('sessPill').textContent, $('sessPill').className];
    S.session.expires_at = base + 1800;
    renderSession();
    const b = [$('sessPill').textContent, $('sessPill').className];
    S.session.expires_at = base;
    renderSession();
    return [a, b, $('sessPill').textContent, S.session];
  });
  assert.deepEqual(state[0], ['会话 0h 29m', 'status warn']);
  assert.deepEqual(state[1], ['会话 0h 30m', 'status']);
  assert.equal(state[2], '会话已过期');
  assert.equal(state[3], null);
  await page.waitForSelector('#auth.on');
  assert.equal(await page.textContent('#authMsg'), '登录已超过有效期，请重新连接服务器登录');
  const info = await page.evaluate(() => inv('session_info'));
  assert.equal(info, null);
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

test('an expired session: forced return, password fields cleared, Ctrl+S saves nothing', async (t) => {
  const env = await launch(t, { accountArgs: ['--session-seconds', '10'] });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="acct"]');
  await page.fill('#npw', 'typed-not-sent');
  await page.fill('#npw2', 'typed-not-sent');
  await page.waitForFunction(() => S.session.expires_at <= Math.floor(Date.now() / 1000), null, { timeout: 20000 });
  // The core refuses the expired session; the wrapper sends the page back to the card.
  await page.click('#btnRefresh');
  await page.waitForSelector('#auth.on');
  assert.equal(await page.textContent('#authMsg'), '登录已超过有效期，请重新连接服务器登录');
  await toastText(page, '刷新失败: 登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）');
  assert.deepEqual(await page.evaluate(() => [$('npw').value, $('npw2').value, $('authPass').value, S.session]),
    ['', '', '', null]);
  assert.equal(await page.evaluate(() => inv('session_info')), null);
  // The page still holds the workspace it showed, but signed out the shortcut must not write it.
  await page.keyboard.press('Control+s');
  await page.waitForTimeout(300);
  assert.equal(fs.existsSync(path.join(env.dataDir, 'workspace.json')), false);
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
