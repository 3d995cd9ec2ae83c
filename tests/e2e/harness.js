// Test harness of the browser tests: each test gets a temporary data folder, its own account
// stand-in with a fixed captcha code, its own `veltrane serve --port 0` and a headless Chromium.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(process.env.VELTRANE_BUILD || path.join(ROOT, 'build'));
const VELTRANE = path.join(BUILD, 'src', 'shell', 'veltrane');
const ACCOUNT_SERVER = path.join(BUILD, 'tools', 'account-server', 'veltrane-account-server');
const CAPTCHA = '4321';
const SHOTS = path.join(BUILD, 'screenshots');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found on PATH (set CHROMIUM)');
}

// Starts a child and resolves with the first stdout match of `pattern`.
function startChild(cmd, args, env, pattern, label) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${label} did not start: ${out} ${err}`));
    }, 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = pattern.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, match: m }); }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${label} exited with ${code}: ${out} ${err}`));
    });
  });
}

function stop(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.removeAllListeners('exit');
    child.on('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => { try { child.kill('SIGKILL'); } catch (e) { /* gone */ } }, 3000).unref();
  });
}

// One running workbench: data folder, account stand-in, serve, browser page.
async function launch(t, opts = {}) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-e2e-'));
  const dataDir = path.join(dataHome, 'com.veltrane.desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  const acctDir = path.join(dataHome, 'account');
  fs.mkdirSync(acctDir);
  const acct = await startChild(ACCOUNT_SERVER,
    ['--data', acctDir, '--port', '0', '--dev', '--fixed-captcha', CAPTCHA, ...(opts.accountArgs || [])],
    {}, /http:\/\/127\.0\.0\.1:(\d+)/, 'account server');
  const serverUrl = `http://127.0.0.1:${acct.match[1]}`;
  if (opts.settings !== false) {
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
      server_url: serverUrl, last_email: '', recent: [], grid: true, snap: true, ...(opts.settings || {})
    }, null, 2));
  }
  if (opts.workspace) fs.writeFileSync(path.join(dataDir, 'workspace.json'), opts.workspace);
  const serve = await startChild(VELTRANE, ['serve', '--port', '0'], { XDG_DATA_HOME: dataHome },
    /(http:\/\/127\.0\.0\.1:\d+\/\S*)/, 'veltrane serve');
  const url = serve.match[1];
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync']
  });
  const context = await browser.newContext({ viewport: opts.viewport || { width: 1460, height: 940 },
    deviceScaleFactor: opts.scale || 1 });
  // A script run in the page before its own (e.g. to watch what the canvases draw).
  if (opts.init) await context.addInitScript(opts.init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  const env = { dataHome, dataDir, serverUrl, url, page, browser, errors, acct: acct.child, serve: serve.child };
  t.after(async () => {
    await browser.close().catch(() => {});
    await stop(serve.child);
    await stop(acct.child);
    fs.rmSync(dataHome, { recursive: true, force: true });
  });
  return env;
}

// Registers (first time) and signs in through the real sign-in card.
async function signIn(env, email = 'designer@example.com', password = 'secret123', opts = {}) {
  const { page } = env;
  await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.server !== undefined);
  await page.click('#authMode button[data-mode="register"]');
  await page.fill('#authEmail', email);
  await page.fill('#authPass', password);
  await page.fill('#authName', 'Designer');
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authCaptcha', CAPTCHA);
  await page.click('#authSubmit');
  await page.waitForSelector('#shell.on', { timeout: 30000 });
  // The demo workspace ends with its first cell selected; an empty one with the workspace loaded.
  if (opts.cell === false) await page.waitForFunction(() => wsLoaded);
  else await page.waitForFunction(() => S.ws && S.ws.libraries && S.ws.libraries.length > 0 && S.sel.cell);
}

// Takes a screenshot of the window as the user sees it at the top of the page, without the toast
// that the last action left.
async function screenshot(page, name, opts = {}) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.evaluate((keep) => {
    if (!keep) window.scrollTo(0, 0);
    document.getElementById('toast').classList.remove('on');
  }, !!opts.keepScroll);
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: false, animations: 'disabled' });
}

// Waits until the toast shows a text containing `part`.
async function toastText(page, part) {
  await page.waitForFunction((p) => {
    const el = document.getElementById('toast');
    return el.classList.contains('on') && el.textContent.indexOf(p) >= 0;
  }, part, { timeout: 20000 });
  return page.textContent('#toast');
}

// The client point of drawing coordinates (x, y) on an editor's canvas ('sch' or 'lay'), through
// the view the editor shows.
async function edPoint(page, which, x, y) {
  return page.evaluate(([w, px, py]) => {
    const cv = document.getElementById(w + 'Canvas');
    const v = w === 'sch' ? Sch.view : Lay.view;
    const r = cv.getBoundingClientRect();
    return [r.left + cv.clientLeft + px * v.scale + v.ox, r.top + cv.clientTop + py * v.scale + v.oy];
  }, [which, x, y]);
}

// The drawing coordinates under a client point of an editor's canvas.
async function edModel(page, which, cx, cy) {
  return page.evaluate(([w, x, y]) => {
    const cv = document.getElementById(w + 'Canvas');
    const v = w === 'sch' ? Sch.view : Lay.view;
    const r = cv.getBoundingClientRect();
    return [(x - r.left - cv.clientLeft - v.ox) / v.scale, (y - r.top - cv.clientTop - v.oy) / v.scale];
  }, [which, cx, cy]);
}

// Shows the drawing box {x, y, w, h} of an editor fitted to its canvas.
async function edShow(page, which, box) {
  await page.evaluate(([w, b]) => {
    if (w === 'sch') { edFit(Sch.view, b, 0); renderSch(); } else { edFit(Lay.view, b, 0); renderLayout(); }
  }, [which, box]);
}

module.exports = { launch, signIn, screenshot, toastText, edPoint, edModel, edShow, CAPTCHA, ROOT, BUILD };
