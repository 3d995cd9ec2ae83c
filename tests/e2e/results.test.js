// Results a designer can read: charts of any number of traces, axes and units, tables, errors
// where the eye is, stale results, one number reader, long sweeps with progress and stop, and
// outputs that hold what they say.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, signIn, screenshot } = require('./harness');

// Wraps the global `plot` so a test can read what the last chart was given and answered.
function watchPlots(page) {
  return page.evaluate(() => {
    const orig = window.plot;
    window.plots = {};
    window.plot = function (cv, series, opt) {
      const r = orig.apply(this, arguments);
      plots[cv.id] = { names: (series || []).map((s) => s.name), opt: opt || {}, r };
      return r;
    };
  });
}

// Counts the calls of each command the page scripts make (the bridge itself is frozen).
function countCalls(page) {
  return page.evaluate(() => {
    const orig = window.inv;
    window.calls = {};
    window.inv = function (cmd, args) { calls[cmd] = (calls[cmd] || 0) + 1; return orig(cmd, args); };
  });
}

async function runSimWith(page, netlist) {
  await page.click('#tabs button[data-tab="sim"]');
  await page.fill('#simNetlist', netlist);
  await page.click('#btnRunSim');
  await page.waitForFunction(() => /^完成/.test($('simMsg').textContent), null, { timeout: 60000 });
}

// A chain of `n` resistors from V1 to ground, swept in DC: n node voltages and the source's
// current, plus the sweep's own node.
function resistorChain(n) {
  const lines = ['* resistor chain', 'V1 n0 0 dc 1'];
  for (let k = 1; k <= n; k++) lines.push(`R${k} n${k - 1} ${k === n ? '0' : 'n' + k} 1k`);
  lines.push('.dc V1 0 1 0.5', '.end');
  return lines.join('\n');
}

test('charts: 1,000 traces of 1,000 points and a 372-trace sweep draw and the page answers', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="sim"]');
  const big = await page.evaluate(() => {
    const series = [];
    for (let k = 0; k < 1000; k++) {
      const x = new Array(1000), y = new Array(1000);
      for (let i = 0; i < 1000; i++) { x[i] = i; y[i] = Math.sin(i / 50 + k) * (1 + k / 1000); }
      series.push({ name: 'V(n' + k + ')', x, y });
    }
    const colors = seriesColors(series);
    const t0 = performance.now();
    plot($('simCanvas'), series, { xlabel: 'index', ylabel: '电压 (V)' });
    const ms = performance.now() - t0;
    return { ms, distinct: new Set(colors).size };
  });
  t.diagnostic(`1000 traces x 1000 points drawn in ${big.ms.toFixed(0)} ms (chromium)`);
  assert.equal(big.distinct, 1000);
  // Colours stay distinct and a series' own colour is kept, whatever the count.
  const kept = await page.evaluate(() => {
    const s = [];
    for (let k = 0; k < 2000; k++) s.push(k === 7 ? { color: PALETTE[0] } : {});
    const c = seriesColors(s);
    return { n: new Set(c).size, seventh: c[7], firstRepeat: c.indexOf(PALETTE[0]) };
  });
  assert.deepEqual(kept, { n: 2000, seventh: '#D97757', firstRepeat: 7 });
  assert.equal(await page.evaluate(() => 1 + 1), 2);

  await watchPlots(page);
  await runSimWith(page, resistorChain(370));
  const st = await page.evaluate(() => ({
    traces: Sim.result[0].traces.length,
    buttons: $$('#simSignals button').length,
    listed: $$('#simSigList input[type=checkbox]').length,
    picked: $$('#simSigList input:checked').length,
    drawn: plots.simCanvas.names.length,
    count: $('simPickCount').textContent,
    rowHeight: $('simSigList').firstElementChild.getBoundingClientRect().height
  }));
  assert.ok(st.rowHeight >= 14, String(st.rowHeight));
  assert.ok(st.traces >= 368, String(st.traces));
  assert.ok(st.buttons <= 4, String(st.buttons));
  assert.equal(st.listed, Math.min(st.traces, 200));
  assert.equal(st.picked, 6);
  assert.equal(st.drawn, 6);
  assert.equal(st.count, '已选 6 / ' + st.traces + ' 个信号');
  // The search narrows the list; a tick adds the trace to the chart.
  await page.fill('#simSigSearch', 'n36');
  const hits = await page.$$eval('#simSigList input[type=checkbox]', (l) => l.map((c) => c.getAttribute('data-sig')));
  assert.ok(hits.length > 0 && hits.every((n) => n.indexOf('n36') >= 0), hits.join());
  await page.check(`#simSigList input[data-sig="${hits[hits.length - 1]}"]`);
  assert.ok(await page.evaluate((n) => plots.simCanvas.names.includes(n), hits[hits.length - 1]));
  assert.equal(await page.evaluate(() => 2 + 2), 4);
  assert.deepEqual(env.errors, []);
});

