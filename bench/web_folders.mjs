// The admin page's folder view with 5,000 folders: how long until the first rows are on
// screen, against the time of the `list` request that feeds them (measured in the same
// browser, run after run side by side); and the bytes that go over the wire: the page's own
// files (HTML+JS+CSS) and a `list` of 1,000 with every extra, each as sent to a client that
// takes gzip and to one that does not, and the browser's own first load. Not a test: it
// prints figures.
//   node bench/web_folders.mjs [BUILD_DIR] [FOLDERS]      (BUILD_DIR default build/plain)
import path from 'node:path';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import net from 'node:net';
import { gunzipSync, gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.TANE_BUILD_DIR = path.resolve(process.argv[2] || path.join(here, '..', 'build', 'plain'));
const count = Number(process.argv[3] || 5000);
const { startServer, launch, newPage } = await import(path.join(here, '..', 'tests', 'browser', 'harness.mjs'));

// Every extra a list may ask for (as bench/bench_support.h's EveryExtra).
const EXTRAS = ['hidden', 'advance_privilege', 'recyclebin', 'advance_setting', 'encryption', 'is_aclmode',
  'migrate', 'is_service_share', 'disable_list', 'disable_modify', 'disable_download', 'unite_permission',
  'is_support_acl', 'is_sync_share', 'is_force_readonly', 'force_readonly_reason', 'force_readonly_subscriber',
  'is_share_moving', 'enable_snapshot_browsing', 'share_quota', 'snapshot_info', 'last_snapshot', 'snapshot_count',
  'enable_share_cow', 'enable_share_compress', 'support_snapshot', 'is_cluster_share', 'is_exfat_share',
  'is_cold_storage_share'];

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

// One request on a connection of its own ("Connection: close"): every byte the server sent
// for it (head and body), its head, and its body decoded.
function exchange(url, method, target, headers, body = '') {
  const { hostname, port } = new URL(url);
  const lines = [`${method} ${target} HTTP/1.1`, `Host: ${hostname}:${port}`, 'Connection: close'];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  if (body) lines.push('Content-Type: application/x-www-form-urlencoded', `Content-Length: ${Buffer.byteLength(body)}`);
  return new Promise((resolve, reject) => {
    const chunks = [];
    const sock = net.connect(Number(port), hostname, () => sock.end(`${lines.join('\r\n')}\r\n\r\n${body}`));
    sock.on('data', (c) => chunks.push(c));
    sock.on('error', reject);
    sock.on('close', () => {
      const all = Buffer.concat(chunks);
      const end = all.indexOf('\r\n\r\n');
      const head = all.subarray(0, end).toString();
      let payload = all.subarray(end + 4);
      if (/^content-encoding: gzip$/im.test(head)) payload = gunzipSync(payload);
      resolve({ bytes: all.length, head, body: payload });
    });
  });
}

// What the server sends, with and without gzip: the page's files and a list of 1,000 with
// every extra. Each compressed body is checked against the plain one.
async function wireBytes(url, dir, extras) {
  const gzip = { 'Accept-Encoding': 'gzip, deflate, br' };
  const files = [];
  const walk = (d, prefix) => {
    for (const name of readdirSync(d)) {
      const p = path.join(d, name);
      if (statSync(p).isDirectory()) walk(p, `${prefix}${name}/`);
      else if (/\.(html|js|css)$/.test(name)) files.push(`${prefix}${name}`);
    }
  };
  walk(dir, '/');
  const page = { plain: 0, gzip: 0 };
  for (const f of files) {
    const a = await exchange(url, 'GET', f, {});
    const b = await exchange(url, 'GET', f, gzip);
    if (!a.body.equals(b.body)) throw new Error(`${f}: the gzip form decodes to other bytes`);
    page.plain += a.bytes;
    page.gzip += b.bytes;
  }
  const login = await exchange(url, 'POST', '/webapi/auth.cgi', {},
    new URLSearchParams({ account: 'admin', passwd: srv.accounts.admin }).toString());
  const cookie = /^set-cookie: ([^;\r\n]+)/im.exec(login.head)[1];
  const session = { Cookie: cookie, 'X-Session-Token': JSON.parse(login.body).data.token };
  const form = new URLSearchParams({ api: 'TANE.Core.Share', version: '1', method: 'list', offset: '0', limit: '1000', additional: JSON.stringify(extras) }).toString();
  const a = await exchange(url, 'POST', '/webapi/entry.cgi', session, form);
  const b = await exchange(url, 'POST', '/webapi/entry.cgi', { ...session, ...gzip }, form);
  if (!a.body.equals(b.body) || JSON.parse(a.body).data.shares.length !== Math.min(1000, count)) {
    throw new Error('list: the answers differ or hold the wrong number of folders');
  }
  return { page, files: files.length, list: { plain: a.bytes, gzip: b.bytes } };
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

  const webDir = path.join(process.env.TANE_BUILD_DIR, 'host', 'web');
  const size = pageSize(webDir);
  console.log(`page files (HTML+JS+CSS) on disk: ${(size.raw / 1024).toFixed(1)} KB, ${(size.gz / 1024).toFixed(1)} KB if each were gzip -9`);

  // The browser's first load of the page (a fresh context: nothing cached), to the login form.
  const fresh = await newPage(browser);
  await fresh.goto(srv.url);
  await fresh.getByLabel('Account').waitFor();
  const first = await fresh.evaluate(() => [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
    .reduce((a, e) => ({ transfer: a.transfer + e.transferSize, body: a.body + e.decodedBodySize, n: a.n + 1 }), { transfer: 0, body: 0, n: 0 }));
  await fresh.context().close();
  console.log(`browser's first load: ${first.n} requests, ${(first.transfer / 1024).toFixed(1)} KB over the wire for ${(first.body / 1024).toFixed(1)} KB of files`);

  const wire = await wireBytes(srv.url, webDir, EXTRAS);
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(`page transfer (HTML+JS+CSS, ${wire.files} files, heads included):`,
    `${kb(wire.page.plain)} without gzip, ${kb(wire.page.gzip)} with gzip (goal < 200 KB)`);
  console.log(`list of ${Math.min(1000, count)} with every extra over the wire:`,
    `${kb(wire.list.plain)} without gzip, ${kb(wire.list.gzip)} with gzip (${(wire.list.plain / wire.list.gzip).toFixed(1)}x smaller)`);
} finally {
  if (browser) await browser.close();
  await srv.stop();
}
