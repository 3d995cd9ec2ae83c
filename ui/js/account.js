/* The account page: profile, session, password change and sign-out; the header buttons. */
'use strict';

function showSignIn() {
  S.session = null;
  clearPasswords();
  $('shell').classList.remove('on');
  $('auth').classList.add('on');
}

// Unsaved drawings and netlist are asked about first, as picking another cell does; once out,
// what the user chose not to save is dropped, so the next sign-in opens the stored views.
function doLogout() {
  return confirmUnsaved('退出登录').then(function (go) {
    if (!go) return;
    return inv('logout').then(function () {
      dropUnsaved();
      showSignIn();
      setAuthMode('login');
      authMsg('已退出登录', true);
    }).catch(function (e) { toast('退出失败: ' + errText(e)); });
  });
}

function dropUnsaved() {
  S.sch = null;
  S.layout = null;
  markClean('sch');
  markClean('layout');
  markClean('sim');
}

function changePw() {
  var a = $('npw').value, b = $('npw2').value;
  var msg = $('npwMsg');
  if (a.length < 6) { msg.textContent = '密码至少 6 位'; return Promise.resolve(); }
  if (a !== b) { msg.textContent = '两次输入不一致'; return Promise.resolve(); }
  msg.textContent = '提交中…';
  return inv('change_password', { new_password: a }).then(function (out) {
    if (out && out.ok) {
      msg.textContent = '密码已修改，请重新登录';
      showSignIn();
      authMsg('密码已修改，请用新密码登录', true);
    } else {
      msg.textContent = (out && out.error) ? out.error : '修改失败';
    }
  }).catch(function (e) { msg.textContent = errText(e); });
}

function accountBindings() {
  $('btnAcctRefresh').addEventListener('click', refreshProfile);
  $('btnRefresh').addEventListener('click', function () { refreshProfile().then(loadActivity); });
  $('btnAcct').addEventListener('click', function () { goto('acct'); });
  $('btnAcctLogout').addEventListener('click', doLogout);
  $('btnChangePw').addEventListener('click', changePw);
  ['npw', 'npw2'].forEach(function (id) {
    $(id).addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); changePw(); } });
  });
  App.onTab.acct = renderAccount;
}
