/* The netlist export page: the simulation netlist in an outside dialect, and the layer map. */
'use strict';

// Descriptions of the layers; the layers, their GDS numbers and widths are the core's table
// (layLayerTable), the numbers the GDSII export writes.
var BENCH_LAYER_DESC = { M1: '金属 1', M2: '金属 2', M3: '金属 3', M4: '金属 4', POLY: '多晶硅',
  DIFF: '有源区', NWELL: 'N 阱', VIA: '通孔', MIM: 'MIM 电容' };

// The netlist the export starts from: the simulation page's, else the demo's; and its name.
function benchSource() {
  var src = $('simNetlist').value;
  if (src.trim() === '') return { text: DEMO_NETLIST, name: '演示网表' };
  var title = src.split('\n')[0].replace(/^\*\s*/, '').trim();
  return { text: src, name: '仿真页网表' + (title ? '「' + title + '」' : '') };
}

// Converts and writes the file, and says which netlist it used.
function benchNetlist() {
  var src = benchSource();
  var dialect = $('benchDialect').value;
  return inv('convert_netlist', { src: src.text, dialect: dialect }).then(function (r) {
    S.cache.converted = r.netlist;
    $('benchOut').textContent = r.netlist;
    var ext = dialect === 'spectre' ? '.scs' : '.sp';
    return exportText('netlist_' + dialect + ext, r.netlist).then(function (path) {
      if (!path) throw new Error('网表未写出');
      formMsg('benchMsg', '已导出 ' + String(r.dialect).toUpperCase() + ' 网表到 ' + path + '（来源：' + src.name + '）');
    });
  });
}

function benchLayerMap() {
  return layLayerTable().then(function (t) {
    var lines = ['* Veltrane 层映射（Calibre / Virtuoso / ICC 通用）', 'LAYER  NAME  GDS#  DESC  MIN_WIDTH_UM'];
    t.layers.forEach(function (l) {
      lines.push(['LAYER', l.name, l.gds, BENCH_LAYER_DESC[l.name] || '—', Number(l.min_width_um).toFixed(2)].join('  '));
    });
    lines.push('# 导出：GDS 层号与 GDSII 导出一致，外部规则文件可直接使用同名层映射');
    var text = lines.join('\n');
    S.cache.layermap = text;
    $('benchOut').textContent = text;
    formMsg('benchMsg', '层映射表已生成');
    toast('层映射表已生成');
  });
}

function benchBindings() {
  $('benchOut').textContent = '';
  act('btnBenchNetlist', benchNetlist, { msg: 'benchMsg', prefix: '导出失败: ' });
  act('btnBenchLayer', benchLayerMap, { msg: 'benchMsg', prefix: '层映射表生成失败: ' });
  App.onTab.bench = function () { $('benchOut').textContent = ''; };
}
