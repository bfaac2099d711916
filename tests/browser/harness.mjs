// The browser tests' fixture: a fresh system root with a directory volume and a btrfs
// volume, accounts, a real tane-webapi on 127.0.0.1 (port chosen by the kernel), and
// Debian's chromium driven headless through playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const build = process.env.TANE_BUILD_DIR;
export const shots = path.join(build, 'screenshots');
const ctl = path.join(build, 'host', 'tanectl');

export function password() {
  return randomBytes(12).toString('base64url');
}

function system(root, args, input) {
  return execFileSync(ctl, ['system', '--root', root, ...args], { input, encoding: 'utf8' });
}

// Removes a folder that holds btrfs subvolumes and read-only snapshots, after unmounting
// the encrypted folders (FUSE views) still mounted inside it.
function removeTree(dir) {
  if (!existsSync(dir)) return;
  const views = readFileSync('/proc/mounts', 'utf8').split('\n').map((l) => l.split(' '))
    .filter((f) => f[2] && f[2].startsWith('fuse') && f[1].startsWith(`${dir}/`)).map((f) => f[1]).sort().reverse();
  for (const m of views) {
    try { execFileSync('fusermount', ['-u', m]); } catch { try { execFileSync('umount', ['-l', m]); } catch { /* rm reports it */ } }
  }
  try {
    execFileSync('sh', ['-c', 'find "$1" -depth -type d -inum 256 | while read -r d; do btrfs property set "$d" ro false 2>/dev/null; btrfs subvolume delete "$d" >/dev/null 2>&1; done', 'sh', dir]);
  } catch { /* what is left goes with rm */ }
  rmSync(dir, { recursive: true, force: true });
}

export async function startServer() {
  const tmp = process.env.TANE_TEST_TMP || '/tmp';
  const root = mkdtempSync(path.join(tmp, 'browser-root.'));
  const btrfsBase = process.env.TANE_TEST_BTRFS;
  const dirVol = path.join(root, 'volume1');
  mkdirSync(dirVol);
  let btrfsVol = '';
  if (btrfsBase) btrfsVol = mkdtempSync(path.join(btrfsBase, 'browser.'));
  system(root, ['init']);
  system(root, ['volume', 'add', dirVol]);
  if (btrfsVol) system(root, ['volume', 'add', btrfsVol]);
  const accounts = { admin: password(), viewer: password(), alice: password() };
  for (const [name, pw] of Object.entries(accounts)) system(root, ['user', 'add', name, '--password-stdin'], `${pw}\n`);
  system(root, ['group', 'member', 'administrators', 'admin']);
  system(root, ['setting', 'set', 'maxshares', '6000']);
  // What a system with encryption sets: the encryption column and the crypto views show it.
  system(root, ['setting', 'set', 'support_share_encryption', 'yes']);

  const server = spawn(path.join(build, 'host', 'tane-webapi'),
    ['--root', root, '--listen', '127.0.0.1', '--port', '0', '--module', path.join(build, 'module', 'TANE.Core.Share.so')],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start: ${log}`)), 20000);
    server.stderr.on('data', (chunk) => {
      log += chunk;
      const m = /listening on (http:\/\/[0-9.]+:\d+)/.exec(log);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on('exit', (code) => reject(new Error(`server exited ${code}: ${log}`)));
  });
  return {
    url, root, dirVol, btrfsVol, accounts, system: (args, input) => system(root, args, input),
    log: () => log,
    async stop() {
      server.kill('SIGTERM');
      await new Promise((r) => (server.exitCode !== null ? r() : server.on('exit', r)));
      removeTree(root);
      if (btrfsVol) removeTree(btrfsVol);
    },
  };
}

export function browserPath() {
  return process.env.TANE_CHROMIUM || '/usr/bin/chromium';
}

export async function launch() {
  return chromium.launch({ executablePath: browserPath(), headless: true, args: ['--no-sandbox', '--disable-gpu'] });
}

// A page that records script errors and dialogs (an alert means injected script ran).
export async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { page.problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`console: ${m.text()}`); });
  return page;
}

// What a test file's before() opens: a server, a browser and a page in it; close() ends
// what was opened, also when opening failed part way.
export async function openSession() {
  const s = { srv: null, browser: null, page: null };
  s.close = async () => {
    if (s.browser) await s.browser.close();
    if (s.srv) await s.srv.stop();
  };
  try {
    s.srv = await startServer();
    s.browser = await launch();
    s.page = await newPage(s.browser);
  } catch (e) {
    await s.close();
    throw e;
  }
  return s;
}

// Screenshots of what is on screen at 1280x800 and at 400 px wide (<name>-400.png), the
// whole page unless full is false (then the window, as a person sees it).
export async function shot(page, name, full = true) {
  mkdirSync(shots, { recursive: true });
  await capture(page, path.join(shots, `${name}.png`), full);
  await page.setViewportSize({ width: 400, height: 800 });
  await capture(page, path.join(shots, `${name}-400.png`), full);
  await page.setViewportSize({ width: 1280, height: 800 });
}

// A screenshot once the page has laid itself out for the window; headless chromium may
// refuse a capture right after a resize, so it is tried again after a frame.
async function capture(page, file, full) {
  for (let i = 0; ; i += 1) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    try {
      await page.screenshot({ path: file, fullPage: full });
      return;
    } catch (e) {
      if (i >= 3) throw e;
    }
  }
}

// Whether the document is wider than the window (a table that pushes the page sideways).
export function overflowsSideways(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
}
