// The browser test's phone part: the page on a 390×844 touch screen, logged in while the stand-in
// server runs and prints a line every 250 ms. `restart(config)` kills the program and, given a
// configuration change, starts it again with it.

import path from 'node:path';
import { expectText, logIn, STEP_TIMEOUT, watch } from './page_support.mjs';

// The program keeps one sample a minute, so a fresh run has no points to tap yet: the phone's
// page gets a day of history made up here instead (the desktop part reads the real one).
function dayOfHistory() {
  const bucket = 300;
  const to = Math.floor(Date.now() / 1000 / bucket) * bucket;
  const from = to - 24 * 3600;
  const points = [];
  for (let t = from; t < to; t += bucket) {
    const hour = (t - from) / 3600;
    const players = hour > 6 && hour < 20 ? Math.round(2 + 2 * Math.sin(hour / 3)) : 0;
    points.push({ t, cpu: 20 + 15 * Math.sin(hour / 2) + 5 * players, mem: 45 + 3 * Math.sin(hour / 5), players,
                  names: ['Pioneer', 'Ada', 'Lin', 'Mo'].slice(0, players), running: true });
  }
  const events = [{ t: from + 6 * 3600, kind: 'server_started', text: '服务器已启动' },
                  { t: from + 15 * 3600, kind: 'backup_made', text: '备份完成' }];
  return { range: '24h', from, to, bucket, points, events };
}

async function check(condition, message) {
  if (!(await condition)) throw new Error(message);
}

// Every visible control can be hit with a finger: 44 × 44 CSS pixels at least.
async function touchTargets(page) {
  const small = await page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll('button, input, a, select')) {
      const box = element.getBoundingClientRect();
      if (element.offsetParent === null || box.width === 0) continue;
      if (box.width < 44 || box.height < 44) {
        found.push(`${element.id || element.textContent.trim()} ${Math.round(box.width)}×${Math.round(box.height)}`);
      }
    }
    return found;
  });
  if (small.length > 0) throw new Error(`touch targets under 44 px: ${small.join(', ')}`);
}

// The chart's text as it ends up on the screen: its font size times the drawing's scale.
async function smallestChartText(page) {
  return page.evaluate(() => {
    const svg = document.getElementById('history-chart');
    const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
    const sizes = [...svg.querySelectorAll('text')].map((t) => parseFloat(getComputedStyle(t).fontSize) * scale);
    return sizes.length ? Math.min(...sizes) : 0;
  });
}

// A tap where the element is on the screen now (the sticky top bar may hide part of the page).
async function tapCentre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

// What a phone needs to put the page on its home screen: the manifest the page names (it parses,
// opens the page itself without the browser's bars), every icon in it and the touch icon served as
// PNGs; and on the narrow screen the control buttons come before the figures and the cards.
async function homeScreen(page, url) {
  const href = await page.locator('link[rel="manifest"]').getAttribute('href');
  const answer = await page.request.get(new URL(href, url).href);
  await check(answer.ok(), `phone: manifest ${href} answered ${answer.status()}`);
  const manifest = JSON.parse(await answer.text());
  if (manifest.start_url !== '/' || manifest.display !== 'standalone' || !manifest.name) {
    throw new Error(`phone: manifest ${JSON.stringify(manifest)}`);
  }
  const touchIcon = await page.locator('link[rel="apple-touch-icon"]').getAttribute('href');
  const icons = [...manifest.icons.map((icon) => icon.src), touchIcon];
  for (const src of icons) {
    const icon = await page.request.get(new URL(src, url).href);
    await check(icon.ok() && icon.headers()['content-type'] === 'image/png', `phone: icon ${src} answered ${icon.status()}`);
  }
  const sizes = manifest.icons.map((icon) => icon.sizes).sort().join(' ');
  if (sizes !== '180x180 192x192 512x512') throw new Error(`phone: manifest icons ${sizes}`);
  const order = await page.evaluate(() => ({
    buttons: document.getElementById('act-start').getBoundingClientRect().top,
    figures: document.getElementById('m-players').getBoundingClientRect().top,
    log: document.getElementById('log').getBoundingClientRect().top,
  }));
  if (!(order.buttons < order.figures && order.figures < order.log)) {
    throw new Error(`phone: the control buttons do not come first (${JSON.stringify(order)})`);
  }
}

