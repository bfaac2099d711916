// The admin page's folder view with 5,000 folders: how long until the first rows are on
// screen, against the time of the `list` request that feeds them (measured in the same
// browser, run after run side by side); and the page's own transfer (HTML+JS+CSS), raw and
// gzip-compressed. Not a test: it prints figures.
//   node bench/web_folders.mjs [BUILD_DIR] [FOLDERS]      (BUILD_DIR default build/plain)
import path from 'node:path';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TANE_BUILD_DIR = path.resolve(process.argv[2] || path.join(here, '..', 'build', 'plain'));
const count = Number(process.argv[3] || 5000);
const { startServer, launch, newPage } = await import(path.join(here, '..', 'tests', 'browser', 'harness.mjs'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The page's own files as the server sends them.
function pageSize(dir) {
  let raw = 0;
  let gz = 0;
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = path.join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.(html|js|css)$/.test(name)) {
        const body = readFileSync(p);
        raw += body.length;
        gz += gzipSync(body, { level: 9 }).length;
      }
    }
  };
  walk(dir);
  return { raw, gz };
}

const srv = await startServer();
let browser;
try {
  browser = await launch();
  const page = await newPage(browser);
  await page.goto(srv.url);
  await page.getByLabel('Account').fill('admin');
  await page.getByLabel('Password').fill(srv.accounts.admin);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();

  // The folders, made through the API from the page (one create at a time: it locks).
  const t0 = Date.now();
  await page.evaluate(async ([n, vol]) => {
    for (let i = 0; i < n; i += 1) {
      const name = `folder-${String(i).padStart(5, '0')}`;
      const shareinfo = JSON.stringify({ name, vol_path: vol, desc: `folder number ${i}` });
      const form = new URLSearchParams({ api: 'TANE.Core.Share', version: '1', method: 'create', name: JSON.stringify(name), shareinfo });
      const headers = { 'X-Session-Token': sessionStorage.getItem('tane.token') || '' };
      const env = await (await fetch('webapi/entry.cgi', { method: 'POST', body: form, headers })).json();
      if (!env.success) throw new Error(`create ${name}: ${JSON.stringify(env)}`);
    }
  }, [count, srv.dirVol]);
  console.log(`made ${count} folders in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  // A view switch (#/tasks -> #/shares): from the hash change to the first row painted,
  // against the list request's own time (fetch start to response end) in that switch.
  async function switchOnce() {
    await page.evaluate(() => { location.hash = '#/tasks'; });
    await page.getByRole('heading', { name: 'Long tasks' }).waitFor();
    return page.evaluate(() => new Promise((resolve) => {
      performance.clearResourceTimings();
      const start = performance.now();
      const seen = () => document.querySelector('table[aria-label="Shared folders"] tbody tr[data-name]');
      const obs = new MutationObserver(() => {
        if (!seen()) return;
        obs.disconnect();
        requestAnimationFrame(() => setTimeout(() => {
          const painted = performance.now();
          const lists = performance.getEntriesByType('resource').filter((e) => e.name.includes('entry.cgi'));
          const req = lists[lists.length - 1];
          resolve({ screen: painted - start, list: req.responseEnd - req.startTime, before: req.startTime - start, after: painted - req.responseEnd });
        }, 0));
      });
      obs.observe(document.getElementById('view'), { childList: true, subtree: true });
      location.hash = '#/shares';
    }));
  }
  const runs = [];
  for (let i = 0; i < 21; i += 1) runs.push(await switchOnce());
  const screen = median(runs.map((r) => r.screen));
  const list = median(runs.map((r) => r.list));
  console.log(`  (medians: hash change to request start ${median(runs.map((r) => r.before)).toFixed(1)} ms, answer to first rows painted ${median(runs.map((r) => r.after)).toFixed(1)} ms)`);
  console.log(`view switch, ${runs.length} runs, medians: list request ${list.toFixed(1)} ms, first rows on screen ${screen.toFixed(1)} ms, ratio ${(screen / list).toFixed(2)} (goal <= 2)`);

  // A full load of the page (its files, then the list): from navigation start to the first
  // rows painted, taken inside the page as in the view switch (an observer installed before
  // the page's own scripts run), against the list request's own time in that load.
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (!document.querySelector('table[aria-label="Shared folders"] tbody tr[data-name]')) return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.benchPainted = performance.now(); }, 0));
    }).observe(document, { childList: true, subtree: true });
  });
  const loads = [];
  for (let i = 0; i < 9; i += 1) {
    await page.goto(`${srv.url}/?bench=${i}#/shares`);
    await page.waitForFunction(() => window.benchPainted);
    loads.push(await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const lists = performance.getEntriesByType('resource').filter((e) => e.name.includes('entry.cgi'));
      const req = lists[lists.length - 1];
      return { screen: window.benchPainted - nav.startTime, list: req.responseEnd - req.startTime, before: req.startTime - nav.startTime };
    }));
  }
  const ls = median(loads.map((r) => r.screen));
  const ll = median(loads.map((r) => r.list));
  console.log(`  (median: navigation start to the list request's start ${median(loads.map((r) => r.before)).toFixed(1)} ms)`);
  console.log(`full page load, ${loads.length} runs, medians: list request ${ll.toFixed(1)} ms,`,
    `first rows painted ${ls.toFixed(1)} ms after navigation start, ratio ${(ls / ll).toFixed(2)} (goal <= 2.5)`);

  const size = pageSize(path.join(process.env.TANE_BUILD_DIR, 'host', 'web'));
  console.log(`page transfer (HTML+JS+CSS): ${(size.raw / 1024).toFixed(1)} KB as served, ${(size.gz / 1024).toFixed(1)} KB gzip-compressed (goal < 200 KB)`);
} finally {
  if (browser) await browser.close();
  await srv.stop();
}
