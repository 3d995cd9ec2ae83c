/* The netlist export page: the simulation netlist in an outside dialect, and the layer map. */
'use strict';

var BENCH_LAYERS = [
  ['M1', 1, '金属 1', '0.14'], ['M2', 2, '金属 2', '0.14'], ['M3', 3, '金属 3', '0.20'],
  ['M4', 4, '金属 4', '0.20'], ['M5', 5, '金属 5', '0.20'], ['M6', 6, '金属 6', '0.30'],
  ['M7', 7, '金属 7（厚铜）', '0.50'], ['M8', 8, '金属 8（厚铜）', '2.00'], ['POLY', 10, '多晶硅', '0.15'],
  ['DIFF', 11, '有源区', '0.15'], ['NWELL', 12, 'N 阱', '0.60'], ['VIA', 20, '通孔', '0.10'],
  ['MIM', 30, 'MIM 电容', '0.50']
];

function benchNetlist() {
  var src = $('simNetlist').value;
  if (src === '') src = DEMO_NETLIST;
  return inv('convert_netlist', { src: src, dialect: $('benchDialect').value }).then(function (r) {
    S.cache.converted = r.netlist;
    $('benchOut').textContent = r.netlist;
    toast('已生成 ' + String(r.dialect).toUpperCase() + ' 兼容网表');
  }).catch(function (e) { toast(errText(e)); });
}

function benchLayerMap() {
  var lines = ['* Veltrane 层映射（Calibre / Virtuoso / ICC 通用）', 'LAYER  NAME  GDS#  DESC  MIN_WIDTH_UM'];
  BENCH_LAYERS.forEach(function (l) { lines.push('LAYER  ' + l.join('  ')); });
  lines.push('# 导出：GDS 层号一致，外部规则文件可直接使用同名层映射');
  var text = lines.join('\n');
  S.cache.layermap = text;
  $('benchOut').textContent = text;
  toast('层映射表已生成');
}

function benchBindings() {
  $('benchOut').textContent = '';
  $('btnBenchNetlist').addEventListener('click', benchNetlist);
  $('btnBenchLayer').addEventListener('click', benchLayerMap);
  App.onTab.bench = function () { $('benchOut').textContent = ''; };
}
