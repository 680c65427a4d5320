// What the browser test's parts share: waiting for a text, logging in, and watching a page for
// what must never happen on it.

export const STEP_TIMEOUT = 30000;

export async function expectText(locator, text, what) {
  try {
    await locator.filter({ hasText: text }).first().waitFor({ timeout: STEP_TIMEOUT });
  } catch (e) {
    const shown = await locator.first().textContent().catch(() => '(nothing)');
    throw new Error(`${what}: expected "${text}", the page shows "${shown}"`, { cause: e });
  }
}

// Watches a page for what must never happen: CSP violations (reported by the page itself),
// script errors, console errors other than failed loads (a refused password and a killed
// program make those on purpose), requests of the page's script without X-Requested-With, and
// refreshes that overlap.
export async function watch(context, page) {
  const problems = [];
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`);
    });
  });
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console error: ${message.text()}`);
    }
  });
  // The page's refreshes (GET status, log and history) must never overlap.
  const polling = new Set();
  const isPoll = (request) => request.method() === 'GET' && /\/api\/(status|log|history)\b/.test(request.url());
  page.on('request', (request) => {
    if (request.resourceType() === 'fetch' && request.headers()['x-requested-with'] !== 'XMLHttpRequest') {
      problems.push(`request without X-Requested-With: ${request.method()} ${request.url()}`);
    }
    if (isPoll(request)) {
      if (polling.size > 0) problems.push(`overlapping refreshes: ${request.url()} while ${[...polling][0].url()}`);
      polling.add(request);
    }
  });
  page.on('requestfinished', (request) => polling.delete(request));
  page.on('requestfailed', (request) => polling.delete(request));
  return async () => {
    const csp = await page.evaluate(() => window.__cspViolations).catch(() => []);
    return [...problems, ...csp.map((v) => `CSP violation: ${v}`)];
  };
}

export async function logIn(page, password) {
  await page.locator('#login-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
  await page.fill('#password', password);
  await page.click('#login-button');
  await page.locator('#control-view').waitFor({ state: 'visible', timeout: STEP_TIMEOUT });
}
