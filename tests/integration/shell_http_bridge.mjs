// Runs the browser-mode bridge script (read from stdin) in a fresh JavaScript context whose
// fetch goes to the served origin (or answers one given envelope), and prints what its promises
// did as JSON.
//
// usage: node shell_http_bridge.mjs ORIGIN DEAD_ORIGIN < bridge.js
import vm from 'node:vm';

const [origin, deadOrigin] = process.argv.slice(2);
const script = await new Promise((resolve) => {
  let text = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => { text += d; });
  process.stdin.on('end', () => resolve(text));
});

function page(base, answer) {
  const sandbox = {
    fetch: answer ? async () => ({text: async () => answer})
                  : (url, options) => fetch(new URL(url, base), options),
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(script, sandbox);
  return sandbox;
}

async function outcome(promise) {
  try {
    return ['resolved', await promise];
  } catch (e) {
    return [typeof e, e];
  }
}

const win = page(origin);
const ipc = win.window.__VELTRANE_IPC__;
const info = await ipc.invoke('app_info', {});
const unknown = await outcome(ipc.invoke('nope', {}));
const badArgs = await outcome(ipc.invoke('create_cell', {}));
try {
  win.window.__VELTRANE_IPC__ = null;
} catch (e) {
  // strict mode: the property is read-only
}
const frozen = win.window.__VELTRANE_IPC__ === ipc && Object.isFrozen(ipc);
const offline = await outcome(page(deadOrigin).window.__VELTRANE_IPC__.invoke('app_info', {}));

// An error of a kind, enveloped as the core writes it.
const envelope = '{"args":["x"],"error":"登录状态已失效，请重新登录（x）","kind":"session_invalid","ok":false}';
const kinded = await outcome(page(origin, envelope).window.__VELTRANE_IPC__.invoke('app_info', {}));
if (kinded[0] === 'object') {
  const e = kinded[1];
  kinded[1] = [String(e), `${e}`, e.message, e.kind, e.args];
}

process.stdout.write(JSON.stringify({info, unknown, badArgs, frozen, offline, kinded}));
