/* Start-up wiring: the shell's controls, the rail's actions, every page binder, the session
   countdown and the sign-in start-up. */
'use strict';

function newLibrary() {
  return askText('新建库', '库名（例如 MY_ANA_LIB）', 'MY_ANA_LIB').then(function (name) {
    if (!name) return;
    return inv('create_library', { name: name }).then(reloadWorkspace).then(function () {
      toast('库已创建：' + name);
      // The new library is picked, so its first cell goes into it.
      return pickCell(name, null);
    }).catch(function (e) { toast('创建失败: ' + errText(e)); });
  });
}

function newCell() {
  var lib = S.sel.lib;
  if (!lib) {
    if (!S.ws.libraries || !S.ws.libraries.length) { toast('请先新建库'); return Promise.resolve(); }
    lib = S.ws.libraries[0].name;
  }
  return askText('新建单元', '在库 ' + lib + ' 中新建单元', 'inv_1x').then(function (cell) {
    if (!cell) return;
    return inv('create_cell', { library: lib, cell: cell }).then(reloadWorkspace).then(function () {
      toast('单元已创建：' + cell);
      return pickCell(lib, cell);
    }).catch(function (e) { toast('创建失败: ' + errText(e)); });
  });
}

function exportProject() {
  return inv('export_project').then(function (r) { toast('工程已导出：' + r.path); })
    .catch(function (e) { toast(errText(e)); });
}

function importProject() {
  return confirmUnsaved('导入工程').then(function (go) { if (go) importDialog(); });
}

// The editors show the imported project, not the drawings the user chose to drop before it: the
// selected cell again when it is still there, the first cell otherwise.
function reopenAfterImport() {
  var libs = (S.ws && S.ws.libraries) || [];
  var has = libs.some(function (l) {
    return l.name === S.sel.lib && (l.cells || []).some(function (c) { return c.name === S.sel.cell; });
  });
  if (has) { selectCell(S.sel.lib, S.sel.cell); return; }
  var first = libs.filter(function (l) { return l.cells && l.cells.length; })[0];
  if (first) selectCell(first.name, first.cells[0].name);
}

function importDialog() {
  var area = h('textarea', { class: 'code', rows: '12', placeholder: '粘贴导出的 workspace JSON' });
  var go = h('button', { class: 'btn', style: 'margin-top:8px', onclick: function () {
    inv('import_project', { text: area.value }).then(function (r) {
      return reloadWorkspace().then(function () {
        closeModal();
        toast('导入成功：' + r.libraries + ' 个库');
        reopenAfterImport();
      });
    }).catch(function (e) { formMsg(msg, '导入失败: ' + jsonErrorText(errText(e)), true); });
  } }, '导入');
  var msg = h('p', { id: 'importMsg', class: 'mut', role: 'alert' });
  area.addEventListener('input', function () { formMsg(msg, ''); });
  modal('导入工程', h('div', null, area, go, msg));
}

function bindShell() {
  $$('#tabs button').forEach(function (b) {
    b.addEventListener('click', function () { goto(b.getAttribute('data-tab')); });
  });
  $('btnNewLib').addEventListener('click', newLibrary);
  $('btnNewCell').addEventListener('click', newCell);
  $('btnExportProj').addEventListener('click', exportProject);
  $('btnImportProj').addEventListener('click', importProject);
  $('modalClose').addEventListener('click', closeModal);
  $('modal').addEventListener('click', function (e) {
    if (e.target === $('modal') && !$('modal').hasAttribute('data-sticky')) closeModal();
  });
  // Browser mode: leaving or reloading the page with unsaved drawings asks the browser's question.
  window.addEventListener('beforeunload', function (e) {
    if (!unsavedEditors().length) return;
    e.preventDefault();
    e.returnValue = '';
  });
  $$('#authMode button').forEach(function (b) {
    b.addEventListener('click', function () { setAuthMode(b.getAttribute('data-mode')); });
  });
  $('authSubmit').addEventListener('click', doAuth);
  $('captchaImg').addEventListener('click', refreshCaptcha);
  ['authEmail', 'authPass', 'authCaptcha', 'authName'].forEach(function (id) {
    $(id).addEventListener('keydown', function (e) { if (e.key === 'Enter') doAuth(); });
  });
}

document.addEventListener('DOMContentLoaded', function () {
  bindShell();
  [schBindings, layBindings, simBindings, adeBindings, rfBindings, mwBindings, adsBindings,
    benchBindings, toolsBindings, accountBindings].forEach(function (bind) { bind(); });
  setInterval(function () { if (S.session) renderSession(); }, 20000);
  Promise.resolve().then(bootAuth).catch(function (e) {
    authMsg('初始化失败: ' + errText(e), false);
    console.error(e);
  });
});
