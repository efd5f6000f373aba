// SPDX-License-Identifier: MIT
// Debian's chromium and firefox-esr behind one small page interface, so that every browser test
// runs unchanged in both. chromium is driven by playwright-core (CDP), firefox-esr by
// puppeteer-core over WebDriver BiDi: playwright drives only its own patched Firefox builds.
//
//   browserTest('title', async (t, browser) => { const page = await browser.newPage(); ... })
//
// registers one node:test per browser, named 'title (chromium)' and 'title (firefox)'.
// KYLOCALSERVE_BROWSERS=chromium (or firefox) narrows the list; KYLOCALSERVE_SKIP_BROWSER=1
// skips them all.
import test from 'node:test';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';

export const ALL_BROWSERS = ['chromium', 'firefox'];
const SKIP = process.env.KYLOCALSERVE_SKIP_BROWSER === '1';

export function chosenBrowsers() {
  const asked = (process.env.KYLOCALSERVE_BROWSERS || ALL_BROWSERS.join(',')).split(',').map((s) => s.trim()).filter(Boolean);
  for (const b of asked) {
    if (!ALL_BROWSERS.includes(b)) throw new Error(`KYLOCALSERVE_BROWSERS names "${b}"; known: ${ALL_BROWSERS.join(', ')}`);
  }
  return asked;
}

function onPath(exe, pkg) {
  try {
    return execFileSync('sh', ['-c', `command -v ${exe}`], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error(`${exe} is not on PATH: bash web/run-tests.sh setup installs ${pkg}`);
  }
}

const VIEWPORT = { width: 1200, height: 900 };
const asRoot = process.getuid?.() === 0;

// `publicSite` makes pages of other sites, all on one loopback port, count as public web sites:
// {port, names: [every site's host name], secure: [the names whose pages count as https]}. The
// names resolve to 127.0.0.1; the host stays on loopback.
function chromiumSiteArgs(site) {
  if (!site) return [];
  const args = [`--host-resolver-rules=${site.names.map((n) => `MAP ${n} 127.0.0.1`).join(',')}`,
    `--ip-address-space-overrides=127.0.0.1:${site.port}=public`];
  if (site.secure.length) {
    args.push(`--unsafely-treat-insecure-origin-as-secure=${site.secure.map((n) => `http://${n}:${site.port}`).join(',')}`);
  }
  return args;
}

function firefoxSitePrefs(site) {
  if (!site) return {};
  return {
    'network.dns.forceResolve': '127.0.0.1',
    'network.lna.address_space.public.override': `127.0.0.1:${site.port}`,
    'dom.securecontext.allowlist': site.secure.join(','),
  };
}

const PERMISSION = 'loopback-network';

async function launchChromium({ publicSite } = {}) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: onPath('chromium', 'chromium'),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : []),
      ...chromiumSiteArgs(publicSite)],
  });
  const context = await browser.newContext({ viewport: VIEWPORT });
  let cdp = null;
  let contextId = null;
  return {
    version: browser.version(),
    newPage: () => context.newPage(),
    // The local-network permission of `origin`, as the user's answer would set it (CDP).
    async setLocalNetwork(raw, origin, setting) {
      if (!cdp) {
        const session = await context.newCDPSession(raw);
        contextId = (await session.send('Target.getTargetInfo')).targetInfo.browserContextId;
        await session.detach();
        cdp = await browser.newBrowserCDPSession();
      }
      await cdp.send('Browser.setPermission', { permission: { name: PERMISSION }, setting, origin, browserContextId: contextId });
    },
    close: () => browser.close(),
  };
}

async function launchFirefox({ publicSite } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  // A profile of our own in TMPDIR, removed on close; run-tests.sh removes its TMPDIR however the test ends.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-firefox-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      protocol: 'webDriverBiDi',
      executablePath: onPath('firefox-esr', 'firefox-esr'),
      headless: true,
      userDataDir: profile,
      defaultViewport: VIEWPORT,
      extraPrefsFirefox: {
        // No update checks, telemetry or captive-portal probes: the namespace has no network.
        'app.update.enabled': false,
        'network.captive-portal-service.enabled': false,
        'network.connectivity-service.enabled': false,
        'browser.safebrowsing.malware.enabled': false,
        'browser.safebrowsing.phishing.enabled': false,
        ...firefoxSitePrefs(publicSite),
      },
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    version: await browser.version(),
    newPage: () => browser.newPage(),
    // The local-network permission of `origin`, as the user's answer would set it (WebDriver BiDi).
    setLocalNetwork: (raw, origin, state) => browser.connection.send('permissions.setPermission',
      { descriptor: { name: PERMISSION }, state, origin }),
    close: async () => {
      try { await browser.close(); } finally { fs.rmSync(profile, { recursive: true, force: true }); }
    },
  };
}

