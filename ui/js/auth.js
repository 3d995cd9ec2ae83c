/* The sign-in card: captcha, registration, sign-in and the start-up restore of a held session. */
'use strict';

var Auth = { mode: 'login', busy: false, captchaId: '', server: undefined };

function authMsg(text, ok) {
  var el = $('authMsg');
  el.textContent = text || '';
  el.style.color = ok ? '#2f7d4f' : '#d1453b';
}

// An address with one "@", text on both sides and a dot inside the domain.
function validEmail(t) {
  var m = /^([^@\s]+)@([^@\s]+)$/.exec(String(t));
  if (!m) return false;
  var d = m[2];
  return d.indexOf('.') > 0 && d.charAt(d.length - 1) !== '.';
}

// A sign-in refusal beside its field, the field marked; it goes when the field changes.
function authFieldErr(id, text) {
  var el = $(id);
  var box = $(id + 'Err');
  if (!box) {
    box = h('p', { id: id + 'Err', class: 'field-msg err', role: 'alert' });
    var anchor = el.closest('.row') && el.closest('#captchaWrap') ? el.closest('.row') : el;
    anchor.parentNode.insertBefore(box, anchor.nextSibling);
  }
  box.textContent = text || '';
  box.hidden = !text;
  markField(el, !!text);
  if (text) el.focus();
}

function clearAuthErrs() {
  ['authEmail', 'authPass', 'authCaptcha'].forEach(function (id) { if ($(id + 'Err') || $(id).classList.contains('bad')) authFieldErr(id, ''); });
}

// The one field a refusal of the server is about, by its words; none when it names no field
// or several ("邮箱、密码或验证码错误").
function authErrField(t) {
  var hits = [[/验证码|captcha/i, 'authCaptcha'], [/密码|password/i, 'authPass'], [/邮箱|e-?mail/i, 'authEmail']]
    .filter(function (w) { return w[0].test(t); });
  return hits.length === 1 ? hits[0][1] : null;
}

function setAuthMode(m) {
  Auth.mode = m;
  $$('#authMode button').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-mode') === m); });
  $('authNameWrap').hidden = m !== 'register';
  $('authSubmit').textContent = m === 'register' ? '注册并登录' : '登录';
  refreshCaptcha();
  authMsg('');
}

function refreshCaptcha() {
  var img = $('captchaImg');
  img.style.opacity = '0.5';
  return inv('captcha', { server: Auth.server || '' }).then(function (r) {
    Auth.captchaId = (r && r.id) ? String(r.id) : '';
    var src = (r && r.image) ? String(r.image) : 'data:image/png;base64,' + ((r && r.png_base64) || '');
    // Only pictures carried inline are shown: the server's text never becomes a page address.
    if (src.indexOf('data:image/') === 0) img.src = src;
    $('authCaptcha').value = '';
  }).catch(function (e) {
    Auth.captchaId = '';
    authMsg('验证码获取失败：' + errText(e), false);
  }).then(function () { img.style.opacity = '1'; });
}

// Before sign-in there is no session to lose: a refusal that the core answers as an invalid
// session (a 401 or an unknown account) is a failed sign-in, shown with the server's words.
function signInFailure(e) {
  if (errKind(e) === 'session_invalid') return new Error('登录失败：' + String(e.args[0] || ''));
  return e;
}

function doAuth() {
  if (Auth.busy) return Promise.resolve();
  var email = $('authEmail').value.trim();
  var password = $('authPass').value;
  var name = $('authName').value.trim();
  var code = $('authCaptcha').value.trim();
  clearAuthErrs();
  authMsg('');
  if (!validEmail(email)) { authFieldErr('authEmail', '请输入有效邮箱（如 name@example.com）'); return Promise.resolve(); }
  if (password.length < 6) { authFieldErr('authPass', '密码至少 6 位'); return Promise.resolve(); }
  if (code.length !== 4) { authFieldErr('authCaptcha', '请输入 4 位验证码'); return Promise.resolve(); }
  Auth.busy = true;
  var btn = $('authSubmit');
  var label = btn.textContent;
  btn.textContent = '请稍候…';
  authMsg('正在建立加密通道…', true);
  var server = Auth.server || '';
  var step = Promise.resolve();
  if (Auth.mode === 'register') {
    step = inv('register', { server: server, email: email, password: password, name: name,
      captcha_id: Auth.captchaId, captcha_text: code }).then(function (r) {
      if (!r || r.ok !== true) throw new Error((r && r.error) ? r.error : '注册失败');
    });
  }
  return step.then(function () {
    return inv('login', { server: server, email: email, password: password,
      captcha_id: Auth.captchaId, captcha_text: code }).catch(function (e) { throw signInFailure(e); });
  }).then(function (out) {
    S.session = { server: out.server, email: out.email, token: out.token, user: out.user,
      settings: out.settings, expires_at: out.expires_at };
    $('authPass').value = '';
    onLoggedIn();
  }).catch(function (e) {
    var t = errText(e);
    authMsg(t, false);
    // The card's line holds the server's answer; the field it names is marked until changed.
    var field = authErrField(t);
    if (field) markField($(field), true);
    refreshCaptcha();
  }).then(function () {
    Auth.busy = false;
    btn.textContent = label;
  });
}

function onLoggedIn() {
  $('auth').classList.remove('on');
  $('shell').classList.add('on');
  $('verTag').textContent = 'v' + ((S.app && S.app.version) || '1.0.1');
  renderAccount();
  return reloadWorkspace().then(loadActivity).then(function () {
    // Back after an expired session with edits still open: they stay on screen unless the user
    // saves or drops them, as picking another cell asks.
    if (unsavedEditors().length) {
      toast('登录成功，未保存的修改仍在编辑器中');
      return confirmUnsaved('重新载入单元').then(function (go) { if (go) openFirstCell(); });
    }
    goto('home');
    toast('登录成功，欢迎使用 Veltrane');
    openFirstCell();
  }).catch(function (e) { toast('工作区加载失败: ' + errText(e)); });
}

function openFirstCell() {
  var lib = S.ws.libraries && S.ws.libraries[0];
  if (lib && lib.cells && lib.cells.length) selectCell(lib.name, lib.cells[0].name);
}

function bootAuth() {
  return inv('app_info').then(function (app) {
    S.app = app;
    return inv('get_settings');
  }).then(function (st) {
    S.settings = st;
    Auth.server = (st && st.server_url) ? st.server_url : '';
    $('authEmail').value = (st && st.last_email) || '';
    $('verTag').textContent = 'v' + S.app.version;
    setAuthMode('login');
    return inv('session_info');
  }).then(function (sess) {
    if (sess && typeof sess === 'object' && sess.email && sess.token) {
      S.session = sess;
      onLoggedIn();
    }
  });
}

// A field's refusal goes as soon as the field is changed.
['authEmail', 'authPass', 'authCaptcha'].forEach(function (id) {
  var el = document.getElementById(id);
  if (el) el.addEventListener('input', function () { if (el.classList.contains('bad')) authFieldErr(id, ''); });
});

Pages.register('setAuthMode', setAuthMode);
Pages.register('authMsg', authMsg);