test('axes: a dB chart reaches 200 dB below its top, zero traces are left out, labels name the unit', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await watchPlots(page);
  await runSimWith(page, await page.evaluate(() => DEMO_NETLIST));
  const ac = await page.evaluate(() => {
    Sim.kind = Sim.result.findIndex((r) => r.kind === 'ac');
    Sim.trace = null;
    renderSimAll();
    const p = plots.simCanvas;
    return { names: p.names, label: p.opt.ylabel, r: p.r, note: $('simPlotNote').hidden ? '' : $('simPlotNote').textContent };
  });
  assert.ok(!ac.names.includes('V(vdd)'), ac.names.join());
  assert.ok(ac.names.includes('V(out)'));
  assert.match(ac.note, /恒为零的信号未画出/);
  assert.ok(ac.r.ymax - ac.r.ymin <= 260, JSON.stringify(ac.r));
  assert.match(ac.label, /dB/);
  // A chart of a current only says amperes; both kinds say both.
  const labels = await page.evaluate(() => [
    simYLabel([{ unit: 'A' }], true, 'db'), simYLabel([{ unit: 'V' }], true, 'db'),
    simYLabel([{ unit: 'A' }, { unit: 'V' }], false, 'mag'), simYLabel([{ unit: 'A' }], false, 'mag')
  ]);
  assert.deepEqual(labels, ['电流 (dBA)', '电压 (dBV)', '电压 (V) / 电流 (A)', '电流 (A)']);
  // A trace 360 dB down is drawn on the floor with a note.
  const deep = await page.evaluate(() => {
    const r = plot($('simCanvas'), [{ name: 'a', x: [1, 10, 100], y: [0, -10, -20] }, { name: 'b', x: [1, 10, 100], y: [-360, -360, -360] }],
      { logx: true, ydepth: 200, yunit: 'dB' });
    return r;
  });
  assert.equal(deep.below, true);
  assert.ok(deep.ymin >= -200, String(deep.ymin));
  assert.deepEqual(env.errors, []);
});

test('units from the name, zero with its unit, a -3 dB point not reached, every op value', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await signIn(env);
  const shown = await page.evaluate(() => [
    fmtMetric('tran.V(out).overshoot_pct', 14.377), fmtMetric('V(out).rise_time_s', 2.2e-5),
    fmtMetric('op.P(VDD)', 0), fmtMetric('ac.V(out).gain_db', 0), fmtMetric('ac.V(out).f3db_hz', 1.5e6)
  ]);
  assert.deepEqual(shown, ['14.38 %', '22.000 µs', '0 W', '0 dB', '1.500 MHz']);
  await runSimWith(page, ['* flat divider', 'V1 in 0 dc 0 ac 1', 'R1 in out 1k', 'R2 out 0 1k',
    'R3 out m1 1k', 'R4 m1 m2 1k', 'R5 m2 m3 1k', 'R6 m3 m4 1k', 'R7 m4 m5 1k', 'R8 m5 m6 1k', 'R9 m6 m7 1k',
    'R10 m7 m8 1k', 'R11 m8 m9 1k', 'R12 m9 m10 1k', 'R13 m10 0 1k', '.op', '.ac dec 10 10 100meg', '.end'].join('\n'));
  const rows = await page.$$eval('#simTbl tbody tr', (r) => r.map((x) => Array.from(x.cells).map((c) => c.textContent)));
  const f3 = rows.find((r) => r[1] === 'V(out).f3db_hz');
  assert.ok(f3, JSON.stringify(rows));
  assert.match(f3[2], /^未达到/);
  const opCount = await page.evaluate(() => Sim.result.find((r) => r.kind === 'op').op.length);
  assert.ok(opCount > 12, String(opCount));
  assert.equal(rows.filter((r) => r[0] === 'op' && !/^P\(|^op\./.test(r[1])).length >= opCount - 1, true);
  assert.equal(rows.filter((r) => r[0] === 'op').length >= opCount, true);
  assert.deepEqual(env.errors, []);
});

