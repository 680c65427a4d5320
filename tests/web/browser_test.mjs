// End-to-end test of the web control end in a real browser: the real program runs offscreen with
// the stand-in server as its game server; headless Chromium (Debian's package) drives the page.
// - At desktop width: a wrong and then the right password, the server started from the page, its
//   player, log and chart, a stop that asks first, and 退出登录. Then a script with the API key.
// - On a phone (390×844, touch): touch targets and chart text large enough, a favicon, the
//   manifest and icons for the home screen, the control buttons before the cards, chart
//   values on tap, 立即备份 pressed twice quickly (sent once, its outcome shown and cleared), a
//   log line selected and copied while new lines arrive (it stays selected, the reader's place
//   is kept), and, after the program is killed, the figures marked stale; started again without a
//   password, the page recovers and takes a new CSRF token by itself, and the new program has taken
//   over the server the killed one left running (停止 ends it).
// Any Content-Security-Policy violation, script error or request without X-Requested-With fails
// the test. Screenshots of the page go to the screenshot folder when one is given.
//
// Usage: node browser_test.mjs <build dir> [<screenshot dir>]

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { expectText, logIn, STEP_TIMEOUT, watch } from './page_support.mjs';
import { phoneChecks } from './phone_checks.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const screenshotDir = process.argv[3] ? path.resolve(process.argv[3]) : null;
const PASSWORD = 'browser-test 密码';
// The API key a script uses; the configuration keeps its SHA-256 hash, as the program's card does.
const API_KEY = `vqk_${crypto.randomBytes(32).toString('base64url')}`;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForHttp(url, limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      const response = await fetch(url, { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
      if (response.ok) return;
    } catch (e) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${url} did not answer within ${limitMs} ms`);
}

function findChromium() {
  for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('Chromium not found (Debian package "chromium"; or set CHROMIUM)');
}

// A program folder of its own: the built program, its resources (with the web module) and a
// configuration whose install root holds the stand-in server, with a save folder and a backup
// location. The password is written in the clear, as an older version kept it; the program turns
// it into a hash when it starts. The stand-in prints a line every 250 ms, so the log keeps
// growing while the page is read.
async function setUpProgram() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vq-browser-'));
  const programDir = path.join(root, 'program');
  const serverDir = path.join(root, 'install', 'server');
  const saves = path.join(root, 'saves');
  fs.mkdirSync(serverDir, { recursive: true });
  fs.mkdirSync(saves);
  fs.writeFileSync(path.join(saves, 'world.sav'), 'save');
  fs.mkdirSync(path.join(root, 'home'));
  fs.cpSync(path.join(buildDir, 'bin', 'resources'), path.join(programDir, 'resources'), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'bin', 'VelquarryServerManager'), path.join(programDir, 'VelquarryServerManager'));
  fs.chmodSync(path.join(programDir, 'VelquarryServerManager'), 0o755);
  const standIn = path.join(serverDir, 'FactoryServer.sh');
  fs.copyFileSync(path.join(buildDir, 'bin', 'vq_stand_in_server'), standIn);
  fs.chmodSync(standIn, 0o755);
  // The stand-in ends by itself after two minutes, should the test fail before stopping it.
  let script = 'print LogInit: Velquarry stand-in dedicated server starting\njoin Pioneer\n';
  for (let i = 1; i <= 480; i++) script += `print LogWorld: tick ${i}\nsleep 250\n`;
  fs.writeFileSync(path.join(serverDir, 'stand_in_script.txt'), script);
  const webPort = await freePort();
  const gamePort = await freePort();
  const config = {
    install_path: path.join(root, 'install'),
    save_game_path: saves,
    backup_locations: [{ type: 'local', path: path.join(root, 'backups'), enabled: true }],
    game_port: gamePort,
    monitor_host: '127.0.0.1',
    web_enabled: true,
    web_port: webPort,
    web_password: PASSWORD,
    web_api_key: `sha256$${crypto.createHash('sha256').update(API_KEY).digest('hex')}`,
    web_api_key_access: 'control',
  };
  fs.writeFileSync(path.join(programDir, 'server_config.json'), JSON.stringify(config, null, 4));
  return { root, programDir, webPort };
}

function startProgram({ root, programDir }) {
  const home = path.join(root, 'home');
  const child = spawn(path.join(programDir, 'VelquarryServerManager'), [], {
    cwd: programDir,
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  child.errorText = () => errors;
  return child;
}

function killProgram(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) { resolve(); return; }
    child.once('exit', () => resolve());
    child.kill('SIGKILL');
  });
}

async function desktop(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = await watch(context, page);
  await page.goto(url);

  // Wrong password, then the right one.
  await page.locator('#login-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
  await page.fill('#password', 'not the password');
  await page.click('#login-button');
  await expectText(page.locator('#login-error'), '密码错误', 'wrong password');
  await logIn(page, PASSWORD);

  // Start the stand-in server from the page; it runs, its player shows, its lines reach the log.
  await expectText(page.locator('#server-badge'), '已停止', 'server state before 启动');
  await page.click('#act-start');
  await expectText(page.locator('#action-result'), '已启动', 'outcome of 启动');
  await expectText(page.locator('#server-badge'), '运行中', 'server state after 启动');
  if (!(await page.locator('#act-start').isDisabled())) throw new Error('启动 is still enabled while the server runs');
  await expectText(page.locator('#players li'), 'Pioneer', 'player list');
  await expectText(page.locator('#log .line'), 'LogInit: Velquarry stand-in dedicated server starting', 'activity log');
  await expectText(page.locator('#m-phase'), 'Phase 1', 'game phase');
  // The page draws the 24-hour chart itself from /api/history: its scale is there.
  await expectText(page.locator('#history-chart text'), '100%', 'history chart');
  const history = await page.request.get(`${url}api/history?range=24h`);
  if (!history.ok() || (await history.json()).range !== '24h') throw new Error('GET /api/history failed');
  // Lines are only appended: each id once, in order.
  const ids = await page.locator('#log .line[data-id]').evaluateAll((lines) => lines.map((l) => Number(l.dataset.id)));
  if (ids.some((id, i) => i > 0 && id !== ids[i - 1] + 1)) throw new Error(`log ids not consecutive: ${ids.join(',')}`);

  if (screenshotDir) {
    // One more refresh or two, so the machine's load figures are filled in.
    await page.waitForTimeout(4500);
    await page.screenshot({ path: path.join(screenshotDir, 'web_control_desktop.png'), fullPage: true });
  }

  // Long work under way shows as a bar under the figures, with the values the status gives; a
  // total not known yet is a bar without a value; the bar goes when the work ends.
  const withProgress = (progress) => async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, json: { ...(await response.json()), progress } });
  };
  const bar = page.locator('#task-bar');
  await page.route('**/api/status', withProgress({
    running: true, kind: 'install', title: '安装服务器', stage: '下载', unit: 'bytes',
    done: 512, total: 2048, percent: 25, amount: '512 B / 2.0 KB',
  }));
  await expectText(page.locator('#task-title'), '安装服务器 · 下载', 'the progress bar while installing');
  await expectText(page.locator('#task-amount'), '512 B / 2.0 KB', 'the amount under the progress bar');
  if ((await bar.evaluate((b) => b.value)) !== 25) throw new Error('the progress bar does not show 25%');
  await page.unroute('**/api/status');
  await page.route('**/api/status', withProgress({
    running: true, kind: 'backup', title: '备份存档', stage: '', unit: 'files',
    done: 3, total: 0, percent: 0, amount: '3 个文件',
  }));
  await expectText(page.locator('#task-title'), '备份存档', 'the progress bar of a backup');
  await page.waitForFunction(() => !document.getElementById('task-bar').hasAttribute('value'), null, { timeout: STEP_TIMEOUT });
  await page.unroute('**/api/status');
  await page.locator('#task-progress').waitFor({ state: 'hidden', timeout: STEP_TIMEOUT });

  // A command whose request gets no answer may still have arrived: the page says so.
  await page.route('**/api/backup', (route) => route.abort('timedout'));
  await page.click('#act-backup');
  await expectText(page.locator('#action-result'), '连接中断，命令可能未送达', 'a command without an answer');
  await page.unroute('**/api/backup');

  // 退出登录 ends the session: the login form returns and the API refuses the old cookie.
  await page.click('#logout');
  await page.locator('#login-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
  const after = await page.request.get(`${url}api/status`);
  if (after.status() !== 401) throw new Error(`after 退出登录 /api/status answered ${after.status()}`);
  return { context, page, problems };
}

// A script with the API key, as docs/web-api.md shows it: no login, session or CSRF token; it
// reads the state and the log and sends a command; a wrong key is refused.
async function scriptWithKey(url) {
  const withKey = (key) => ({ Authorization: `Bearer ${key}` });
  const status = await fetch(`${url}api/status`, { headers: withKey(API_KEY) });
  if (status.status !== 200 || (await status.json()).server_running !== true) {
    throw new Error(`script: GET /api/status with the key answered ${status.status}`);
  }
  const before = await (await fetch(`${url}api/log?after=0`, { headers: withKey(API_KEY) })).json();
  const backup = await fetch(`${url}api/backup`, { method: 'POST', headers: withKey(API_KEY) });
  if (backup.status !== 202) throw new Error(`script: POST /api/backup with the key answered ${backup.status}`);
  const end = Date.now() + STEP_TIMEOUT;
  for (;;) {
    const log = await (await fetch(`${url}api/log?after=${before.last_id}`, { headers: withKey(API_KEY) })).json();
    if (log.lines.some((line) => line.text.includes('备份完成'))) break;
    if (Date.now() > end) throw new Error('script: the backup the key asked for did not finish');
    await new Promise((resolve) => { setTimeout(resolve, 250); });
  }
  const wrong = await fetch(`${url}api/status`, { headers: withKey(`${API_KEY.slice(0, -1)}x`) });
  if (wrong.status !== 401) throw new Error(`script: a wrong key answered ${wrong.status}`);
  if (setCookie(wrong) || setCookie(status)) throw new Error('script: a key request was handed a session');
}

function setCookie(response) {
  return response.headers.get('set-cookie');
}

// The page is put away (hidden) while the program starts again and its new run logs more lines
// than the page had shown; shown again, the page must begin its log anew with the new run's
// lines, not go on after the old run's last id (which would skip the new run's first lines).
async function logAfterRestart(page, url, restart) {
  const lastShown = async () => page.evaluate(() => Number(document.getElementById('log').lastElementChild?.dataset.id || 0));
  await page.waitForFunction(() => document.querySelectorAll('#log .line[data-id]').length > 0, null, { timeout: STEP_TIMEOUT });
  const shown = await lastShown();
  const setHidden = (hidden) => page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await restart({});
  // The new run, without a password: a session of its own, and backups until it has logged more.
  const session = await fetch(`${url}api/session`, { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
  const cookie = session.headers.get('set-cookie').split(';')[0];
  const { csrf_token: token } = await session.json();
  const headers = { 'X-Requested-With': 'XMLHttpRequest', Cookie: cookie };
  const newLog = async () => (await fetch(`${url}api/log?after=0&lines=500`, { headers })).json();
  let log = await newLog();
  for (let round = 0; round < 40 && log.last_id <= shown; round++) {
    await fetch(`${url}api/backup`, { method: 'POST', headers: { ...headers, 'X-CSRF-Token': token } });
    await new Promise((r) => setTimeout(r, 500));
    log = await newLog();
  }
  if (log.last_id <= shown) throw new Error(`the new run logged only ${log.last_id} lines (the page showed ${shown})`);
  await setHidden(false);
  const texts = log.lines.map((line) => line.text);
  await page.waitForFunction((first) => document.querySelector('#log .line[data-id]')?.textContent === first,
                             texts[0], { timeout: STEP_TIMEOUT })
    .catch(async () => {
      const pane = await page.evaluate(() => document.querySelector('#log .line[data-id]')?.textContent);
      throw new Error(`after a restart the log pane begins with "${pane}", not the new run's "${texts[0]}"`);
    });
  // The first line is the new run's first, by text (its time differs from the old run's) and by id.
  const firstId = await page.evaluate(() => Number(document.querySelector('#log .line[data-id]').dataset.id));
  if (firstId !== log.lines[0].id) throw new Error(`the pane's first line has id ${firstId}`);
}

