/* The tools page: engineering calculator, layer table, shortcut list, netlist converter, the
   design report, the editor settings and the Ctrl/Cmd + S shortcut. */
'use strict';

// What each layer is for; the layers, their numbers and widths are the core's (layLayerTable).
var LAYER_USE = { M1: '金属 1（细线）', M2: '金属 2', M3: '金属 3', M4: '金属 4', POLY: '多晶硅栅',
  DIFF: '有源区', NWELL: 'N 阱', VIA: '通孔', MIM: 'MIM 电容' };

var KEYS = [
  ['Delete', '删除选中元件/图形'], ['R', '旋转选中元件'], ['Esc', '取消放置 / 取消连线'],
  ['双击画布', '结束多边形 / 路径绘制'], ['双击元件', '聚焦属性输入'], ['Ctrl/Cmd + S', '保存当前视图']
];

// The suffixes of every number field (readNumber), in any case: meg before m.
var CALC_SUFFIX = [['meg', 1e6], ['f', 1e-15], ['p', 1e-12], ['n', 1e-9], ['u', 1e-6], ['µ', 1e-6],
  ['m', 1e-3], ['k', 1e3], ['g', 1e9], ['t', 1e12]];

function calcTokens(src) {
  var toks = [], i = 0, n = src.length;
  var isDigit = function (c) { return c >= '0' && c <= '9'; };
  var isLetter = function (c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while (i < n) {
    var c = src[i];
    if (/\s/.test(c)) { i++; continue; }
    if (isDigit(c) || (c === '.' && isDigit(src[i + 1] || ''))) {
      var j = i;
      while (j < n && isDigit(src[j])) j++;
      if (src[j] === '.' && isDigit(src[j + 1] || '')) { j++; while (j < n && isDigit(src[j])) j++; }
      else if (src[j] === '.' && j === i) throw new Error('数字格式错误');
      if ((src[j] === 'e' || src[j] === 'E')) {
        var k = j + 1;
        if (src[k] === '+' || src[k] === '-') k++;
        if (isDigit(src[k] || '')) { j = k; while (j < n && isDigit(src[j])) j++; }
      }
      var v = parseFloat(src.slice(i, j));
      var p = j;
      while (p < n && /\s/.test(src[p])) p++;
      for (var s = 0; s < CALC_SUFFIX.length; s++) {
        var suf = CALC_SUFFIX[s][0];
        if (src.substr(p, suf.length).toLowerCase() === suf && !isLetter(src[p + suf.length] || '')) {
          v *= CALC_SUFFIX[s][1];
          j = p + suf.length;
          break;
        }
      }
      toks.push({ t: 'num', v: v });
      i = j;
      continue;
    }
    if (isLetter(c)) {
      var e = i;
      while (e < n && (isLetter(src[e]) || isDigit(src[e]))) e++;
      toks.push({ t: 'name', v: src.slice(i, e) });
      i = e;
      continue;
    }
    if (c === '*' && src[i + 1] === '*') { toks.push({ t: '^' }); i += 2; continue; }
    if ('+-*/^(),'.indexOf(c) >= 0) { toks.push({ t: c }); i++; continue; }
    throw new Error('未知符号 ' + c);
  }
  return toks;
}

var CALC_FN = {
  sqrt: function (a) { return Math.sqrt(a[0]); }, ln: function (a) { return Math.log(a[0]); },
  log10: function (a) { return Math.log10(a[0]); }, exp: function (a) { return Math.exp(a[0]); },
  sin: function (a) { return Math.sin(a[0]); }, cos: function (a) { return Math.cos(a[0]); },
  tan: function (a) { return Math.tan(a[0]); }, abs: function (a) { return Math.abs(a[0]); },
  pow: function (a) { return Math.pow(a[0], a[1]); },
  min: function (a) { return a.some(isNaN) ? NaN : Math.min.apply(null, a); },
  max: function (a) { return a.some(isNaN) ? NaN : Math.max.apply(null, a); }
};

function calcEval(text) {
  var src = String(text).trim();
  if (!src) throw new Error('空表达式');
  if (!/^[0-9A-Za-z\s\u00b5+\-*/^().,]*$/.test(src)) throw new Error('表达式含不允许的字符');
  var toks = calcTokens(src), pos = 0;
  var peek = function () { return toks[pos]; };
  var take = function (t) {
    var k = toks[pos];
    if (!k || k.t !== t) throw new Error(k ? '此处应为 ' + t : '表达式不完整');
    pos++;
    return k;
  };
  function operand() {
    var k = peek();
    if (!k) throw new Error('缺少操作数');
    if (k.t === 'num') { pos++; return k.v; }
    if (k.t === '(') { pos++; var v = sum(); take(')'); return v; }
    if (k.t === 'name') {
      pos++;
      if (k.v === 'pi') return Math.PI;
      if (k.v === 'e') return Math.E;
      var fn = CALC_FN[k.v];
      if (!fn) throw new Error('未知名称 ' + k.v);
      if (!peek() || peek().t !== '(') throw new Error('函数 ' + k.v + ' 缺少参数表');
      pos++;
      var args = [];
      if (peek() && peek().t === ')') pos++;
      else {
        args.push(sum());
        while (peek() && peek().t === ',') { pos++; args.push(sum()); }
        take(')');
      }
      return fn(args);
    }
    throw new Error('此处缺少操作数');
  }
  function signed() {
    var sign = 1;
    while (peek() && (peek().t === '+' || peek().t === '-')) { if (peek().t === '-') sign = -sign; pos++; }
    return sign * operand();
  }
  function power() {
    var base = operand();
    if (peek() && peek().t === '^') { pos++; return Math.pow(base, exponent()); }
    return base;
  }
  function exponent() {
    var k = peek();
    if (k && (k.t === '+' || k.t === '-')) return signed();
    return power();
  }
  function factor() {
    var k = peek();
    if (k && (k.t === '+' || k.t === '-')) {
      var v = signed();
      if (peek() && peek().t === '^') throw new Error('带符号的底数请加括号');
      return v;
    }
    return power();
  }
  function term() {
    var v = factor();
    while (peek() && (peek().t === '*' || peek().t === '/')) {
      var op = toks[pos++].t;
      var r = factor();
      v = op === '*' ? v * r : v / r;
    }
    return v;
  }
  function sum() {
    var v = term();
    while (peek() && (peek().t === '+' || peek().t === '-')) {
      var op = toks[pos++].t;
      var r = term();
      v = op === '+' ? v + r : v - r;
    }
    return v;
  }
  var value = sum();
  if (pos < toks.length) throw new Error('多余的内容');
  if (!isFinite(value)) throw new Error('结果不是有限数');
  return value;
}

function numText(v) {
  if (v === null || v === undefined) return 'null';
  if (Object.is(v, -0)) return '0';
  return String(v);
}

function expForm(v, d) {
  return v.toExponential(d);
}

function doCalc() {
  var out = $('calcOut');
  try {
    var v = calcEval($('calcIn').value);
    out.textContent = [numText(v), fmtSi(v) + '  (SI)', expForm(v, 6)].join('\n');
  } catch (e) {
    out.textContent = '错误: ' + errText(e);
  }
}

// The calculator's help: what it reads, from the same tables it reads with.
function calcHelp() {
  var row = function (name, text) { return h('tr', null, h('td', null, name), h('td', null, text)); };
  var suffixes = CALC_SUFFIX.map(function (s) { return s[0] + ' = ' + s[1]; }).join('，');
  return h('div', { id: 'calcHelp' },
    h('table', { class: 'tbl' }, h('tbody', null,
      row('运算符', '+ - * /，乘方 ^ 或 **，括号 ( )，函数参数用逗号分隔'),
      row('函数', Object.keys(CALC_FN).join(', ')),
      row('常量', 'pi = 3.14159…（圆周率），e = 2.71828…（自然常数）'),
      row('单位后缀', suffixes + '（紧跟数字，如 10k、4.7u、1meg）'),
      row('示例', '1/(2*pi*1k*159.155n) → 1 kHz 的 RC 转角；sqrt(8*4.4+1)；e^2'))));
}

function doConvert() {
  return inv('convert_netlist', { src: $('cvSrc').value, dialect: $('cvDialect').value }).then(function (r) {
    S.cache.converted = r.netlist;
    $('cvOut').textContent = r.netlist;
    $('btnCvSave').disabled = !r.netlist;
    toast('转换完成：' + r.dialect);
  });
}

function roundHalfUp(v) { return Math.floor(v + 0.5); }

function buildReport() {
  var dash = function (v) { return v === null || v === undefined || v === '' ? '—' : v; };
  var sess = S.session || {};
  var L = ['Veltrane 设计报告', '生成时间：' + dateTimeText(new Date()),
    '账号：' + dash(sess.email) + '  服务器：' + dash(sess.server), '', '== 库与单元 =='];
  ((S.ws && S.ws.libraries) || []).forEach(function (lib) {
    L.push('库 ' + lib.name);
    (lib.cells || []).forEach(function (c) {
      var kinds = Object.keys(c.views || {});
      L.push('  - ' + c.name + '  视图: ' + (kinds.length ? kinds.join(', ') : '（空）'));
    });
  });
  L.push('', '== 当前单元 ==', dash(S.sel.lib) + ' / ' + dash(S.sel.cell));
  if (S.sch) L.push('原理图：' + (S.sch.components || []).length + ' 元件 / ' + (S.sch.wires || []).length + ' 连线');
  if (S.layout) L.push('版图：' + (S.layout.shapes || []).length + ' 图形 / ' + (S.layout.ports || []).length + ' 端口');
  L.push('');
  var drc = S.cache.drc;
  if (drc) {
    var vs = drc.violations || [];
    L.push('== DRC ==', '  ' + vs.length + ' 条违例');
    vs.slice(0, 30).forEach(function (v) {
      L.push('  ' + v.rule + ' ' + v.layer + ' ' + v.message + ' @(' + roundHalfUp(v.x) + ',' + roundHalfUp(v.y) + ')');
    });
    L.push('', '== 寄生提取 ==');
    (drc.nets || []).forEach(function (n) {
      L.push('  ' + n.net + ': R=' + fmtSi(n.res_ohm, 'Ω') + ' C=' + fmtSi(n.cap_ff * 1e-15, 'F'));
    });
  }
  var sim = S.cache.sim;
  if (sim) {
    L.push('', '== 仿真 ==');
    (sim.results || []).forEach(function (r) {
      L.push('  ' + r.kind + ' (' + (r.sweep_name || '—') + ', ' + (r.sweep || []).length + ' 点)');
      (r.metrics || []).forEach(function (m) { L.push('    ' + m[0] + ' = ' + fmtMetric(m[0], m[1])); });
    });
  }
  var ade = Pages.call('adeResults');
  L.push('', '== 参数扫描 ==');
  if (ade && ade.length) {
    var bad = ade.filter(function (r) { return r.error; });
    L.push('  ' + ade.length + ' 个工况' + (bad.length ? '，' + bad.length + ' 个失败' : ''));
    ade.forEach(function (r) {
      var p = (r.params || []).map(function (kv) { return kv[0] + '=' + fmtSi(kv[1]); }).join(', ');
      if (r.error) { L.push('  ' + r.corner + ' ' + p + '  错误: ' + r.error); return; }
      L.push('  ' + r.corner + ' ' + p + '  ' + (r.metrics || []).slice(0, 6).map(function (m) {
        return m[0] + '=' + fmtMetric(m[0], m[1]);
      }).join('  '));
    });
  } else {
    L.push('  （尚未运行）');
  }
  var ind = Pages.call('inductor');
  if (ind && ind.result) {
    L.push('', '== RF 电感 ==', '  L=' + fmtSi(ind.result.l_h, 'H') + ' Q=' + fmt(ind.result.q, 2) +
      ' SRF=' + fmtSi(ind.result.srf_hz, 'Hz'));
  }
  var tl = Pages.call('lineResult');
  if (tl) {
    L.push('', '== 微波传输线 ==', '  Z0=' + fmtSi(tl.z0_ohm, 'Ω') + ' εeff=' + fmt(tl.eeff, 3) +
      ' 插损=' + fmt(tl.alpha_db_per_mm, 4) + ' dB/mm');
  }
  var flt = Pages.call('filterResult');
  if (flt) {
    var d = flt.design || {};
    L.push('', '== 滤波器（' + d.kind + ' ' + d.order + ' 阶）==');
    (flt.components || []).forEach(function (c) {
      L.push('  ' + c.kind + ' ' + fmtSi(c.value, c.kind === 'L' ? 'H' : 'F'));
    });
  }
  return L;
}

function doReport() {
  var msg = $('repMsg');
  formMsg(msg, '');
  var lines;
  try {
    lines = buildReport();
  } catch (e) {
    formMsg(msg, '报告生成失败：' + errText(e), true);
    return Promise.resolve();
  }
  return exportText('veltrane_report.txt', lines.join('\n')).then(function (path) {
    // A failed export keeps exportText's failure toast: it must not read as success.
    if (!path) return;
    formMsg(msg, '报告已导出：' + path);
    toast('设计报告已生成（' + lines.length + ' 行）');
  });
}

function renderTools() {
  var body = $('pdkTbl').querySelector('tbody');
  layLayerTable().then(function (t) {
    body.innerHTML = '';
    t.layers.forEach(function (l) {
      var color = layColor(l.name);
      body.appendChild(h('tr', null,
        h('td', null, h('span', { class: 'sw', style: 'background:' + color }), l.name),
        h('td', null, LAYER_USE[l.name] || '—'), h('td', null, color),
        h('td', { class: 'num' }, Number(l.min_width_um).toFixed(2)), h('td', { class: 'num' }, String(l.gds))));
    });
  }).catch(function (e) { toast('层表读取失败: ' + errText(e)); });
  var keys = $('keysList');
  keys.innerHTML = '';
  KEYS.forEach(function (k) {
    keys.appendChild(h('div', null, h('span', { class: 'key' }, k[0])));
    keys.appendChild(h('div', { class: 'mut' }, k[1]));
  });
  if (S.settings) {
    $('setGrid').value = S.settings.grid === false ? '0' : '1';
    $('setSnap').value = S.settings.snap === false ? '0' : '1';
    $('setInfo').textContent = '数据目录：' + ((S.app && S.app.data_dir) || '—');
  }
}

function saveSettingsUi() {
  // Read the settings afresh so activity lines and a later sign-in recorded since start-up are
  // kept: the core replaces the whole record.
  return inv('get_settings').catch(function () { return S.settings; }).then(function (cur) {
    var copy = JSON.parse(JSON.stringify(cur || {}));
    copy.grid = $('setGrid').value === '1';
    copy.snap = $('setSnap').value === '1';
    return inv('save_settings', { settings: copy }).then(function () {
      S.settings = copy;
      $('setInfo').textContent = '已保存 · 数据目录：' + ((S.app && S.app.data_dir) || '—');
      toast('设置已保存');
    });
  }).catch(function (e) { formMsg('setInfo', '保存设置失败: ' + errText(e), true); });
}

function saveShortcut(e) {
  if (!(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== 's') return;
  e.preventDefault();
  var page = $$('.page').filter(function (p) { return p.classList.contains('on'); })[0];
  if (!page) return;
  if (page.id === 'page-sch') { saveSchView(false); return; }
  if (page.id === 'page-layout') { saveLayoutView(false); return; }
  // Before the workspace is loaded, or while signed out, the page's copy is empty and would
  // replace the user's stored workspace: do nothing then.
  if (!wsLoaded || !S.session || $('auth').classList.contains('on')) return;
  inv('save_workspace', { workspace: S.ws }).then(function (r) {
    toast('工程已保存（' + ((r && r.libraries) || 0) + ' 个库）');
  }).catch(function (err) { toast('保存失败: ' + errText(err)); });
}

function toolsBindings() {
  $('btnCalc').addEventListener('click', doCalc);
  $('calcIn').addEventListener('keydown', function (e) { if (e.key === 'Enter') doCalc(); });
  $('btnCalcHint').addEventListener('click', function () { modal('计算器帮助', calcHelp()); });
  act('btnCv', doConvert, { msg: 'cvMsg' });
  $('btnCvFromSch').addEventListener('click', function () {
    Promise.resolve(Pages.call('schNetlist')).then(function (t) {
      if (t) { $('cvSrc').value = t; toast('已载入原理图网表'); }
    });
  });
  // Nothing to export until a conversion has produced a netlist.
  $('btnCvSave').disabled = !S.cache.converted;
  $('btnCvSave').addEventListener('click', function () {
    if (!S.cache.converted) return;
    exportText('converted_netlist.sp', S.cache.converted);
  });
  $('btnReport').addEventListener('click', doReport);
  $('btnOpenDir').addEventListener('click', function () {
    inv('open_export_dir').then(function (r) { toast('导出目录：' + r.path); })
      .catch(function (e) { toast(errText(e)); });
  });
  $('btnSaveSettings').addEventListener('click', saveSettingsUi);
  document.addEventListener('keydown', saveShortcut);
  App.onTab.tools = renderTools;
}
