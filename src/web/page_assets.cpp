#include "web/page_assets.h"

namespace vq::web {

const char* const PAGE_HTML = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Velquarry 服务器管理 · Web 控制端</title>
<link rel="stylesheet" href="/app.css">
<script src="/chart.js" defer></script>
<script src="/app.js" defer></script>
</head>
<body>
<header class="bar">
  <h1>Velquarry 服务器管理</h1>
  <span id="server-badge" class="badge" data-state="unknown">--</span>
  <button id="logout" class="quiet" type="button" hidden>退出登录</button>
</header>
<div id="banner" class="banner" role="alert" hidden></div>
<main>
  <section id="login-view" class="card login" hidden>
    <h2>登录</h2>
    <form id="login-form">
      <label for="password">Web 控制端密码</label>
      <input id="password" name="password" type="password" autocomplete="current-password" required>
      <button id="login-button" type="submit" class="primary">登录</button>
      <p id="login-error" class="error" role="alert"></p>
    </form>
  </section>
  <section id="control-view" hidden>
    <div class="grid">
      <div class="card metric"><h3>服务器状态</h3><p id="m-server">--</p></div>
      <div class="card metric"><h3>在线玩家</h3><p id="m-players">0</p></div>
      <div class="card metric"><h3>CPU 使用率</h3><p id="m-cpu">--</p></div>
      <div class="card metric"><h3>内存使用率</h3><p id="m-mem">--</p></div>
      <div class="card metric"><h3>游戏阶段</h3><p id="m-phase">--</p></div>
      <div class="card metric"><h3>游戏时长</h3><p id="m-duration">--</p></div>
      <div class="card metric"><h3>当前里程碑</h3><p id="m-milestone">--</p></div>
      <div class="card metric"><h3>科技等级</h3><p id="m-techtier">--</p></div>
    </div>
    <div class="row">
      <div class="card">
        <h2>快捷操作</h2>
        <div class="actions">
          <button id="act-start" class="success" type="button">启动</button>
          <button id="act-stop" class="danger" type="button">停止</button>
          <button id="act-restart" class="warning" type="button">重启</button>
          <button id="act-backup" class="primary" type="button">立即备份</button>
        </div>
        <p id="action-result" class="note" role="status"></p>
      </div>
      <div class="card">
        <h2>在线玩家</h2>
        <ol id="players" class="players"></ol>
        <p id="players-empty" class="note">暂无数据</p>
      </div>
    </div>
    <div class="card">
      <h2>运行趋势（24 小时）</h2>
      <div class="chart-wrap">
        <svg id="history-chart" class="chart" viewBox="0 0 800 220" role="img" aria-label="24 小时运行趋势"></svg>
        <div id="chart-tip" class="chart-tip" hidden></div>
      </div>
      <p class="legend"><span class="key k-cpu"></span>CPU % <span class="key k-mem"></span>内存 % <span class="key k-players"></span>在线玩家</p>
    </div>
    <div class="card">
      <h2>运行日志</h2>
      <pre id="log" class="log"></pre>
    </div>
  </section>
</main>
</body>
</html>
)HTML";

const char* const PAGE_CSS = R"CSS(:root {
  --bg: #f3f4f6; --card: #ffffff; --text: #111827; --muted: #6b7280; --line: #e5e7eb;
  --primary: #3b82f6; --success: #10b981; --warning: #f59e0b; --danger: #ef4444;
  --log-bg: #f9fafb;
  color-scheme: light dark;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #111827; --card: #1f2937; --text: #f3f4f6; --muted: #9ca3af; --line: #374151; --log-bg: #0b1220; }
}
* { box-sizing: border-box; }
body { margin: 0; font-family: system-ui, -apple-system, "Segoe UI", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif;
  background: var(--bg); color: var(--text); }
.bar { display: flex; align-items: center; gap: 12px; padding: 12px 20px; background: var(--card);
  border-bottom: 1px solid var(--line); position: sticky; top: 0; }
