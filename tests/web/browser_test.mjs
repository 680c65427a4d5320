// End-to-end test of the web control end in a real browser: the real program runs offscreen with
// the stand-in server as its game server; headless Chromium (Debian's package) logs in with a
// wrong and then the right password, sees the server running with its player and the log, stops
// the server, and logs out. It saves screenshots of the page at desktop and phone width.
//
// Usage: node browser_test.mjs <build dir> [<screenshot dir>]

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const buildDir = path.resolve(process.argv[2] || 'build');
const screenshotDir = process.argv[3] ? path.resolve(process.argv[3]) : null;
const PASSWORD = 'browser-test 密码';
const STEP_TIMEOUT = 30000;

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
      const response = await fetch(url);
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
// configuration whose install root holds the stand-in server. The password is written in the
// clear, as an older version kept it; the program turns it into a hash when it starts.
async function setUpProgram() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vq-browser-'));
  const programDir = path.join(root, 'program');
  const serverDir = path.join(root, 'install', 'server');
  fs.mkdirSync(serverDir, { recursive: true });
  fs.mkdirSync(path.join(root, 'home'));
  fs.cpSync(path.join(buildDir, 'bin', 'resources'), path.join(programDir, 'resources'), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'bin', 'VelquarryServerManager'), path.join(programDir, 'VelquarryServerManager'));
  fs.chmodSync(path.join(programDir, 'VelquarryServerManager'), 0o755);
  const standIn = path.join(serverDir, 'FactoryServer.sh');
  fs.copyFileSync(path.join(buildDir, 'bin', 'vq_stand_in_server'), standIn);
  fs.chmodSync(standIn, 0o755);
  // The stand-in ends by itself after two minutes, should the test fail before stopping it.
  fs.writeFileSync(path.join(serverDir, 'stand_in_script.txt'),
    'print LogInit: Velquarry stand-in dedicated server starting\njoin Pioneer\nwait 120000\n');
  const webPort = await freePort();
  const gamePort = await freePort();
  const config = {
    install_path: path.join(root, 'install'),
    game_port: gamePort,
    monitor_host: '127.0.0.1',
    web_enabled: true,
    web_port: webPort,
    web_password: PASSWORD,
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

async function expectText(locator, text, what) {
  try {
    await locator.filter({ hasText: text }).first().waitFor({ timeout: STEP_TIMEOUT });
  } catch (e) {
    const shown = await locator.first().textContent().catch(() => '(nothing)');
    throw new Error(`${what}: expected "${text}", the page shows "${shown}"`);
  }
}

async function main() {
  const setup = await setUpProgram();
  const url = `http://localhost:${setup.webPort}/`;
  const program = startProgram(setup);
  let browser;
  try {
    await waitForHttp(`${url}api/session`, 30000);
    const stored = JSON.parse(fs.readFileSync(path.join(setup.programDir, 'server_config.json'), 'utf8'));
    if (!stored.web_password.startsWith('$argon2id$')) throw new Error('the password was not stored as a hash');

    browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: ['--no-sandbox'] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'zh-CN' });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(url);

    // Wrong password, then the right one.
    await page.locator('#login-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
    await page.fill('#password', 'not the password');
    await page.click('#login-button');
    await expectText(page.locator('#login-error'), '密码错误', 'wrong password');
    await page.fill('#password', PASSWORD);
    await page.click('#login-button');
    await page.locator('#control-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });

    // Start the stand-in server from the page; it runs, its player shows, its lines reach the log.
    await page.click('#act-start');
    await expectText(page.locator('#server-badge'), '运行中', 'server state after 启动');
    await expectText(page.locator('#players li'), 'Pioneer', 'player list');
    await expectText(page.locator('#log'), 'LogInit: Velquarry stand-in dedicated server starting', 'activity log');
    await expectText(page.locator('#m-phase'), 'Phase 1', 'game phase');
    // The page draws the 24-hour chart itself from /api/history: its scale is there.
    await expectText(page.locator('#history-chart text'), '100%', 'history chart');
    const history = await page.request.get(`${url}api/history?range=24h`);
    if (!history.ok() || (await history.json()).range !== '24h') throw new Error('GET /api/history failed');

    if (screenshotDir) {
      // One more refresh or two, so the machine's load figures are filled in.
      await page.waitForTimeout(4500);
      fs.mkdirSync(screenshotDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotDir, 'web_control_desktop.png'), fullPage: true });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone.png'), fullPage: false });
      await page.setViewportSize({ width: 1280, height: 900 });
    }

    // 停止 asks first; accepted, the server stops.
    let asked = '';
    page.once('dialog', (dialog) => { asked = dialog.message(); dialog.accept(); });
    await page.click('#act-stop');
    await expectText(page.locator('#server-badge'), '已停止', 'server state after 停止');
    if (!asked.includes('停止')) throw new Error(`停止 did not ask to confirm (asked "${asked}")`);

    // 退出登录 ends the session: the login form returns and the API refuses the old cookie.
    await page.click('#logout');
    await page.locator('#login-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
    const after = await page.request.get(`${url}api/status`);
    if (after.status() !== 401) throw new Error(`after 退出登录 /api/status answered ${after.status()}`);

    if (pageErrors.length > 0) throw new Error(`script errors on the page: ${pageErrors.join('; ')}`);
    console.log('browser test passed');
  } finally {
    if (browser) await browser.close();
    program.kill('SIGKILL');
    fs.rmSync(setup.root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`browser test FAILED: ${error.message}`);
  process.exit(1);
});
