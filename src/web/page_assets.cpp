#include "web/page_assets.h"

namespace vq::web {

const char* const PAGE_HTML = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<meta name="theme-color" content="#2563eb">
<title>Velquarry 服务器管理 · Web 控制端</title>
<link rel="icon" href="/favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/app.css">
<script src="/chart.js" defer></script>
<script src="/app.js" defer></script>
</head>
<body>
<header class="bar">
  <h1>Velquarry 服务器管理</h1>
  <span id="server-badge" class="badge" data-state="unknown">--</span>
  <button id="logout" class="outline" type="button" hidden>退出登录</button>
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
    <p id="stale-note" class="stale-note" role="status" hidden></p>
    <div class="grid live">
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
          <button id="act-start" class="success" type="button" disabled>启动</button>
          <button id="act-stop" class="danger" type="button" disabled>停止</button>
          <button id="act-restart" class="warning" type="button" disabled>重启</button>
          <button id="act-backup" class="primary" type="button" disabled>立即备份</button>
        </div>
        <p id="action-result" class="note" role="status" aria-live="polite"></p>
      </div>
      <div class="card live">
        <h2>在线玩家</h2>
        <ol id="players" class="players"></ol>
        <p id="players-empty" class="note">暂无数据</p>
      </div>
    </div>
    <div class="card live">
      <h2>运行趋势（24 小时）</h2>
      <div id="chart-wrap" class="chart-wrap">
        <svg id="history-chart" class="chart" role="img" aria-label="24 小时运行趋势"></svg>
        <div id="chart-tip" class="chart-tip" hidden></div>
      </div>
      <p class="legend"><span class="key k-cpu"></span>CPU % <span class="key k-mem"></span>内存 % <span class="key k-players"></span>在线玩家 <span class="hint">点按图表查看数值</span></p>
    </div>
    <div class="card">
      <h2>运行日志</h2>
      <div class="log-wrap">
        <div id="log" class="log" role="log" aria-live="off" tabindex="0"></div>
        <button id="log-newest" class="jump" type="button" hidden>↓ 最新日志</button>
      </div>
    </div>
  </section>
</main>
</body>
</html>
)HTML";

const char* const PAGE_CSS = R"CSS(:root {
  --bg: #f3f4f6; --card: #ffffff; --text: #111827; --muted: #6b7280; --line: #e5e7eb;
  --primary: #2563eb; --success: #059669; --warning: #d97706; --danger: #dc2626;
  --ok-text: #047857; --log-bg: #f9fafb; --stale: #9ca3af;
  color-scheme: light dark;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #111827; --card: #1f2937; --text: #f3f4f6; --muted: #9ca3af; --line: #374151; --log-bg: #0b1220;
    --ok-text: #34d399; --danger-text: #f87171; --stale: #6b7280; }
}
* { box-sizing: border-box; }
body { margin: 0; font-family: system-ui, -apple-system, "Segoe UI", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif;
  background: var(--bg); color: var(--text); -webkit-text-size-adjust: 100%; }
.bar { display: flex; align-items: center; gap: 10px; padding: 8px 16px; background: var(--card);
  border-bottom: 1px solid var(--line); position: sticky; top: 0; z-index: 2; min-height: 60px; }