test('tables: number headers stand over their right-aligned columns; the layers column says so', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="ads"]');
  await page.waitForFunction(() => ADS.result !== null);
  await page.click('#tabs button[data-tab="sim"]');
  await page.evaluate(() => runSim());
  const bad = await page.evaluate(() => {
    const out = [];
    ['adsResTbl', 'simTbl', 'fltTbl', 'adsCosimStages', 'extRfTbl', 'adeTbl'].forEach((id) => {
      const ths = $$('#' + id + ' thead th');
      $$('#' + id + ' tbody tr').forEach((tr) => {
        Array.from(tr.cells).forEach((td, i) => {
          if (td.colSpan > 1) return;
          if (td.classList.contains('num') !== ths[i].classList.contains('num')) out.push(id + ' column ' + i);
        });
      });
    });
    return Array.from(new Set(out));
  });
  assert.deepEqual(bad, []);
  // Shown, a number header's right edge is its column's.
  await page.click('#tabs button[data-tab="ads"]');
  const edges = await page.evaluate(() => {
    const th = $$('#adsResTbl thead th')[2].getBoundingClientRect();
    const td = $('adsResTbl').querySelector('tbody tr').cells[2].getBoundingClientRect();
    return [Math.round(th.right), Math.round(td.right), getComputedStyle($$('#adsResTbl thead th')[2]).textAlign];
  });
  assert.equal(edges[0], edges[1]);
  assert.equal(edges[2], 'right');
  assert.deepEqual(await page.$$eval('#extRfTbl thead th', (l) => l.map((x) => x.textContent)),
    ['网络', '层数', '长度 (µm)', 'R (Ω)', 'C (fF)']);
  assert.deepEqual(env.errors, []);
});