// The few things a test does with a page, the same in both drivers. Waiting is done by
// polling from here, so that it means the same in both.
function wrapPage(raw, name) {
  const problems = [];
  raw.on('pageerror', (e) => problems.push(`pageerror: ${e.message || e}`));
  raw.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  const page = {
    browser: name,
    raw,
    problems,
    goto: (url) => raw.goto(url),
    evaluate: (fn, arg) => raw.evaluate(fn, arg),
    click: (sel) => raw.click(sel),
    fill: (sel, value) => raw.evaluate(([s, v]) => {
      const el = document.querySelector(s);
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }, [sel, value]),
    text: (sel) => raw.evaluate((s) => {
      const el = document.querySelector(s);
      return el ? el.textContent : null;
    }, sel),
    count: (sel, contains) => raw.evaluate(([s, c]) => [...document.querySelectorAll(s)]
      .filter((el) => !c || el.textContent.includes(c)).length, [sel, contains || '']),
    // Polls fn(arg) in the page until it returns something truthy, which it returns. Return plain
    // values (true, text), not elements: the drivers do not hand elements back alike.
    async waitFor(fn, arg, { timeout = 20000, what = 'the condition' } = {}) {
      const until = Date.now() + timeout;
      for (;;) {
        const v = await raw.evaluate(fn, arg);
        if (v) return v;
        if (Date.now() > until) throw new Error(`${name}: ${what} not reached within ${timeout} ms`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // Waits until the element's text contains `want` (a string) or matches it (a RegExp).
    async waitForText(sel, want, { timeout = 20000 } = {}) {
      const re = want instanceof RegExp ? want : null;
      let seen = null;
      try {
        return await page.waitFor(([s, w, isRe]) => {
          const el = document.querySelector(s);
          const tx = el ? el.textContent : '';
          return (isRe ? new RegExp(w).test(tx) : tx.includes(w)) ? tx : '';
        }, [sel, re ? re.source : want, !!re], { timeout });
      } catch (e) {
        seen = await page.text(sel).catch(() => '(page gone)');
        throw new Error(`${name}: ${sel} did not show ${re || JSON.stringify(want)} within ${timeout} ms; it shows ${JSON.stringify(seen)}`);
      }
    },
    addScript: (url) => raw.addScriptTag({ url }),
    screenshot: (file) => raw.screenshot({ path: file, fullPage: true }),
    close: () => raw.close(),
  };
  return page;
}

export async function launchBrowser(name, options = {}) {
  const b = name === 'chromium' ? await launchChromium(options) : await launchFirefox(options);
  return {
    name,
    version: b.version,
    async newPage() { return wrapPage(await b.newPage(), name); },
    setLocalNetwork: (page, origin, state) => b.setLocalNetwork(page.raw, origin, state),
    close: b.close,
  };
}

// One test per chosen browser; the browser is launched for it (with options.launch, or what
// options.launch() returns) and closed after it.
export function browserTest(title, options, fn) {
  if (typeof options === 'function') { fn = options; options = {}; }
  const { launch, ...testOptions } = options;
  let browsers;
  try {
    browsers = chosenBrowsers();
  } catch (e) {
    test(title, () => { throw e; });
    return;
  }
  for (const name of browsers) {
    const full = `${title} (${name})`;
    if (SKIP) { test(full, { skip: 'KYLOCALSERVE_SKIP_BROWSER=1' }, () => {}); continue; }
    test(full, { timeout: 180000, ...testOptions }, async (t) => {
      const browser = await launchBrowser(name, typeof launch === 'function' ? await launch(t) : launch);
      t.after(() => browser.close());
      t.diagnostic(`${name} ${browser.version}`);
      await fn(t, browser);
    });
  }
}
