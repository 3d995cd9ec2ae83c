/* Charts: XY traces with linear or logarithmic x, and the Smith chart. Each draws at the size the
   canvas is shown (times the screen's pixel ratio) and draws again when that size changes; the
   last call's arguments are the only state kept. */
'use strict';

var PALETTE = ['#D97757', '#6F8FAF', '#7B9E87', '#B08A76', '#9C7BB0', '#C08A5A'];
var CHART_FONT = 'Manrope, "Noto Sans CJK SC", sans-serif';
var TICK_PX = 11;
var LEGEND_PX = 12;

// The k-th colour: the palette first, then hues spaced by the golden angle at three lightnesses.
function traceColor(k) {
  if (k < PALETTE.length) return PALETTE[k];
  var j = k - PALETTE.length;
  return 'hsl(' + ((j * 137.508) % 360).toFixed(1) + ', 45%, ' + [45, 35, 55][j % 3] + '%)';
}

// One colour per series: a colour a series asks for is kept, the others take the next colours
// of the sequence, skipping only the ones asked for, so the work is linear in the series.
function seriesColors(series) {
  var asked = {};
  series.forEach(function (s) { if (s.color) asked[String(s.color).toUpperCase()] = true; });
  var k = 0;
  return series.map(function (s) {
    if (s.color) return s.color;
    var c = traceColor(k++);
    while (asked[c.toUpperCase()]) c = traceColor(k++);
    return c;
  });
}

// Most legend entries a chart writes; the rest are counted in one last entry.
var LEGEND_MAX = 24;

var chartObserver = null;

function watchChart(cv, redraw) {
  cv.chartRedraw = redraw;
  if (cv.chartWatched || typeof ResizeObserver !== 'function') return;
  if (!chartObserver) {
    chartObserver = new ResizeObserver(function (entries) {
      entries.forEach(function (e) {
        var c = e.target;
        if (typeof c.chartRedraw === 'function' && c.clientWidth > 0) c.chartRedraw();
      });
    });
  }
  cv.chartWatched = true;
  chartObserver.observe(cv);
}

// Sizes a shown canvas's backing store to its box × devicePixelRatio and answers a context that
// draws in CSS pixels, or null while the canvas is not shown (the observer draws it once it is).
// An object that only looks like a canvas (tests) is drawn at its own width and height.
function chartContext(cv, redraw) {
  var ctx = cv.getContext('2d');
  var W = cv.width, H = cv.height;
  if (typeof cv.getBoundingClientRect === 'function') {
    watchChart(cv, redraw);
    W = cv.clientWidth;
    H = cv.clientHeight;
    if (!W || !H) return null;
    var dpr = window.devicePixelRatio || 1;
    var bw = Math.round(W * dpr), bh = Math.round(H * dpr);
    if (cv.width !== bw) cv.width = bw;
    if (cv.height !== bh) cv.height = bh;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }
  ctx.clearRect(0, 0, W, H);
  return { ctx: ctx, W: W, H: H };
}

var ENG_PREFIX = [[1e12, 'T'], [1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, 'µ'],
  [1e-9, 'n'], [1e-12, 'p'], [1e-15, 'f']];

// Engineering tick label: three significant digits at most and an SI prefix (1k, 10M, 2.4G).
function engLabel(v) {
  if (typeof v !== 'number' || !isFinite(v)) return '—';
  if (v === 0) return '0';
  var a = Math.abs(v);
  for (var i = 0; i < ENG_PREFIX.length; i++) {
    var s = ENG_PREFIX[i][0];
    if (a >= s * 0.9995 || i === ENG_PREFIX.length - 1) {
      var m = Number((v / s).toPrecision(3));
      return String(m) + ENG_PREFIX[i][1];
    }
  }
  return String(v);
}

// Round tick values (1, 2 or 5 × 10^n apart) covering [lo, hi].
function niceTicks(lo, hi, count) {
  var span = hi - lo;
  if (!(span > 0)) return [lo];
  var raw = span / Math.max(1, count);
  var mag = Math.pow(10, Math.floor(Math.log10(raw)));
  var step = [1, 2, 2.5, 5, 10].map(function (f) { return f * mag; }).filter(function (s) { return s >= raw; })[0];
  var out = [];
  for (var v = Math.ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) {
    out.push(Math.abs(v) < step * 1e-9 ? 0 : Number(v.toPrecision(12)));
  }
  return out;
}

