/* Charts: XY traces with linear or logarithmic x, and the Smith chart. Both redraw the whole
   canvas from their arguments and keep no state. */
'use strict';

var PALETTE = ['#D97757', '#6F8FAF', '#7B9E87', '#B08A76', '#9C7BB0', '#C08A5A'];

function plot(cv, series, opt) {
  opt = opt || {};
  var ctx = cv.getContext('2d');
  var W = cv.width, H = cv.height;
  ctx.clearRect(0, 0, W, H);
  var left = opt.noAxis ? 8 : 54, right = 12, top = 14, bottom = opt.noAxis ? 8 : 34;
  var pw = W - left - right, ph = H - top - bottom;
  var drawable = (series || []).filter(function (s) { return s && s.x && s.x.length; });
  if (!drawable.length) {
    ctx.fillStyle = '#a89a8e';
    ctx.font = '13px Manrope, sans-serif';
    ctx.textAlign = 'left';
    ctx.fillText(opt.empty || '暂无数据', left, top + 20);
    return;
  }
  var fin = function (v) { return typeof v === 'number' && isFinite(v); };
  var xmin = opt.xmin, xmax = opt.xmax, ymin = opt.ymin, ymax = opt.ymax;
  if (xmin === undefined || xmax === undefined) {
    var lo = Infinity, hi = -Infinity;
    drawable.forEach(function (s) { s.x.forEach(function (x) { if (x < lo) lo = x; if (x > hi) hi = x; }); });
    if (xmin === undefined) xmin = lo;
    if (xmax === undefined) xmax = hi;
  }
  if (ymin === undefined || ymax === undefined) {
    var ylo = Infinity, yhi = -Infinity;
    drawable.forEach(function (s) { s.y.forEach(function (y) { if (fin(y)) { if (y < ylo) ylo = y; if (y > yhi) yhi = y; } }); });
    if (ymin === undefined) ymin = ylo;
    if (ymax === undefined) ymax = yhi;
  }
  if (ymin === ymax) { ymin -= 1; ymax += 1; }
  var lg = function (v) { return Math.log10(Math.max(v, 1e-30)); };
  var px = function (x) {
    var u = opt.logx ? (lg(x) - lg(xmin)) / (lg(xmax) - lg(xmin)) : (x - xmin) / (xmax - xmin);
    if (!(u >= 0)) u = 0;
    if (u > 1) u = 1;
    return left + u * pw;
  };
  var py = function (y) { return top + ph - (y - ymin) / (ymax - ymin) * ph; };

  ctx.strokeStyle = '#F0E8E0';
  ctx.lineWidth = 1;
  ctx.font = '10px Manrope, sans-serif';
  ctx.fillStyle = '#9c8d81';
  for (var i = 0; i <= 4; i++) {
    var yv = ymin + (ymax - ymin) * i / 4;
    var yy = py(yv);
    ctx.beginPath(); ctx.moveTo(left, yy); ctx.lineTo(left + pw, yy); ctx.stroke();
    if (!opt.noAxis) { ctx.textAlign = 'right'; ctx.fillText(fmt(yv, 2), left - 6, yy + 3); }
  }
  for (var j = 0; j <= 4; j++) {
    var xx = left + pw * j / 4;
    ctx.beginPath(); ctx.moveTo(xx, top); ctx.lineTo(xx, top + ph); ctx.stroke();
    if (!opt.noAxis) {
      var xv = opt.logx
        ? Math.pow(10, Math.log10(xmin) + (Math.log10(xmax) - Math.log10(xmin)) * j / 4)
        : xmin + (xmax - xmin) * j / 4;
      ctx.textAlign = 'center';
      ctx.fillText(fmt(xv, 2), xx, top + ph + 14);
    }
  }

  drawable.forEach(function (s, k) {
    ctx.strokeStyle = s.color || PALETTE[k % 6];
    ctx.lineWidth = s.width || 1.8;
    ctx.setLineDash(s.dash || []);
    ctx.beginPath();
    var pen = false;
    for (var n = 0; n < s.x.length; n++) {
      var y = s.y[n];
      if (!fin(y)) { pen = false; continue; }
      var X = px(s.x[n]), Y = py(y);
      if (pen) ctx.lineTo(X, Y); else { ctx.moveTo(X, Y); pen = true; }
    }
    ctx.stroke();
    ctx.setLineDash([]);
  });

  if (!opt.noAxis) {
    var lx = left + 4;
    ctx.textAlign = 'left';
    drawable.slice(0, 6).forEach(function (s, k) {
      ctx.fillStyle = s.color || PALETTE[k % 6];
      ctx.fillRect(lx, top + 2, 10, 3);
      ctx.fillStyle = '#705043';
      var name = String(s.name === undefined ? '' : s.name);
      ctx.fillText(name, lx + 14, top + 8);
      lx += ctx.measureText(name).width + 32;
    });
  }
  ctx.fillStyle = '#9c8d81';
  ctx.textAlign = 'center';
  if (opt.xlabel) ctx.fillText(opt.xlabel, left + pw / 2, H - 6);
  if (opt.ylabel) {
    ctx.save();
    ctx.translate(10, top + ph / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(opt.ylabel, 0, 0);
    ctx.restore();
  }
}

function drawSmith(cv, pts, opt) {
  opt = opt || {};
  var ctx = cv.getContext('2d');
  var W = cv.width, H = cv.height;
  ctx.clearRect(0, 0, W, H);
  var R = 0.42 * Math.min(W, H), cx = W / 2, cy = H / 2;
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
  ctx.font = '10px Manrope, sans-serif';
  ctx.fillStyle = '#9c8d81';
  ctx.textAlign = 'left';
  ctx.fillText('Smith 圆图（归一化 50 Ω）', 8, 14);
  if (opt.note) ctx.fillText(opt.note, 8, H - 6);
}
