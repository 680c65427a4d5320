// The page's script. What it is built around, for a phone on a flaky network:
// - One poll at a time: the next one is planned only when the last has ended, and every request
//   gives up after REQUEST_TIMEOUT_MS, so a hanging connection cannot stop the page's clock.
// - The log pane is only ever appended to (lines newer than the last id it shows), so a line
//   being selected by a long press stays put, and a reader scrolled up keeps the place.
// - Figures that could not be refreshed are greyed and marked "连接中断", never shown as live.
// - After a lost connection the session is checked again before anything else: a web end that
//   was restarted hands out a new CSRF token, and the page takes it by itself.
// - A command button is disabled from the press until its outcome is known (or given up on),
//   and by the server's state; the outcome is read from the server's state and the log.
// Every request carries X-Requested-With, which a plain cross-site request cannot.
'use strict';
(() => {
  const POLL_MS = 2000;
  const REQUEST_TIMEOUT_MS = 8000;
  const HISTORY_EVERY_MS = 60000;
  const MAX_LOG_LINES = 500;
  const OK_SHOWN_MS = 5000;
  const ERROR_SHOWN_MS = 10000;
  const $ = (id) => document.getElementById(id);
  const state = {
    csrf: null, loginRequired: false, generation: 0, timer: null, polling: false, live: false,
    recheckSession: false, historyAt: 0, logId: 0, logRun: '', status: null, lastGood: null, noteTimer: null,
    pending: {},  // group → the command waiting for its outcome
  };

  class ApiError extends Error {
    constructor(status, message, retryAfter) { super(message); this.status = status; this.retryAfter = retryAfter; }
  }

  async function api(method, path, body) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    const options = { method, headers: { 'X-Requested-With': 'XMLHttpRequest' }, credentials: 'same-origin',
                      cache: 'no-store', signal: controller.signal };
    if (method === 'POST') {
      options.headers['Content-Type'] = 'application/json';
      if (state.csrf) options.headers['X-CSRF-Token'] = state.csrf;
      options.body = JSON.stringify(body || {});
    }
    try {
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
    } finally {
      clearTimeout(timer);
    }
  }

  function showBanner(text) {
    const banner = $('banner');
    banner.textContent = text || '';
    banner.hidden = !text;
  }

  function showLogin(message) {
    stopPolling();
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
    startPolling();
  }

  function setText(id, text) { $(id).textContent = text; }
  function percent(value) { return typeof value === 'number' ? value.toFixed(1) + '%' : '--'; }
  function pad(n) { return String(n).padStart(2, '0'); }
  function clock(date) { return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds()); }

  // ---- live and stale ----

  function markLive() {
    state.live = true;
    state.lastGood = new Date();
    $('control-view').classList.remove('stale');
    $('stale-note').hidden = true;
    showBanner('');
    updateButtons();
  }

  function markStale(reason) {
    state.live = false;
    $('control-view').classList.add('stale');
    const badge = $('server-badge');
    badge.textContent = '连接中断';
    badge.dataset.state = 'lost';
    const since = state.lastGood ? ' 以下为 ' + clock(state.lastGood) + ' 的数据。' : '';
    const note = $('stale-note');
    note.textContent = '连接中断' + (reason ? '（' + reason + '）' : '') + '，正在重试…' + since;
    note.hidden = false;
    updateButtons();
  }

  // ---- status ----

  function renderStatus(status) {
    state.status = status;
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
    renderProgress(status.progress);
    empty.textContent = count > 0 ? count + ' 名玩家在线（API未返回名称）' : (stateKnown ? '暂无在线玩家' : '暂无数据');
  }

  // The long work under way (an install, a backup, an update download), as the dashboard's bar
  // shows it; a total of 0 is not known yet: a bar without a value.
  function renderProgress(progress) {
    const running = !!(progress && progress.running);
    $('task-progress').hidden = !running;
    if (!running) return;
    setText('task-title', progress.stage ? progress.title + ' · ' + progress.stage : progress.title);
    const bar = $('task-bar');
    if (progress.total > 0) {
      bar.value = progress.percent;
      setText('task-percent', progress.percent + '%');
    } else {
      bar.removeAttribute('value');
      setText('task-percent', '');
    }
    setText('task-amount', progress.amount || '');
  }

  // ---- log ----

  function addLine(box, text, className, id) {
    const line = document.createElement('div');
    line.className = className;
    line.textContent = text;
    if (id) line.dataset.id = String(id);
    box.appendChild(line);
  }

  // Appends what is new; returns the texts appended. Only lines leave the top of the pane when
  // it grows past MAX_LOG_LINES, and the reader's place is kept when that happens.
  function appendLog(answer) {
    const box = $('log');
    const lines = Array.isArray(answer.lines) ? answer.lines : [];
    const lastId = Number(answer.last_id) || 0;
    const run = String(answer.run || '');
    if ((state.logRun && run !== state.logRun) || lastId < state.logId) {
      // The program was started again: its lines count from 1 anew, so the ids of the old run
      // mean nothing now. The next poll reads the new run's last lines.
      box.replaceChildren();
      state.logId = 0;
      state.logRun = '';
      return [];
    }
    state.logRun = run;
    if (lines.length === 0) return [];
    const wasEmpty = box.childElementCount === 0;
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
    if (!wasEmpty && Number(answer.missed) > 0) addLine(box, '…… 省略 ' + answer.missed + ' 行 ……', 'line gap');
    for (const line of lines) addLine(box, String(line.text), 'line', line.id);
    state.logId = Math.max(state.logId, Number(lines[lines.length - 1].id) || 0);
    let removedHeight = 0;
    while (box.childElementCount > MAX_LOG_LINES) {
      removedHeight += box.firstElementChild.offsetHeight;
      box.firstElementChild.remove();
    }
    if (wasEmpty || atBottom) {
      box.scrollTop = box.scrollHeight;
    } else {
      if (removedHeight > 0) box.scrollTop = Math.max(0, box.scrollTop - removedHeight);
      $('log-newest').hidden = false;
    }
    return lines.map((line) => String(line.text).replace(/^\[\d\d:\d\d:\d\d\] /, ''));
  }

  function onLogScroll() {
    const box = $('log');
    if (box.scrollHeight - box.scrollTop - box.clientHeight < 24) $('log-newest').hidden = true;
  }

  // ---- polling ----

  function startPolling() {
    stopPolling();
    state.historyAt = 0;
    plan(0);
  }

  function stopPolling() {
    state.generation++;
    if (state.timer) clearTimeout(state.timer);
    state.timer = null;
  }

  function plan(delay) {
    if (state.timer || $('control-view').hidden) return;
    state.timer = setTimeout(() => { state.timer = null; poll(); }, delay);
  }

  async function poll() {
    if (state.polling) return;
    if (document.hidden) { state.resumeWhenShown = true; return; }
    state.polling = true;
    const generation = state.generation;
    try {
      if (state.recheckSession) {
        const ok = await recheckSession(generation);
        if (!ok) return;
      }
      const status = await api('GET', '/api/status');
      const log = await api('GET', '/api/log?after=' + state.logId + (state.logId === 0 ? '&lines=200' : ''));
      if (generation !== state.generation) return;
      renderStatus(status);
      const newLines = appendLog(log);
      markLive();
      settleCommands(newLines);
      if (Date.now() - state.historyAt > HISTORY_EVERY_MS) await loadHistory(generation);
    } catch (e) {
      if (generation !== state.generation) return;
      if (e.status === 401) { showLogin('登录已过期，请重新登录'); return; }
      if (e.status === 0 || e.status >= 500) state.recheckSession = true;
      markStale(e.status === 0 ? '' : e.message);
      settleCommands([]);
    } finally {
      state.polling = false;
      // A login or logout during this poll began a new round that found this one in flight.
      plan(generation === state.generation ? POLL_MS : 0);
    }
  }

  async function loadHistory(generation) {
    try {
      const history = await api('GET', '/api/history?range=24h');
      if (generation !== state.generation) return;
      state.historyAt = Date.now();
      if (window.VqChart) window.VqChart.render($('history-chart'), $('chart-tip'), history);
    } catch (e) {
      if (e.status === 0 || e.status === 401) throw e;  // the connection or the session: the poll handles it
      state.historyAt = Date.now();  // the chart keeps what it shows until the next try
    }
  }

  // After a lost connection: the web end may have been restarted meanwhile, and then the old
  // session and its CSRF token are gone. Returns false when the page went to the login form.
  async function recheckSession(generation) {
    const session = await api('GET', '/api/session');
    if (generation !== state.generation) return false;
    state.recheckSession = false;
    state.loginRequired = !!session.login_required;
    $('logout').hidden = !state.loginRequired;
    if (!session.logged_in) { showLogin('连接已恢复，请重新登录'); return false; }
    state.csrf = session.csrf_token;
    return true;
  }

  async function loadSession() {
    try {
      const session = await api('GET', '/api/session');
      state.loginRequired = !!session.login_required;
      state.csrf = session.csrf_token;
      showBanner('');
      if (session.logged_in) showControl(); else showLogin('');
    } catch (e) {
      showBanner(e.status === 0 ? '无法连接到服务器管理程序，正在重试…' : '加载失败：' + e.message);
      setTimeout(loadSession, 3000);
    }
  }

  async function login(event) {
    event.preventDefault();
    const button = $('login-button');
    if (button.disabled) return;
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
      else if (e.status === 0) message = '无法连接到服务器管理程序';
      $('login-error').textContent = message;
    } finally {
      button.disabled = false;
    }
  }

  async function logout() {
    const button = $('logout');
    button.disabled = true;
    try {
      await api('POST', '/api/logout');
    } catch (e) {
      if (e.status !== 401) { showBanner('退出登录失败：' + e.message); button.disabled = false; return; }
    }
    button.disabled = false;
    showLogin('已退出登录');
  }

  // ---- commands ----

  // `done` tells from the server's state and the new log lines that the command took effect;
  // a new line that starts with `failure` ends it as failed, with that line as the reason.
  const actions = {
    'act-start': { group: 'server', path: '/api/server/start', sending: '正在启动…', ok: '已启动', waitMs: 30000,
                   allowed: (s) => !s.server_running, done: (s) => s.server_running, failure: /^(❌|启动错误)/ },
    'act-stop': { group: 'server', path: '/api/server/stop', confirm: '确定要停止服务器吗？', sending: '正在停止…',
                  ok: '已停止', waitMs: 60000, allowed: (s) => s.server_running, done: (s) => !s.server_running,
                  failure: /^❌/ },
    'act-restart': { group: 'server', path: '/api/server/restart', confirm: '确定要重启服务器吗？',
                     sending: '正在重启…', ok: '已重启', waitMs: 90000, allowed: (s) => s.server_running,
                     done: (s, seen) => seen.has('>>> 正在启动服务器...') && s.server_running,
                     failure: /^(❌|启动错误)/ },
    'act-backup': { group: 'backup', path: '/api/backup', sending: '正在备份…', ok: '备份完成', waitMs: 120000,
                    allowed: () => true, done: (s, seen) => seen.has('✅ 备份完成'), failure: /^❌ 备份失败/ },
  };

  function updateButtons() {
    const status = state.status;
    for (const [id, action] of Object.entries(actions)) {
      $(id).disabled = !state.live || !status || !!state.pending[action.group] || !action.allowed(status);
    }
  }

  function showNote(text, tone, clearAfterMs) {
    const note = $('action-result');
    note.textContent = text;
    note.className = 'note' + (tone ? ' ' + tone : '');
    if (state.noteTimer) clearTimeout(state.noteTimer);
    state.noteTimer = clearAfterMs
      ? setTimeout(() => { state.noteTimer = null; note.textContent = ''; note.className = 'note'; }, clearAfterMs)
      : null;
  }

  function finish(group, text, tone) {
    delete state.pending[group];
    showNote(text, tone, tone === 'ok' ? OK_SHOWN_MS : ERROR_SHOWN_MS);
    updateButtons();
  }

  // Called after every poll with the log lines it brought.
  function settleCommands(newLines) {
    for (const [group, command] of Object.entries(state.pending)) {
      if (!command.accepted) continue;
      for (const line of newLines) command.seen.add(line);
      const failed = newLines.find((line) => command.action.failure.test(line));
      if (failed) finish(group, '失败：' + failed.replace(/^(❌|启动错误:?)\s*/, ''), 'error');
      else if (state.live && state.status && command.action.done(state.status, command.seen)) finish(group, command.action.ok, 'ok');
      else if (Date.now() > command.deadline) finish(group, '未能确认结果，请在运行日志或电脑上查看', 'error');
    }
  }

  // One POST; a CSRF refusal after the web end was restarted is answered by fetching the new
  // token and sending once more (a refused request did nothing).
  async function send(path) {
    try {
      return await api('POST', path);
    } catch (e) {
      if (e.status !== 403) throw e;
      const old = state.csrf;
      const session = await api('GET', '/api/session');
      if (!session.logged_in) throw new ApiError(401, '请先登录');
      state.csrf = session.csrf_token;
      if (!state.csrf || state.csrf === old) throw e;
      return await api('POST', path);
    }
  }

  async function runAction(id) {
    const action = actions[id];
    const button = $(id);
    if (button.disabled || state.pending[action.group]) return;
    if (action.confirm && !window.confirm(action.confirm)) return;
    const command = { action, accepted: false, seen: new Set(), deadline: Date.now() + action.waitMs };
    state.pending[action.group] = command;
    updateButtons();
    showNote(action.sending, '', 0);
    try {
      await send(action.path);
      command.accepted = true;
      command.deadline = Date.now() + action.waitMs;
    } catch (e) {
      if (state.pending[action.group] === command) delete state.pending[action.group];
      if (e.status === 401) { showNote('', '', 0); updateButtons(); showLogin('登录已过期，请重新登录'); return; }
      // Without an answer (timed out, or the connection broke) the command may still have arrived.
      finish(action.group, e.status === 0 ? '连接中断，命令可能未送达' : '失败：' + e.message, 'error');
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('login-form').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    for (const id of Object.keys(actions)) $(id).addEventListener('click', () => runAction(id));
    $('log').addEventListener('scroll', onLogScroll, { passive: true });
    $('log-newest').addEventListener('click', () => {
      const box = $('log');
      box.scrollTop = box.scrollHeight;
      $('log-newest').hidden = true;
    });
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && state.resumeWhenShown) { state.resumeWhenShown = false; plan(0); }
    });
    loadSession();
  });
})();