// Decades within [lo, hi] (every second or third one over wide spans); below two decades, round
// values of the linear span.
function logTicks(lo, hi) {
  var a = Math.ceil(Math.log10(lo) - 1e-9), b = Math.floor(Math.log10(hi) + 1e-9);
  if (b - a < 1) return niceTicks(lo, hi, 4).filter(function (v) { return v > 0; });
  if (b - a < 3) {
    var fine = [];
    for (var d = a - 1; d <= b; d++) {
      [1, 2, 5].forEach(function (m) { var v = m * Math.pow(10, d); if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) fine.push(v); });
    }
    return fine;
  }
  var every = b - a > 12 ? 3 : (b - a > 7 ? 2 : 1);
  var out = [];
  for (var e = a; e <= b; e += every) out.push(Math.pow(10, e));
  return out;
}

function plot(cv, series, opt) {
  opt = opt || {};
  var box = chartContext(cv, function () { plot(cv, series, opt); });
  if (!box) return;
  var ctx = box.ctx, W = box.W, H = box.H;
  var drawable = (series || []).filter(function (s) { return s && s.x && s.x.length; });
  if (!drawable.length) {
    ctx.fillStyle = '#8a7b70';
    ctx.font = '13px ' + CHART_FONT;
    ctx.textAlign = 'left';
    ctx.fillText(opt.empty || '暂无数据', 12, 28);
    return;
  }
  var fin = function (v) { return typeof v === 'number' && isFinite(v); };
  var xmin = opt.xmin, xmax = opt.xmax, ymin = opt.ymin, ymax = opt.ymax;
  if (xmin === undefined || xmax === undefined) {
    var lo = Infinity, hi = -Infinity;
    drawable.forEach(function (s) {
      for (var n = 0; n < s.x.length; n++) {
        var x = s.x[n];
        if (!fin(x) || (opt.logx && !(x > 0))) continue;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
    });
    if (xmin === undefined) xmin = lo;
    if (xmax === undefined) xmax = hi;
  }
  var below = false;
  if (ymin === undefined || ymax === undefined) {
    var ylo = Infinity, yhi = -Infinity;
    drawable.forEach(function (s) {
      for (var n = 0; n < s.y.length; n++) {
        var y = s.y[n];
        if (fin(y)) { if (y < ylo) ylo = y; if (y > yhi) yhi = y; }
      }
    });
    if (ymin === undefined) ymin = ylo;
    if (ymax === undefined) ymax = yhi;
  }
  // A depth below the top (a dB chart's 200 dB): what lies lower is drawn on the floor.
  if (fin(opt.ydepth) && fin(ymax) && opt.yfloor === undefined) opt = Object.assign({}, opt, { yfloor: ymax - opt.ydepth });
  if (fin(opt.yfloor) && ymin < opt.yfloor) {
    below = true;
    ymin = opt.yfloor;
    if (ymax <= ymin) ymax = ymin + 10;
  }
  if (!fin(xmin) || !fin(xmax)) { xmin = 0; xmax = 1; }
  if (xmin === xmax) { xmin -= opt.logx ? xmin / 2 : 1; xmax += opt.logx ? xmax : 1; }
  if (!fin(ymin) || !fin(ymax)) { ymin = 0; ymax = 1; }
  if (ymin === ymax) { ymin -= 1; ymax += 1; }

  var colors = seriesColors(drawable);
  var yticks = niceTicks(ymin, ymax, 4);
  // A y range of the data's own reaches out to the round ticks around it.
  if (opt.ymin === undefined && !below && yticks.length > 1) {
    var ystep = yticks[1] - yticks[0];
    if (yticks[0] > ymin + 1e-9 * ystep) { ymin = yticks[0] - ystep; yticks.unshift(ymin); }
  }
  if (opt.ymax === undefined && yticks.length > 1) {
    var ystep2 = yticks[1] - yticks[0], last = yticks[yticks.length - 1];
    if (last < ymax - 1e-9 * ystep2) { ymax = last + ystep2; yticks.push(ymax); }
  }
  var xticks = opt.logx ? logTicks(xmin, xmax) : niceTicks(xmin, xmax, 5);
  // Figures of everyday size as they are, very small or large ones with an SI prefix.
  var axisText = function (ticks) {
    var m = Math.max.apply(null, ticks.map(Math.abs));
    return m > 0 && (m < 1e-2 || m >= 1e4) ? engLabel : function (v) { return fmt(v, 2); };
  };
  var xText = opt.logx || opt.xeng ? engLabel : axisText(xticks);
  var yText = axisText(yticks);

  ctx.font = TICK_PX + 'px ' + CHART_FONT;
  var yw = 0;
  if (!opt.noAxis) yticks.forEach(function (v) { yw = Math.max(yw, ctx.measureText(yText(v)).width); });

  // Legend rows above the plot: every name is shown whole, wrapping when a row is full.
  ctx.font = LEGEND_PX + 'px ' + CHART_FONT;
  var legend = [], row = 0, lx = 8;
  if (!opt.noAxis) {
    var named = drawable.length > LEGEND_MAX ? drawable.slice(0, LEGEND_MAX - 1) : drawable;
    var more = drawable.length - named.length;
    named.concat(more ? [{ name: '… 另 ' + more + ' 条', more: true }] : []).forEach(function (s, k) {
      var name = String(s.name === undefined ? '' : s.name);
      var w = 16 + ctx.measureText(name).width + 14;
      if (lx > 8 && lx + w > W - 4) { row++; lx = 8; }
      legend.push({ x: lx, row: row, name: name, color: s.more ? null : colors[k] });
      lx += w;
    });
  }
  var top = opt.noAxis ? 8 : 8 + (row + 1) * (LEGEND_PX + 6);
  var left = opt.noAxis ? 8 : Math.ceil(yw) + 10 + (opt.ylabel ? TICK_PX + 8 : 0);
  var right = 14;
  var bottom = opt.noAxis ? 8 : TICK_PX + 10 + (opt.xlabel ? TICK_PX + 8 : 0);
  var pw = Math.max(10, W - left - right), ph = Math.max(10, H - top - bottom);
  var lg = function (v) { return Math.log10(Math.max(v, 1e-300)); };
  var px = function (x) {
    var u = opt.logx ? (lg(x) - lg(xmin)) / (lg(xmax) - lg(xmin)) : (x - xmin) / (xmax - xmin);
    if (!(u >= 0)) u = 0;
    if (u > 1) u = 1;
    return left + u * pw;
  };
  var py = function (y) {
    var c = Math.min(ymax, Math.max(ymin, y));
    return top + ph - (c - ymin) / (ymax - ymin) * ph;
  };

  ctx.strokeStyle = '#F0E8E0';
  ctx.lineWidth = 1;
  ctx.font = TICK_PX + 'px ' + CHART_FONT;
  ctx.fillStyle = '#7d6e63';
  yticks.forEach(function (v) {
    var yy = Math.round(py(v)) + 0.5;
    ctx.beginPath(); ctx.moveTo(left, yy); ctx.lineTo(left + pw, yy); ctx.stroke();
    if (!opt.noAxis) { ctx.textAlign = 'right'; ctx.fillText(yText(v), left - 6, yy + 4); }
  });
  xticks.forEach(function (v) {
    var xx = Math.round(px(v)) + 0.5;
    ctx.beginPath(); ctx.moveTo(xx, top); ctx.lineTo(xx, top + ph); ctx.stroke();
    if (opt.noAxis) return;
    // A label near an edge moves inwards rather than being cut.
    var t = xText(v), w = ctx.measureText(t).width;
    var cx = Math.min(Math.max(xx, w / 2 + 2), W - w / 2 - 2);
    ctx.textAlign = 'center';
    ctx.fillText(t, cx, top + ph + TICK_PX + 4);
  });
  ctx.strokeStyle = '#D9C7B9';
  ctx.strokeRect(left + 0.5, top + 0.5, pw - 1, ph - 1);

  // Points that fall in one pixel column are drawn as that column's lowest and highest, so a
  // trace costs at most a few segments a pixel however many points it holds.
  var many = drawable.length > 64;
  drawable.forEach(function (s, k) {
    ctx.strokeStyle = colors[k];
    ctx.lineWidth = s.width || (many ? 1 : 1.8);
    ctx.setLineDash(s.dash || []);
    ctx.beginPath();
    var pen = false, col = NaN, cmin = 0, cmax = 0, last = 0, cnt = 0;
    var flush = function () {
      if (col !== col || cnt < 2) return;
      ctx.lineTo(col, cmin);
      ctx.lineTo(col, cmax);
      ctx.lineTo(col, last);
    };
    for (var n = 0; n < s.x.length; n++) {
      var y = s.y[n];
      if (!fin(y) || (opt.logx && !(s.x[n] > 0))) { flush(); col = NaN; pen = false; continue; }
      var X = px(s.x[n]), Y = py(y), C = Math.round(X);
      if (!pen) { ctx.moveTo(X, Y); pen = true; col = C; cmin = cmax = last = Y; cnt = 1; continue; }
      if (C === col) {
        if (Y < cmin) cmin = Y;
        if (Y > cmax) cmax = Y;
        last = Y;
        cnt++;
        continue;
      }
      flush();
      ctx.lineTo(X, Y);
      col = C; cmin = cmax = last = Y; cnt = 1;
    }
    flush();
    ctx.stroke();
    ctx.setLineDash([]);
  });

  ctx.textAlign = 'left';
  ctx.font = LEGEND_PX + 'px ' + CHART_FONT;
  legend.forEach(function (e) {
    var y = 8 + e.row * (LEGEND_PX + 6);
    if (e.color) {
      ctx.fillStyle = e.color;
      ctx.fillRect(e.x, y + LEGEND_PX / 2 - 1, 12, 3);
    }
    ctx.fillStyle = '#705043';
    ctx.fillText(e.name, e.x + (e.color ? 16 : 0), y + LEGEND_PX - 1);
  });
  ctx.font = TICK_PX + 'px ' + CHART_FONT;
  ctx.fillStyle = '#7d6e63';
  if (below) {
    ctx.textAlign = 'right';
    ctx.fillText(opt.floorNote || ('低于 ' + fmt(opt.yfloor, 1) + (opt.yunit ? ' ' + opt.yunit : '') + ' 的值画在底线上'),
      left + pw - 6, top + ph - 6);
  }
  ctx.textAlign = 'center';
  if (opt.xlabel && !opt.noAxis) ctx.fillText(opt.xlabel, left + pw / 2, H - 5);
  if (opt.ylabel && !opt.noAxis) {
    ctx.save();
    ctx.translate(TICK_PX + 1, top + ph / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(opt.ylabel, 0, 0);
    ctx.restore();
  }
  return { below: below, ymin: ymin, ymax: ymax, xticks: xticks.map(xText) };
}

function drawSmith(cv, pts, opt) {
  opt = opt || {};
  var box = chartContext(cv, function () { drawSmith(cv, pts, opt); });
  if (!box) return;
  var ctx = box.ctx, W = box.W, H = box.H;
  // The circle sits below the title line and above the note, and is round whatever the box.
  var R = Math.max(10, Math.min(W / 2 - 10, (H - 2 * (TICK_PX + 12)) / 2)), cx = W / 2, cy = H / 2;
  ctx.strokeStyle = '#EFE9E1';
  ctx.lineWidth = 1;
  [0.2, 0.5, 1, 2, 5].forEach(function (r) {
    ctx.beginPath();
    ctx.arc(cx + R * r / (1 + r), cy, R / (1 + r), 0, 2 * Math.PI);
    ctx.stroke();
  });
  [0.2, 0.5, 1, 2, 5].forEach(function (x) {
    [1, -1].forEach(function (sgn) {
      // Circle of constant reactance: centre (cx + R, cy - sgn R/x), radius R/x. Inside the chart
      // it runs from the rightmost point to the point where it meets the outer circle.
      var ccx = cx + R, ccy = cy - sgn * R / x, rad = R / x;
      var ex = cx + R * (x * x - 1) / (x * x + 1), ey = cy - sgn * R * 2 * x / (x * x + 1);
      var a0 = Math.atan2(cy - ccy, cx + R - ccx);
      var a1 = Math.atan2(ey - ccy, ex - ccx);
      ctx.beginPath();
      ctx.arc(ccx, ccy, rad, a0, a1, sgn < 0);
      ctx.stroke();
    });
  });
  ctx.strokeStyle = '#D9C7B9';
  ctx.lineWidth = 1.4;
  ctx.beginPath(); ctx.arc(cx, cy, R, 0, 2 * Math.PI); ctx.stroke();
  ctx.strokeStyle = '#EFE9E1';
  ctx.beginPath(); ctx.moveTo(cx - R, cy); ctx.lineTo(cx + R, cy); ctx.stroke();
  if (pts && pts.length) {
    ctx.strokeStyle = '#D97757';
    ctx.fillStyle = '#D97757';
    ctx.lineWidth = 2;
    ctx.beginPath();
    pts.forEach(function (p, n) {
      var X = cx + p[0] * R, Y = cy - p[1] * R;
      if (n) ctx.lineTo(X, Y); else ctx.moveTo(X, Y);
    });
    ctx.stroke();
    var k = Math.max(1, Math.floor(pts.length / 14));
    for (var n = 0; n < pts.length; n += k) {
      ctx.beginPath();
      ctx.arc(cx + pts[n][0] * R, cy - pts[n][1] * R, 2.2, 0, 2 * Math.PI);
      ctx.fill();
    }
  }
  ctx.font = TICK_PX + 'px ' + CHART_FONT;
  ctx.fillStyle = '#7d6e63';
  ctx.textAlign = 'left';
  ctx.fillText('Smith 圆图（归一化 50 Ω）', 8, TICK_PX + 5);
  if (opt.note) ctx.fillText(opt.note, 8, H - 6);
  return { r: R };
}