.bar h1 { font-size: 18px; margin: 0; flex: 1; }
.badge { padding: 4px 10px; border-radius: 999px; font-size: 14px; font-weight: 600; background: var(--line); }
.badge[data-state="running"] { background: var(--success); color: #fff; }
.badge[data-state="stopped"] { background: var(--danger); color: #fff; }
main { max-width: 1100px; margin: 0 auto; padding: 16px; display: block; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 12px; padding: 14px 16px; margin-bottom: 14px; }
.card h2 { font-size: 16px; margin: 0 0 10px; }
.grid { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 12px; margin-bottom: 14px; }
.grid .card { margin: 0; }
.metric h3 { font-size: 13px; color: var(--muted); margin: 0 0 6px; font-weight: 500; }
.metric p { font-size: 20px; font-weight: 700; margin: 0; overflow-wrap: anywhere; }
.row { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; }
.actions { display: flex; flex-wrap: wrap; gap: 10px; }
button { font: inherit; border: 0; border-radius: 8px; padding: 10px 18px; cursor: pointer; color: #fff; background: var(--primary); }
button:disabled { opacity: .5; cursor: default; }
button.success { background: var(--success); }
button.warning { background: var(--warning); }
button.danger { background: var(--danger); }
button.quiet { background: transparent; color: var(--text); border: 1px solid var(--line); padding: 6px 12px; }
.note { color: var(--muted); margin: 10px 0 0; min-height: 1.2em; }
.error { color: var(--danger); min-height: 1.2em; }
.players { margin: 0; padding-left: 24px; }
.players li { padding: 2px 0; }
.log { background: var(--log-bg); border: 1px solid var(--line); border-radius: 8px; padding: 10px; margin: 0;
  height: 360px; overflow: auto; font: 12px/1.5 Consolas, "DejaVu Sans Mono", monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
.chart-wrap { position: relative; }
.chart { width: 100%; height: auto; display: block; }
.chart .grid { stroke: var(--line); stroke-width: 1; }
.chart .axis { fill: var(--muted); font-size: 11px; }
.chart .axis.players { fill: var(--warning); }
.chart .series { fill: none; stroke-width: 1.6; }
.chart .line-cpu { stroke: var(--primary); }
.chart .line-mem { stroke: var(--success); }
.chart .line-players { stroke: var(--warning); }
.chart .event-line { stroke: #8b5cf6; stroke-dasharray: 3 3; opacity: .6; }
.chart .event { fill: #8b5cf6; }
.chart .event-line.bad { stroke: var(--danger); }
.chart .event.bad { fill: var(--danger); }
.chart .cursor { stroke: var(--muted); stroke-dasharray: 2 2; }
.chart-tip { position: absolute; top: 8px; background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 6px 8px; font-size: 12px; white-space: pre-line; pointer-events: none; max-width: 220px; }
.legend { color: var(--muted); font-size: 12px; margin: 6px 0 0; }
.legend .key { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 10px; border-radius: 2px; }
.legend .k-cpu { background: var(--primary); }
.legend .k-mem { background: var(--success); }
.legend .k-players { background: var(--warning); }
.banner { background: var(--danger); color: #fff; padding: 10px 20px; font-weight: 600; }
.login { max-width: 380px; margin: 40px auto; }
.login form { display: flex; flex-direction: column; gap: 10px; }
.login input { font: inherit; padding: 10px; border-radius: 8px; border: 1px solid var(--line); background: var(--bg); color: var(--text); }
@media (max-width: 760px) {
  .grid { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  .row { grid-template-columns: 1fr; }
  .bar h1 { font-size: 16px; }
  .actions button { flex: 1 1 40%; }
  .log { height: 280px; }
}
)CSS";

const char* const PAGE_JS = R"JS('use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const state = { csrf: null, loginRequired: false, timer: null, busy: false, historyAt: 0 };

  class ApiError extends Error {
    constructor(status, message, retryAfter) { super(message); this.status = status; this.retryAfter = retryAfter; }
  }

  async function api(method, path, body) {
    const options = { method, headers: {}, credentials: 'same-origin', cache: 'no-store' };
    if (method === 'POST') {
      options.headers['Content-Type'] = 'application/json';
      if (state.csrf) options.headers['X-CSRF-Token'] = state.csrf;
      options.body = JSON.stringify(body || {});
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch (e) {
      throw new ApiError(0, '无法连接到服务器管理程序');
    }
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    if (!response.ok) {
      const message = (data && data.error) || ('请求失败（' + response.status + '）');
      throw new ApiError(response.status, message, response.headers.get('Retry-After'));
    }
    return data;
  }

  function showBanner(text) {
    const banner = $('banner');
    banner.textContent = text || '';
    banner.hidden = !text;
  }

  function showLogin(message) {
    stopRefresh();
    state.csrf = null;
    $('control-view').hidden = true;
    $('logout').hidden = true;
    $('login-view').hidden = false;
    $('login-error').textContent = message || '';
    $('password').focus();
  }

  function showControl() {
    $('login-view').hidden = true;
    $('control-view').hidden = false;
    $('logout').hidden = !state.loginRequired;
    startRefresh();
  }

  function setText(id, text) { $(id).textContent = text; }

  function percent(value) { return typeof value === 'number' ? value.toFixed(1) + '%' : '--'; }

  function renderStatus(status) {
    const running = !!status.server_running;
    const badge = $('server-badge');
    badge.textContent = running ? '运行中' : '已停止';
    badge.dataset.state = running ? 'running' : 'stopped';
    setText('m-server', running ? '运行中' : '已停止');
    setText('m-players', String(status.player_count || 0));
    setText('m-cpu', percent(status.cpu_usage));
    setText('m-mem', percent(status.memory_usage));
    const display = status.display || {};
    setText('m-phase', display.phase || '--');
    setText('m-duration', display.duration || '--');
    setText('m-milestone', display.milestone || '--');
    setText('m-techtier', display.techtier || '--');
    const list = $('players');
    list.replaceChildren();
    const names = Array.isArray(display.players) ? display.players : [];
    for (const name of names) {
      const item = document.createElement('li');
      item.textContent = name;
      list.appendChild(item);
    }
    const empty = $('players-empty');
    const count = status.player_count || 0;
    empty.hidden = names.length > 0;
    const stateKnown = status.server_state && Object.keys(status.server_state).length > 0;
    empty.textContent = count > 0 ? count + ' 名玩家在线（API未返回名称）' : (stateKnown ? '暂无在线玩家' : '暂无数据');
  }

  function renderLog(lines) {
    const box = $('log');
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
    box.textContent = Array.isArray(lines) ? lines.join('\n') : '';
    if (atBottom || !box.dataset.filled) box.scrollTop = box.scrollHeight;
    box.dataset.filled = '1';
  }

  async function refresh() {
    try {
      const [status, lines] = await Promise.all([api('GET', '/api/status'), api('GET', '/api/log?lines=200')]);
      renderStatus(status);
      renderLog(lines);
      showBanner('');
      // The history takes a sample a minute; the chart is fetched as often.
      if (Date.now() - state.historyAt > 60000) {
        state.historyAt = Date.now();
        const history = await api('GET', '/api/history?range=24h');
        if (window.VqChart) window.VqChart.render($('history-chart'), $('chart-tip'), history);
      }
    } catch (e) {
      if (e.status === 401) { showLogin('登录已过期，请重新登录'); return; }
      showBanner(e.status === 0 ? '与服务器管理程序的连接已断开，正在重试…' : '刷新失败：' + e.message);
    }
  }

  function startRefresh() {
    stopRefresh();
    refresh();
    state.timer = setInterval(refresh, 2000);
  }

  function stopRefresh() {
    if (state.timer) clearInterval(state.timer);
    state.timer = null;
    state.historyAt = 0;
  }

  async function loadSession() {
    try {
      const session = await api('GET', '/api/session');
      state.loginRequired = !!session.login_required;
      state.csrf = session.csrf_token;
      if (session.logged_in) showControl(); else showLogin('');
      showBanner('');
    } catch (e) {
      showBanner(e.status === 0 ? '无法连接到服务器管理程序，正在重试…' : '加载失败：' + e.message);
      setTimeout(loadSession, 3000);
    }
  }

  async function login(event) {
    event.preventDefault();
    const button = $('login-button');
    button.disabled = true;
    $('login-error').textContent = '';
    try {
      const result = await api('POST', '/api/login', { password: $('password').value });
      state.csrf = result.csrf_token;
      $('password').value = '';
      showControl();
    } catch (e) {
      let message = e.message;
      if (e.status === 401) message = '密码错误';
      $('login-error').textContent = message;
    } finally {
      button.disabled = false;
    }
  }

  async function logout() {
    try {
      await api('POST', '/api/logout');
    } catch (e) {
      if (e.status !== 401) { showBanner('退出登录失败：' + e.message); return; }
    }
    showLogin('已退出登录');
  }

  const actions = {
    'act-start': { path: '/api/server/start', done: '已发送启动命令' },
    'act-stop': { path: '/api/server/stop', confirm: '确定要停止服务器吗？', done: '已发送停止命令' },
    'act-restart': { path: '/api/server/restart', confirm: '确定要重启服务器吗？', done: '已发送重启命令' },
    'act-backup': { path: '/api/backup', done: '已开始备份' },
  };

  async function runAction(id) {
    const action = actions[id];
    if (action.confirm && !window.confirm(action.confirm)) return;
    const result = $('action-result');
    result.classList.remove('error');
    result.textContent = '正在发送…';
    try {
      await api('POST', action.path);
      result.textContent = action.done;
      setTimeout(refresh, 500);
    } catch (e) {
      if (e.status === 401) { showLogin('登录已过期，请重新登录'); return; }
      result.classList.add('error');
      result.textContent = '操作失败：' + e.message;
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('login-form').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    for (const id of Object.keys(actions)) $(id).addEventListener('click', () => runAction(id));
    loadSession();
  });
})();
)JS";

}  // namespace vq::web
