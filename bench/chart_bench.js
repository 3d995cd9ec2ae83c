// Chart drawing in Debian's chromium: 1,000 traces of 1,000 points drawn on an 800x420 canvas,
// five times, and the colours of 10,000 series. Prints the median and the slowest draw.
//
// usage: node bench/chart_bench.js   (playwright-core from tests/e2e/node_modules)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'e2e', 'node_modules', 'playwright-core'));

const UI = path.join(__dirname, '..', 'ui', 'js');

(async () => {
  const exe = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
  const browser = await chromium.launch({ executablePath: exe, args: ['--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.setContent('<!doctype html><canvas id="cv" style="width:800px;height:420px"></canvas>');
  for (const f of ['core.js', 'plot.js']) await page.addScriptTag({ content: fs.readFileSync(path.join(UI, f), 'utf8') });
  const out = await page.evaluate(() => {
    const series = [];
    for (let k = 0; k < 1000; k++) {
      const x = new Array(1000), y = new Array(1000);
      for (let i = 0; i < 1000; i++) { x[i] = i; y[i] = Math.sin(i / 50 + k) * (1 + k / 1000); }
      series.push({ name: 'V(n' + k + ')', x, y });
    }
    const times = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      plot(document.getElementById('cv'), series, { xlabel: 'index', ylabel: '电压 (V)' });
      times.push(performance.now() - t0);
    }
    const many = [];
    for (let k = 0; k < 10000; k++) many.push({});
    const c0 = performance.now();
    seriesColors(many);
    return { times, colours: performance.now() - c0 };
  });
  const sorted = [...out.times].sort((a, b) => a - b);
  console.log(`chart 1000 traces x 1000 points: median ${sorted[2].toFixed(1)} ms, slowest ${sorted[4].toFixed(1)} ms`);
  console.log(`colours of 10000 series: ${out.colours.toFixed(1)} ms`);
  await browser.close();
})();