export async function phoneChecks({ browser, url, password, screenshotDir, restart }) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
    locale: 'zh-CN', colorScheme: 'light',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const page = await context.newPage();
  const problems = await watch(context, page);
  await page.route('**/api/history?*', (route) => route.fulfill({ json: dayOfHistory() }));
  await page.goto(url);
  await logIn(page, password);
  await expectText(page.locator('#server-badge'), '运行中', 'phone: server state');
  await page.locator('#history-chart path.series').first().waitFor({ timeout: STEP_TIMEOUT });
  await check(page.locator('#act-start').isDisabled(), 'phone: 启动 enabled while the server runs');
  await check(page.locator('#act-stop').isEnabled(), 'phone: 停止 disabled while the server runs');

  await touchTargets(page);
  const icon = await page.locator('link[rel="icon"]').getAttribute('href');
  const iconAnswer = await page.request.get(new URL(icon, url).href);
  await check(iconAnswer.ok() && iconAnswer.headers()['content-type'].startsWith('image/svg+xml'),
              `phone: favicon ${icon} answered ${iconAnswer.status()}`);
  await homeScreen(page, url);
  const textSize = await smallestChartText(page);
  if (textSize < 11) throw new Error(`phone: chart text is ${textSize.toFixed(1)} px on the screen`);

  if (screenshotDir) {
    await page.waitForTimeout(2500);  // the load figures of a refresh or two
    await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone_dark.png') });
    await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone_full_dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
  }

  // A tap on the chart shows the values there; a tap elsewhere puts them away.
  const chart = await page.locator('#history-chart').boundingBox();
  await page.locator('#history-chart').tap({ position: { x: chart.width * 0.55, y: chart.height / 2 } });
  await expectText(page.locator('#chart-tip'), 'CPU', 'phone: values on tap');
  await check(page.locator('#chart-tip').isVisible(), 'phone: the tapped values are hidden');
  if (screenshotDir) await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone_chart_tap.png') });
  await page.locator('.legend').tap();
  await page.locator('#chart-tip').waitFor({ state: 'hidden', timeout: STEP_TIMEOUT });

  // 立即备份 tapped twice in quick succession: one request, the button off meanwhile, the
  // outcome shown and then cleared.
  let backups = 0;
  page.on('request', (request) => { if (request.method() === 'POST' && request.url().endsWith('/api/backup')) backups++; });
  await page.locator('#act-backup').tap();
  await tapCentre(page, '#act-backup');
  await check(page.locator('#act-backup').isDisabled(), 'phone: 立即备份 stays enabled while it is on its way');
  await expectText(page.locator('#action-result'), '备份完成', 'phone: outcome of 立即备份');
  if (backups !== 1) throw new Error(`phone: a double tap on 立即备份 sent ${backups} requests`);
  await page.waitForFunction(() => document.getElementById('action-result').textContent === '', null,
                             { timeout: STEP_TIMEOUT });
  await check(page.locator('#act-backup').isEnabled(), 'phone: 立即备份 stays disabled after its outcome');

  // The reader scrolls up and selects a line (as a long press does) and copies it; new lines keep
  // arriving below. The selection, the copied text and the reader's place all stay.
  await page.locator('#log').scrollIntoViewIfNeeded();
  const chosen = await page.evaluate(() => {
    const box = document.getElementById('log');
    box.scrollTop = 0;
    const line = box.querySelector('.line[data-id]');
    const range = document.createRange();
    range.selectNodeContents(line);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const last = box.lastElementChild.dataset.id;
    return { id: line.dataset.id, text: line.textContent, last: Number(last) };
  });
  await page.keyboard.press('Control+C');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (copied !== chosen.text) throw new Error(`phone: copied "${copied}" instead of "${chosen.text}"`);
  await page.waitForFunction((last) => Number(document.getElementById('log').lastElementChild.dataset.id) >= last + 4,
                             chosen.last, { timeout: STEP_TIMEOUT });
  const after = await page.evaluate(() => {
    const selection = window.getSelection();
    const node = selection.anchorNode;
    const line = node && (node.nodeType === 1 ? node : node.parentElement).closest('.line');
    return { text: selection.toString(), id: line && line.isConnected ? line.dataset.id : null,
             scrollTop: document.getElementById('log').scrollTop };
  });
  if (after.text !== chosen.text || after.id !== chosen.id) {
    throw new Error(`phone: the selection did not survive new lines (now "${after.text}" in line ${after.id})`);
  }
  if (after.scrollTop > 2) throw new Error(`phone: the log moved the reader to ${after.scrollTop} px`);
  await check(page.locator('#log-newest').isVisible(), 'phone: no sign of newer lines below');
  await page.locator('#log-newest').tap();
  await page.waitForFunction(() => {
    const box = document.getElementById('log');
    return box.scrollHeight - box.scrollTop - box.clientHeight < 24;
  }, null, { timeout: STEP_TIMEOUT });

  // The program goes away: the figures are marked stale, not shown as live, and nothing can be sent.
  await restart(null);
  await expectText(page.locator('#server-badge'), '连接中断', 'phone: badge after the web end stopped');
  await expectText(page.locator('#stale-note'), '连接中断', 'phone: stale note');
  await check(page.locator('#control-view.stale').isVisible(), 'phone: the figures are not greyed');
  for (const id of ['#act-start', '#act-stop', '#act-restart', '#act-backup']) {
    await check(page.locator(id).isDisabled(), `phone: ${id} enabled without a connection`);
  }
  if (screenshotDir) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(screenshotDir, 'web_control_phone_stale.png') });
  }

  // Back without a password: the page finds the new web end, takes its new CSRF token by itself,
  // starts its log anew from the new run, and a command works at once.
  await restart({ web_password: '' });
  await page.locator('#control-view:not(.stale)').waitFor({ timeout: STEP_TIMEOUT });
  // The server the killed program left running is taken over by the new one: still running.
  await expectText(page.locator('#server-badge'), '运行中', 'phone: badge after the web end came back');
  await page.waitForFunction(() => {
    const lines = [...document.querySelectorAll('#log .line')].map((line) => line.textContent);
    return lines.some((l) => l.includes('Web 控制端已启动')) && !lines.some((l) => l.includes('LogWorld: tick'));
  }, null, { timeout: STEP_TIMEOUT }).catch(() => { throw new Error('phone: the log was not begun anew for the new run'); });
  await page.locator('#act-backup').tap();
  await expectText(page.locator('#action-result'), '备份完成', 'phone: 立即备份 after the web end came back');
  await check(page.locator('#logout').isHidden(), 'phone: 退出登录 shown without a password');

  const found = await problems();
  await context.close().catch(() => {});
  return { problems: async () => found };
}
