// The sign-in card, the account page and the session: registration, sign-in, restore, sign-out,
// password change, the session countdown and an expired session, in a real browser against the
// real core and the account stand-in.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, signIn, screenshot, toastText, CAPTCHA } = require('./harness');

test('registration, sign-in, restore, sign-out and password change through the card', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await page.waitForFunction(() => Auth.captchaId !== '');
  // Checks of the card come before any command.
  await page.fill('#authEmail', 'nobody');
  await page.click('#authSubmit');
  assert.match(await page.textContent('#authEmailErr'), /^请输入有效邮箱/);
  await page.fill('#authEmail', 'a@b.c');
  await page.fill('#authPass', '12345');
  await page.click('#authSubmit');
  assert.equal(await page.textContent('#authPassErr'), '密码至少 6 位');
  await page.fill('#authPass', '123456');
  await page.fill('#authCaptcha', '12');
  await page.click('#authSubmit');
  assert.equal(await page.textContent('#authCaptchaErr'), '请输入 4 位验证码');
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
  // The display name given at registration stands beside the address.
  assert.equal(await page.textContent('#userTag'), 'Designer · Designer@Example.com');
  assert.equal(await page.inputValue('#authPass'), '');
  await toastText(page, '登录成功');
  // A reload restores the session the core still holds.
  await page.reload();
  await page.waitForSelector('#shell.on');
  assert.equal(await page.textContent('#userTag'), 'Designer · designer@example.com');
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

test('an expired session: forced return, password fields cleared, Ctrl+S saves nothing', async (t) => {
  // The stand-in grants a one-second session; the page's clock is held an hour back, so only the
  // core's refusal can end it, and the test waits for the core's clock instead of a fixed time.
  const env = await launch(t, { accountArgs: ['--session-seconds', '1'] });
  const { page } = env;
  await page.evaluate(() => { const held = Math.floor(Date.now() / 1000) - 3600; nowSecs = () => held; });
  await signIn(env);
  await page.click('#tabs button[data-tab="acct"]');
  await page.fill('#npw', 'typed-not-sent');
  await page.fill('#npw2', 'typed-not-sent');
  assert.equal(await page.evaluate(() => S.session !== null && $('shell').classList.contains('on')), true);
  for (let left = 1; left > 0;) {
    left = (await page.evaluate(() => inv('session_info'))).seconds_left;
    if (left > 0) await page.waitForTimeout(100);
  }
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

test('a plain refusal worded like a lost session leaves the page signed in', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  // The core's answer for an unknown command repeats the name: these words, but no kind.
  const names = ['登录已超过 24 小时（SESSION_EXPIRED）', '登录状态已失效，请重新登录（x）'];
  for (const name of names) {
    const got = await page.evaluate((n) => inv(n).then(() => null, (e) => [typeof e, errText(e), errKind(e)]), name);
    assert.deepEqual(got, ['string', 'Command ' + name + ' not found', ''], name);
  }
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => S.session !== null && $('shell').classList.contains('on')), true);
  assert.equal(await page.isVisible('#auth'), false);
  assert.deepEqual(env.errors, []);
});

test('sign-in card: a captcha typed with spaces is trimmed before its length is checked', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.server !== undefined);
  await page.click('#authMode button[data-mode="register"]');
  await page.fill('#authEmail', 'spaced@example.com');
  await page.fill('#authPass', 'secret123');
  await page.fill('#authName', '  王工  ');
  await page.waitForFunction(() => Auth.captchaId !== '');
  // Typed key by key, as a user does: the field keeps every character.
  await page.type('#authCaptcha', ' ' + CAPTCHA + ' ');
  assert.equal(await page.inputValue('#authCaptcha'), ' ' + CAPTCHA + ' ');
  await page.click('#authSubmit');
  await page.waitForSelector('#shell.on');
  assert.equal(await page.textContent('#userTag'), '王工 · spaced@example.com');
  // Too short or too long once trimmed is still refused before any call.
  await page.click('#btnAcct');
  await page.click('#btnAcctLogout');
  await page.waitForSelector('#auth.on');
  for (const code of [' 432 ', '43210']) {
    await page.fill('#authPass', 'secret123');
    await page.fill('#authCaptcha', code);
    await page.click('#authSubmit');
    assert.equal(await page.textContent('#authCaptchaErr'), '请输入 4 位验证码');
  }
  assert.deepEqual(env.errors, []);
});
