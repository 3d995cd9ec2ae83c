// Every page at both window sizes, long names in the rail and the chain editor in a narrow
// window: nothing cut off, nothing out of its card.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, signIn, screenshot } = require('./harness');

const FIT_CHECK = fs.readFileSync(path.join(__dirname, 'fit_check.js'), 'utf8');

// Each page: what must be there before it is looked at, and what its user does first, so that its
// tables and charts hold results.
const PAGE_ACTIONS = {
  home: [() => true],
  sch: [() => S.sch !== null],
  layout: [() => S.layout !== null],
  sim: [() => true, () => runSim().then(() => { Sim.kind = 0; renderSimAll(); })],
  ade: [() => true, () => runAde()],
  rf: [() => RF.ind !== null],
  ads: [() => ADS.result !== null, () => adsCosim()],
  mw: [() => MW.filter !== null, () => mwSweep()],
  bench: [() => true],
  tools: [() => true],
  acct: [() => true]
};

for (const [w, hgt] of [[1460, 940], [1120, 700], [1280, 800], [1366, 768], [1920, 1080]]) {
  test(`every page at ${w}x${hgt}: nothing cut off, nothing out of its card`, async (t) => {
    const env = await launch(t, { viewport: { width: w, height: hgt } });
    const { page } = env;
    await signIn(env);
    await page.evaluate(FIT_CHECK);
    const faults = {};
    for (const [tab, action] of Object.entries(PAGE_ACTIONS)) {
      await page.click(`#tabs button[data-tab="${tab}"]`);
      await page.waitForFunction(action[0]);
      if (action[1]) await page.evaluate(action[1]);
      await page.waitForTimeout(150);
      const f = await page.evaluate(() => pageOverflow());
      if (f.length) faults[tab] = f;
      await screenshot(page, `${tab}-${w}x${hgt}`);
    }
    assert.deepEqual(faults, {});
    assert.deepEqual(env.errors, []);
  });
}

test('narrow window: long names cut in the rail, the chain table fits its card, figures with units', async (t) => {
  const env = await launch(t, { viewport: { width: 1120, height: 700 } });
  const { page } = env;
  await signIn(env);
  const longLib = 'ANALOG_FRONT_END_RECEIVER_CHAIN_LIBRARY_WITH_A_VERY_LONG_NAME_' + 'X'.repeat(30);
  const longCell = 'lna_cascode_with_inductive_degeneration_and_output_buffer_v2';
  await page.evaluate(([l, c]) => inv('create_library', { name: l })
    .then(() => inv('create_cell', { library: l, cell: c })).then(reloadWorkspace), [longLib, longCell]);
  const rows = await page.evaluate(() => {
    const tree = $('tree').getBoundingClientRect();
    return $$('#tree .lib > :first-child, #tree .cell').map((row) => {
      const name = row.querySelector('.name');
      const buttons = $$('button', row).map((b) => b.getBoundingClientRect());
      return {
        name: name.textContent, title: name.title, cut: name.scrollWidth > name.clientWidth,
        inside: buttons.every((b) => b.left >= tree.left && b.right <= tree.right) &&
          row.getBoundingClientRect().right <= tree.right + 0.5,
        buttons: buttons.length
      };
    });
  });
  const lib = rows.find((r) => r.name === longLib);
  const cell = rows.find((r) => r.name === longCell);
  assert.deepEqual([lib.title, lib.cut, lib.inside, lib.buttons], [longLib, true, true, 1]);
  assert.deepEqual([cell.title, cell.cut, cell.inside, cell.buttons], [longCell, true, true, 2]);
  rows.forEach((r) => assert.ok(r.inside, r.name));
  await screenshot(page, 'rail-long-names-1120x700');
  // The chain editor fits its card, every block name is shown whole.
  await page.click('#tabs button[data-tab="ads"]');
  await page.waitForFunction(() => ADS.result !== null);
  const fit = await page.evaluate(() => {
    const box = $('adsTbl').parentElement;
    const card = box.closest('.card').getBoundingClientRect();
    const heads = $$('#adsTbl th').map((th) => th.getBoundingClientRect());
    return {
      over: box.scrollWidth - box.clientWidth,
      inCard: heads.every((r) => r.right <= card.right),
      names: $$('#adsTbl tbody input[type=text]').filter((i) => i.scrollWidth > i.clientWidth).map((i) => i.value),
      all: $$('#adsTbl tbody input[type=text]').map((i) => i.value)
    };
  });
  assert.equal(fit.over, 0);
  assert.equal(fit.inCard, true);
  assert.ok(fit.all.includes('IC (Spectre)'));
  assert.deepEqual(fit.names, []);
  await page.click('#btnAdsCosim');
  await page.waitForFunction(() => /^IC 级：/.test($('adsMsg').textContent));
  const rowsIc = await page.$$eval('#adsCosimTbl tbody tr', (r) => r.map((x) => [x.cells[0].textContent, x.cells[1].textContent]));
  const bw = rowsIc.find((r) => r[0] === 'IC -3dB 带宽');
  assert.match(bw[1], /^\d+\.\d{3} [kMG]?Hz$/);
  await screenshot(page, 'chain-1120x700');
  assert.deepEqual(env.errors, []);
});
