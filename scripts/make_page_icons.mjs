// Draws the web page's home-screen icons (src/web/page/icon-180.png, -192, -512) from its
// favicon.svg in headless Chromium, the browser the browser test uses. Run it again after a change
// to the icon, and commit the PNGs: the build embeds them as they are.
//
// Usage: (cd tests/web && npm ci) && node scripts/make_page_icons.mjs
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'tests', 'web', 'package.json'));
const { chromium } = require('playwright-core');
const page = path.join(root, 'src', 'web', 'page');
const svg = fs.readFileSync(path.join(page, 'favicon.svg'), 'utf8');
const executablePath = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']
  .find((candidate) => candidate && fs.existsSync(candidate));

const browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox'] });
try {
  for (const size of [180, 192, 512]) {
    const tab = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    // A home screen puts its own mask on the icon: the picture fills the square, corners and all.
    const picture = svg.replace('<rect width="64" height="64" rx="14"', '<rect width="64" height="64"');
    await tab.setContent(`<html><body style="margin:0">${picture.replace('<svg ', `<svg width="${size}" height="${size}" `)}</body></html>`);
    await tab.screenshot({ path: path.join(page, `icon-${size}.png`), omitBackground: false });
    await tab.close();
  }
} finally {
  await browser.close();
}