.bar h1 { font-size: 18px; margin: 0; flex: 1; min-width: 0; }
.badge { padding: 4px 10px; border-radius: 999px; font-size: 14px; font-weight: 600; background: var(--line); white-space: nowrap; }
.badge[data-state="running"] { background: var(--success); color: #fff; }
.badge[data-state="stopped"] { background: var(--danger); color: #fff; }
.badge[data-state="lost"] { background: var(--stale); color: #fff; }
main { max-width: 1100px; margin: 0 auto; padding: 16px; display: block; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 12px; padding: 14px 16px; margin-bottom: 14px; }
.card h2 { font-size: 16px; margin: 0 0 10px; }
.grid { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 12px; margin-bottom: 14px; }
.grid .card { margin: 0; }
.metric h3 { font-size: 13px; color: var(--muted); margin: 0 0 6px; font-weight: 500; }
.metric p { font-size: 20px; font-weight: 700; margin: 0; overflow-wrap: anywhere; }
.row { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; }
.actions { display: flex; flex-wrap: wrap; gap: 10px; }
button { font: inherit; border: 0; border-radius: 8px; min-height: 44px; min-width: 44px; padding: 10px 18px;
  cursor: pointer; color: #fff; background: var(--primary); touch-action: manipulation; }
button:disabled { opacity: .45; cursor: default; }
button:focus-visible { outline: 3px solid var(--primary); outline-offset: 2px; }
button.success { background: var(--success); }
button.warning { background: var(--warning); }
button.danger { background: var(--danger); }
button.outline { background: transparent; color: var(--text); border: 1px solid var(--muted); padding: 8px 14px; white-space: nowrap; }
.note { color: var(--muted); margin: 10px 0 0; min-height: 1.4em; }
.note.ok { color: var(--ok-text); font-weight: 600; }
.note.error, .error { color: var(--danger-text, var(--danger)); }
.note.error { font-weight: 600; }
.players { margin: 0; padding-left: 24px; }
.players li { padding: 2px 0; }
.log-wrap { position: relative; }
.log { background: var(--log-bg); border: 1px solid var(--line); border-radius: 8px; padding: 8px 10px; margin: 0;
  height: 360px; overflow: auto; font: 12px/1.5 Consolas, "DejaVu Sans Mono", monospace; overscroll-behavior: contain;
  -webkit-user-select: text; user-select: text; -webkit-touch-callout: default; }
.log .line { white-space: pre-wrap; overflow-wrap: anywhere; padding: 1px 0; }
.log .gap { color: var(--muted); font-style: italic; }
.jump { position: absolute; right: 12px; bottom: 12px; padding: 8px 14px; border-radius: 999px; font-size: 14px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, .25); }
.chart-wrap { position: relative; }
.chart { width: 100%; height: 220px; display: block; touch-action: pan-y; cursor: crosshair;
  -webkit-user-select: none; user-select: none; }
.chart .grid { stroke: var(--line); stroke-width: 1; }
.chart .axis { fill: var(--muted); font-size: 12px; }
.chart .axis.players { fill: var(--warning); }
.chart .series { fill: none; stroke-width: 1.8; }
.chart .line-cpu { stroke: var(--primary); }
.chart .line-mem { stroke: var(--success); }
.chart .line-players { stroke: var(--warning); }
.chart .event-line { stroke: #8b5cf6; stroke-dasharray: 3 3; opacity: .6; }
.chart .event { fill: #8b5cf6; }
.chart .event-line.bad { stroke: var(--danger); }
.chart .event.bad { fill: var(--danger); }
.chart .cursor { stroke: var(--muted); stroke-dasharray: 2 2; }
.chart .dot { stroke: var(--card); stroke-width: 1.5; }
.chart .dot.cpu { fill: var(--primary); }
.chart .dot.mem { fill: var(--success); }
.chart .dot.players { fill: var(--warning); }
.chart-tip { position: absolute; top: 8px; background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 6px 8px; font-size: 13px; white-space: pre-line; pointer-events: none; max-width: 240px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, .15); }
.legend { color: var(--muted); font-size: 13px; margin: 6px 0 0; }
.legend .key { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 10px; border-radius: 2px; }
.legend .key:first-child { margin-left: 0; }
.legend .k-cpu { background: var(--primary); }
.legend .k-mem { background: var(--success); }
.legend .k-players { background: var(--warning); }
.banner { background: var(--danger); color: #fff; padding: 10px 20px; font-weight: 600; }
.stale-note { margin: 0 0 12px; padding: 10px 14px; border-radius: 8px; background: var(--line); color: var(--text); font-weight: 600; }
.stale .live { filter: grayscale(1); opacity: .5; }
.stale .metric p { color: var(--muted); }
.login { max-width: 380px; margin: 40px auto; }
.login form { display: flex; flex-direction: column; gap: 10px; }
.login input { font: inherit; min-height: 44px; padding: 10px; border-radius: 8px; border: 1px solid var(--line);
  background: var(--bg); color: var(--text); }
@media (max-width: 760px) {
  main { padding: 12px; }
  .grid { grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 10px; }
  .row { grid-template-columns: 1fr; gap: 0; }
  .bar { padding: 8px 12px; }
  .bar h1 { font-size: 16px; }
  .actions { display: grid; grid-template-columns: 1fr 1fr; }
  .actions button { min-height: 48px; }
  .log { height: 300px; font-size: 13px; }
  .chart { height: 200px; }
  .hint { display: block; margin-top: 4px; }
}
@media (min-width: 761px) { .hint { display: none; } }
)CSS";

const char* const PAGE_FAVICON_SVG = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<defs><linearGradient id="b" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#1e40af"/></linearGradient></defs>
<rect width="64" height="64" rx="14" fill="url(#b)"/>
<path d="M14 32h36l6 22H8z" fill="#e2e8f0"/>
<path d="M11 43h42l3 11H8z" fill="#94a3b8"/>
<rect x="26" y="36" width="12" height="3" rx="1.5" fill="#10b981"/>
<path d="M22 20q10-10 22-9" stroke="#fff" stroke-width="3" fill="none" stroke-linecap="round"/>
<path d="M33 14l6 12" stroke="#f59e0b" stroke-width="4" stroke-linecap="round"/>
</svg>
)SVG";

}  // namespace vq::web