async function main() {
  const setup = await setUpProgram();
  const url = `http://localhost:${setup.webPort}/`;
  let program = startProgram(setup);
  let browser;
  try {
    await waitForHttp(`${url}api/session`, 30000);
    const stored = JSON.parse(fs.readFileSync(path.join(setup.programDir, 'server_config.json'), 'utf8'));
    if (!stored.web_password.startsWith('$argon2id$')) throw new Error('the password was not stored as a hash');
    if (screenshotDir) fs.mkdirSync(screenshotDir, { recursive: true });

    browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: ['--no-sandbox'] });
    const wide = await desktop(browser, url);
    await scriptWithKey(url);

    const restart = async (config) => {
      await killProgram(program);
      if (config) {
        const file = path.join(setup.programDir, 'server_config.json');
        fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, 'utf8')), ...config }, null, 4));
        program = startProgram(setup);
        await waitForHttp(`${url}api/session`, 30000);
      }
    };
    const phone = await phoneChecks({ browser, url, password: PASSWORD, screenshotDir, restart });

    // The program now runs without a password, and has taken over the server the killed one left
    // running: 启动 is off, 停止 asks first; accepted, the server stops.
    const page = wide.page;
    await page.reload();
    await page.locator('#control-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
    await expectText(page.locator('#server-badge'), '运行中', 'the server taken over by the new program');
    await logAfterRestart(page, url, restart);
    await expectText(page.locator('#server-badge'), '运行中', 'the server taken over once more');
    if (!(await page.locator('#act-start').isDisabled())) throw new Error('启动 is enabled while the server runs');
    let asked = '';
    page.once('dialog', (dialog) => { asked = dialog.message(); dialog.accept(); });
    await page.click('#act-stop');
    await expectText(page.locator('#action-result'), '已停止', 'outcome of 停止');
    await expectText(page.locator('#server-badge'), '已停止', 'server state after 停止');
    if (!asked.includes('停止')) throw new Error(`停止 did not ask to confirm (asked "${asked}")`);

    const problems = [...(await wide.problems()), ...(await phone.problems())];
    if (problems.length > 0) throw new Error(`problems on the page:\n  ${problems.join('\n  ')}`);
    console.log('browser test passed');
  } finally {
    if (browser) await browser.close();
    await killProgram(program);
    fs.rmSync(setup.root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`browser test FAILED: ${error.message}`);
  process.exit(1);
});
