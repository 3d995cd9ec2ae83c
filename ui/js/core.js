// Stand-in start-up until the page shell arrives: asks the core who it is through the bridge.
(function () {
  'use strict';
  var status = document.getElementById('status');
  var ipc = window.__VELTRANE_IPC__;
  if (!ipc || typeof ipc.invoke !== 'function') {
    status.textContent = '未运行在桌面容器中（请使用 Veltrane 应用）';
    return;
  }
  ipc.invoke('app_info', {}).then(function (info) {
    status.textContent = '核心已连接 · 版本 ' + info.version;
  }, function (err) {
    status.textContent = '核心调用失败: ' + err;
  });
})();