test('errors: a refusal stays in its form line with its fields marked and named; the old result dims', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="rf"]');
  await page.waitForFunction(() => RF.ind !== null);
  await page.fill('#indD', '20');
  assert.equal(await page.evaluate(() => $('indMetrics').classList.contains('stale')), true);
  await page.click('#btnInd');
  await page.waitForFunction(() => $('indMsg').classList.contains('err'));
  const st = await page.evaluate(() => ({
    msg: $('indMsg').textContent, toast: $('toast').classList.contains('on') ? $('toast').textContent : '',
    marked: ['indD', 'indW', 'indN'].filter((id) => $(id).getAttribute('aria-invalid') === 'true'),
    stale: $('indMetrics').classList.contains('stale'), note: $('indMetrics').getAttribute('data-stale')
  }));
  assert.match(st.msg, /^提取失败: /);
  assert.ok(!/din_um|dout_um|width_um|`/.test(st.msg), st.msg);
  assert.match(st.msg, /内径/);
  assert.match(st.msg, /外径 D \(µm\)/);
  assert.ok(st.marked.includes('indD'), st.marked.join());
  assert.ok(!/失败/.test(st.toast), st.toast);
  assert.deepEqual([st.stale, st.note], [true, '输入已更改，结果未更新']);
  await screenshot(page, 'results-rf-refusal-1280x800');
  // It stays; the next good run clears it and the result is fresh again.
  await page.waitForTimeout(3000);
  assert.match(await page.textContent('#indMsg'), /^提取失败/);
  await page.fill('#indD', '200');
  await page.click('#btnInd');
  await page.waitForFunction(() => /^提取完成/.test($('indMsg').textContent));
  assert.equal(await page.evaluate(() => $('indMsg').classList.contains('err') || $('indMetrics').classList.contains('stale')), false);
  // The microwave form: its line replaces the old success text.
  await page.click('#tabs button[data-tab="mw"]');
  await page.waitForFunction(() => MW.filter !== null);
  await page.click('#btnMsSynth');
  await page.waitForFunction(() => /^综合完成/.test($('msMsg').textContent));
  await page.fill('#msB', '10');
  await page.fill('#msT', '35');
  await page.click('#btnStripline');
  await page.waitForFunction(() => $('msMsg').classList.contains('err'));
  assert.ok(!/综合完成/.test(await page.textContent('#msMsg')));
  // A project that is no JSON reads in Chinese with its line and column.
  await page.click('#btnImportProj');
  await page.fill('#modalBody textarea', '{1: 2}');
  await page.click('#modalBody button.btn');
  await page.waitForFunction(() => $('importMsg') && $('importMsg').textContent !== '');
  const imp = await page.textContent('#importMsg');
  assert.match(imp, /第 1 行第 \d+ 列/);
  assert.ok(!/[a-z]{4,}/.test(imp.replace('导入失败', '')), imp);
  assert.deepEqual(env.errors, []);
});

test('stale results and one number reader on every page, the calculator included', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await runSimWith(page, await page.evaluate(() => DEMO_NETLIST));
  assert.equal(await page.evaluate(() => $('simResult').classList.contains('stale')), false);
  await page.type('#simNetlist', ' ');
  assert.equal(await page.evaluate(() => $('simResult').getAttribute('data-stale')), '输入已更改，结果未更新');
  await page.click('#btnRunSim');
  await page.waitForFunction(() => !$('simResult').classList.contains('stale'));
  // The same texts read the same everywhere.
  const read = await page.evaluate(() => ['2.4G', '10K', '1M', '4.7u', '1meg', '1MEG', '2.2µ', '', 'x1'].map(readNumber));
  assert.deepEqual(read, [2.4e9, 1e4, 1e-3, 4.7e-6, 1e6, 1e6, 2.2e-6, NaN, NaN]);
  await page.click('#tabs button[data-tab="tools"]');
  for (const [expr, want] of [['2.4G', '2400000000'], ['10K*2', '20000'], ['1M', '0.001'], ['1meg/4', '250000']]) {
    await page.fill('#calcIn', expr);
    await page.click('#btnCalc');
    assert.equal((await page.textContent('#calcOut')).split('\n')[0], want, expr);
  }
  await page.click('#tabs button[data-tab="rf"]');
  await page.waitForFunction(() => RF.ind !== null);
  await page.fill('#indF', '2.4G');
  await page.click('#btnInd');
  await page.waitForFunction(() => /^提取完成/.test($('indMsg').textContent));
  assert.equal(await page.getAttribute('#indF', 'aria-invalid'), null);
  // A refusal names its field.
  await page.fill('#indF', '2.4Q');
  await page.click('#btnInd');
  await page.waitForFunction(() => $('indMsg').classList.contains('err'));
  assert.match(await page.textContent('#indMsg'), /频率 \(Hz\)/);
  assert.deepEqual(env.errors, []);
});

test('a long sweep: one run per click, progress, stop with the finished runs, failures counted', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="ade"]');
  await page.fill('#adeAnalyses', '.op,.tran 1n 400u');
  await page.fill('#adeSteps', '30');
  await page.evaluate(() => { Ade.corners = ['TT', 'FF', 'SS', 'FS', 'SF']; renderAdeCorners(); });
  await countCalls(page);
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => {
      const m = /已完成 (\d+) \/ (\d+) 个工况/.exec($('adeMsg').textContent);
      if (m) progressSeen.push([Number(m[1]), Number(m[2])]);
    }).observe($('adeMsg'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#btnRunAde');
  await page.click('#btnRunAde', { force: true }).catch(() => {});
  await page.evaluate(() => $('btnRunAde').click());
  assert.equal(await page.evaluate(() => $('btnRunAde').disabled), true);
  await page.waitForFunction(() => progressSeen.some((p) => p[0] >= 3), null, { timeout: 60000 });
  await screenshot(page, 'results-sweep-running-1280x800');
  await page.click('#btnAdeCancel');
  await page.waitForFunction(() => /^已停止/.test($('adeMsg').textContent), null, { timeout: 60000 });
  const st = await page.evaluate(() => ({
    calls: calls.run_ade, seen: progressSeen, n: Ade.results.length, msg: $('adeMsg').textContent,
    busy: $('btnRunAde').disabled, cancelShown: !$('btnAdeCancel').hidden
  }));
  assert.equal(st.calls, 1);
  assert.ok(st.seen.every((p) => p[1] === 150));
  const done = st.seen.map((p) => p[0]);
  assert.deepEqual(done, [...done].sort((a, b) => a - b));
  assert.ok(st.n >= 3 && st.n < 150, String(st.n));
  assert.match(st.msg, new RegExp('^已停止：完成 ' + st.n + ' / 150 个工况'));
  assert.deepEqual([st.busy, st.cancelShown], [false, false]);
  // A batch where every run fails says so and shows the first error.
  await page.fill('#adeAnalyses', '.noise V(out) VIN dec 10 1 1meg');
  await page.fill('#adeSteps', '5');
  await page.click('#btnRunAde');
  await page.waitForFunction(() => /失败/.test($('adeMsg').textContent) && !$('btnRunAde').disabled, null, { timeout: 60000 });
  const fail = await page.evaluate(() => ({ msg: $('adeMsg').textContent, err: $('adeMsg').classList.contains('err'),
    n: Ade.results.length, bad: Ade.results.filter((r) => r.error).length, first: (Ade.results.find((r) => r.error) || {}).error }));
  assert.equal(fail.err, true);
  assert.ok(fail.bad > 0);
  assert.ok(fail.msg.indexOf('其中 ' + fail.bad + ' 个失败：' + fail.first) >= 0, fail.msg);
  assert.deepEqual(env.errors, []);
});

test('sweep chart: the metric is picked from a list and carries its unit', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await watchPlots(page);
  await page.click('#tabs button[data-tab="ade"]');
  await page.click('#btnRunAde');
  await page.waitForFunction(() => /^完成/.test($('adeMsg').textContent), null, { timeout: 60000 });
  const opts = await page.$$eval('#adeMetric option', (l) => l.map((o) => [o.value, o.textContent]));
  assert.ok(opts.length > 2);
  const gain = opts.find((o) => /gain_db$/.test(o[0]));
  assert.ok(gain, JSON.stringify(opts));
  assert.equal(gain[1], gain[0] + ' (dB)');
  assert.equal(await page.evaluate(() => plots.adeCanvas.opt.ylabel), opts[0][1]);
  await page.selectOption('#adeMetric', gain[0]);
  assert.equal(await page.evaluate(() => plots.adeCanvas.opt.ylabel), gain[0] + ' (dB)');
  // V(in) of the demo is flat: its -3 dB point is never reached, and says so rather than
  // showing the sweep's end as a frequency.
  const flat = await page.$$eval('#adeTbl tbody tr', (rows) => rows
    .map((r) => Array.from(r.cells).map((c) => c.textContent))
    .filter((c) => c[3] === 'ac.V(in).f3db_hz').map((c) => c[4]));
  assert.ok(flat.length > 0);
  for (const v of flat) assert.equal(v, '未达到');
  assert.equal(await page.$eval('#adeTbl tbody td[title]', (c) => c.title), '扫描至 1.000 GHz 仍未降到 -3 dB');
  const out = await page.$$eval('#adeTbl tbody tr', (rows) => rows
    .map((r) => Array.from(r.cells).map((c) => c.textContent))
    .filter((c) => c[3] === 'ac.V(out).f3db_hz').map((c) => c[4]));
  assert.ok(out.length > 0 && out.every((v) => / MHz$/.test(v)), JSON.stringify(out));
  assert.deepEqual(env.errors, []);
});

test('outputs: exports wait for something to export, the netlist tab writes its file, the report and chain stay true', async (t) => {
  const env = await launch(t, { viewport: { width: 1280, height: 800 } });
  const { page } = env;
  await signIn(env);
  await page.click('#tabs button[data-tab="tools"]');
  assert.equal(await page.evaluate(() => $('btnCvSave').disabled), true);
  await page.click('#btnCv');
  await page.waitForFunction(() => !$('btnCvSave').disabled);
  await page.click('#tabs button[data-tab="bench"]');
  await page.click('#btnBenchNetlist');
  await page.waitForFunction(() => /^已导出/.test($('benchMsg').textContent));
  const bench = await page.textContent('#benchMsg');
  assert.match(bench, /来源：/);
  const path = /到 (\S+?)（来源/.exec(bench)[1];
  assert.match(fs.readFileSync(path, 'utf8'), /^\*|\S/);
  // The design report holds the sweep it promises, in engineering form.
  await page.click('#tabs button[data-tab="ade"]');
  await page.click('#btnRunAde');
  await page.waitForFunction(() => /^完成/.test($('adeMsg').textContent), null, { timeout: 60000 });
  await page.click('#tabs button[data-tab="tools"]');
  await page.click('#btnReport');
  await page.waitForFunction(() => /^报告已导出/.test($('repMsg').textContent));
  const report = fs.readFileSync(/报告已导出：(\S+)/.exec(await page.textContent('#repMsg'))[1], 'utf8');
  assert.match(report, /== 参数扫描 ==/);
  assert.ok(!/\d\.\d{9,}/.test(report), report.split('\n').filter((l) => /\d\.\d{9,}/.test(l)).slice(0, 3).join('\n'));
  // The chain's budget follows the chain.
  await page.click('#tabs button[data-tab="ads"]');
  await page.waitForFunction(() => ADS.result !== null);
  const before = await page.evaluate(() => ADS.result.stages.length);
  await page.click('#btnAdsAdd');
  await page.waitForFunction((n) => ADS.result.stages.length === n + 1, before);
  const stages = await page.evaluate(() => [$$('#adsResTbl tbody tr').length,
    $$('#adsMetrics div').find((d) => d.querySelector('i').textContent === '级数').querySelector('b').textContent]);
  assert.deepEqual(stages, [before + 1, String(before + 1)]);
  // Microwave metrics are read at the frequency the field holds.
  await page.click('#tabs button[data-tab="mw"]');
  await page.fill('#msF', '5.8e9');
  await page.click('#btnMsS');
  await page.waitForFunction(() => MW.sparams !== null && /S 参数完成/.test($('msMsg').textContent));
  const labels = await page.$$eval('#msMetrics i', (l) => l.map((x) => x.textContent));
  assert.ok(!labels.some((l) => /2\.4G/.test(l)), labels.join());
  assert.ok(labels.some((l) => /^\|S11\|@5\.\d+GHz$/.test(l)), labels.join());
  assert.deepEqual(env.errors, []);
});

test('sign-in: an invalid address is refused at its field, the mark goes with the change; the header shows the address once', async (t) => {
  const env = await launch(t);
  const { page } = env;
  await page.waitForFunction(() => typeof Auth !== 'undefined' && Auth.server !== undefined);
  await countCalls(page);
  await page.click('#authMode button[data-mode="register"]');
  for (const bad of ['ann@@x', 'ann@x', '@x.org', 'ann@x.']) {
    await page.fill('#authEmail', bad);
    await page.fill('#authPass', 'secret123');
    await page.fill('#authCaptcha', '4321');
    await page.click('#authSubmit');
    const st = await page.evaluate(() => ({ marked: $('authEmail').getAttribute('aria-invalid'),
      msg: ($('authEmailErr') || {}).textContent, calls: (calls.register || 0) + (calls.login || 0) }));
    assert.deepEqual([st.marked, st.calls], ['true', 0], bad);
    assert.match(st.msg, /有效邮箱/);
  }
  await page.fill('#authEmail', 'ann@example.org');
  assert.equal(await page.evaluate(() => $('authEmail').getAttribute('aria-invalid') === null && $('authEmailErr').hidden), true);
  await page.waitForFunction(() => Auth.captchaId !== '');
  await page.fill('#authName', '');
  await page.fill('#authCaptcha', '4321');
  await page.click('#authSubmit');
  await page.waitForSelector('#shell.on', { timeout: 30000 });
  assert.equal(await page.evaluate(() => calls.register), 1);
  await page.waitForFunction(() => $('userTag').textContent !== '');
  assert.equal(await page.textContent('#userTag'), 'ann@example.org');
  assert.deepEqual(env.errors, []);
});

for (const [w, hgt] of [[1280, 800], [1920, 1080]]) {
  test(`screenshots of the result pages at ${w}x${hgt}`, async (t) => {
    const env = await launch(t, { viewport: { width: w, height: hgt } });
    const { page } = env;
    await signIn(env);
    await page.click('#tabs button[data-tab="sim"]');
    await page.evaluate(() => runSim().then(() => { Sim.kind = Sim.result.findIndex((r) => r.kind === 'ac'); renderSimAll(); }));
    await screenshot(page, `results-sim-${w}x${hgt}`);
    await page.click('#tabs button[data-tab="ade"]');
    await page.evaluate(() => runAde());
    await screenshot(page, `results-ade-${w}x${hgt}`);
    await page.click('#tabs button[data-tab="rf"]');
    await page.waitForFunction(() => RF.ind !== null);
    await screenshot(page, `results-rf-${w}x${hgt}`);
    await page.click('#tabs button[data-tab="ads"]');
    await page.waitForFunction(() => ADS.result !== null);
    await page.evaluate(() => adsCosim());
    await screenshot(page, `results-ads-${w}x${hgt}`);
    await runSimWith(page, resistorChain(370));
    await screenshot(page, `results-sim372-${w}x${hgt}`);
    assert.deepEqual(env.errors, []);
  });
}
