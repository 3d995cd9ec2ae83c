// Browser mode in a real browser: Debian's chromium, headless, driven over the DevTools protocol.
// The printed address must load the document and every file it asks for, the injected bridge
// must answer and reject with plain strings, and a page of another origin must get nowhere.
//
// usage: node --experimental-websocket shell_browser_test.mjs VELTRANE
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';

const veltrane = process.argv[2];
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const temp = mkdtempSync(join(tmpdir(), 'veltrane-browser-'));
const children = [];

function firstLine(stream, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({input: stream});
    const timer = setTimeout(() => reject(new Error(`no ${what} within 60 s`)), 60000);
    lines.on('line', (line) => {
      const m = line.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
  });
}

class Cdp {
  constructor(url) {
    this.ws = new WebSocket(url);
    this.next = 1;
    this.waiting = new Map();
    this.ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      const pending = this.waiting.get(msg.id);
      if (!pending) return;
      this.waiting.delete(msg.id);
      if (msg.error) pending.reject(new Error(JSON.stringify(msg.error)));
      else pending.resolve(msg.result);
    };
    this.open = new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = reject;
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.ws.send(JSON.stringify({id, method, params, sessionId}));
    return new Promise((resolve, reject) => this.waiting.set(id, {resolve, reject}));
  }
}

async function openPage(cdp, url) {
  const {targetId} = await cdp.send('Target.createTarget', {url});
  const {sessionId} = await cdp.send('Target.attachToTarget', {targetId, flatten: true});
  const evaluate = async (body) => {
    const r = await cdp.send('Runtime.evaluate', {
      expression: `(async () => { ${body} })()`,
      awaitPromise: true,
      returnByValue: true,
    }, sessionId);
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  for (let i = 0; i < 300; i++) {
    try {
      // A new target starts on a complete about:blank before its navigation commits.
      const state = await evaluate('return [location.href, document.readyState];');
      if (state[0] !== 'about:blank' && state[1] === 'complete') return evaluate;
    } catch {
      // the document is still being replaced
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${url} did not finish loading`);
}

const outcome = (call) =>
  `try { return ['resolved', await window.__VELTRANE_IPC__.invoke(${call})]; }
   catch (e) { return [typeof e, e]; }`;

try {
  const serve = spawn(veltrane, ['serve', '--port', '0'], {
    env: {...process.env, XDG_DATA_HOME: join(temp, 'data')},
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.push(serve);
  const [address, port, token] =
      await firstLine(serve.stdout, /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\w+)$/, 'address');

  const chromium = spawn(chromiumPath, [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--no-default-browser-check', '--remote-debugging-port=0',
    `--user-data-dir=${join(temp, 'profile')}`, 'about:blank',
  ], {stdio: ['ignore', 'ignore', 'pipe']});
  children.push(chromium);
  const [, wsUrl] =
      await firstLine(chromium.stderr, /DevTools listening on (ws:\/\/\S+)/, 'DevTools address');
  const cdp = new Cdp(wsUrl);
  await cdp.open;

  const page = await openPage(cdp, address);
  assert.equal(await page('return location.href;'), address);
  assert.equal(await page('return typeof window.__VELTRANE_IPC__.invoke;'), 'function');

  // The document's own relative requests came through (the cookie set by the printed address).
  const resources = await page(`return performance.getEntriesByType('resource')
      .map((e) => [new URL(e.name).pathname, e.responseStatus])
      .filter(([path]) => path !== '/favicon.ico');`);  // asked for by the browser, not the page
  assert.ok(resources.length > 0, 'the document asked for no files');
  for (const [path, status] of resources) assert.equal(status, 200, path);
  assert.equal(await page(`return (await fetch('style.css')).status;`), 200);

  const info = await page(outcome(`'app_info', {}`));
  assert.equal(info[0], 'resolved');
  assert.equal(info[1].version, '1.0.1');
  assert.deepEqual(await page(outcome(`'nope', {}`)), ['string', 'Command nope not found']);
  const bad = await page(outcome(`'create_library', {name: 42}`));
  assert.deepEqual(bad, ['string',
    'invalid args `name` for command `create_library`: invalid type: integer `42`, ' +
        'expected a string']);

  // The same server under another name (what DNS rebinding gives a hostile page) is refused,
  // even with the token in the address.
  const foreign = await openPage(cdp, `http://localhost:${port}/?token=${token}`);
  assert.equal(await foreign('return document.body.innerText.trim();'), '禁止访问');
  assert.equal(await foreign('return typeof window.__VELTRANE_IPC__;'), 'undefined');
  // A page of another origin that knows the token still cannot call a command.
  const crossSite = await foreign(`
      try {
        const r = await fetch('http://127.0.0.1:${port}/invoke', {
          method: 'POST', body: JSON.stringify({cmd: 'app_info', args: {}}),
          headers: {'Content-Type': 'application/json', 'X-Veltrane-Token': '${token}'}});
        return 'status ' + r.status;
      } catch (e) {
        return 'blocked';
      }`);
  assert.equal(crossSite, 'blocked');

  cdp.ws.close();
  console.log('browser mode passes in chromium');
} finally {
  for (const child of children.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await gone;
  }
  rmSync(temp, {recursive: true, force: true, maxRetries: 5});
}
