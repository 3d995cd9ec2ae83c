// Runs the browser-mode bridge script (read from stdin) in a fresh JavaScript context whose
// fetch goes to the served origin, and prints what its promises did as JSON.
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

function page(base) {
  const sandbox = {fetch: (url, options) => fetch(new URL(url, base), options)};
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

process.stdout.write(JSON.stringify({info, unknown, badArgs, frozen, offline}));
