// The admin page in a real browser against a real server: login and its refusals, the
// folders table and forms, permissions and the by-user view, snapshots and the schedule,
// delete after the warnings, error sentences, escaped bad input, the cross-site refusal,
// the session's end. Screenshots of each view go to <build>/screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openSession, shot } from './harness.mjs';

let session;
let srv;
let browser;
let page;
const hostile = '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=1">';

before(async () => {
  session = await openSession();
  ({ srv, browser, page } = session);
});

after(async () => {
  if (session) await session.close();
});

// A full load of the page at a view (the query makes each load a new document).
let loads = 0;
function go(hash) {
  loads += 1;
  return page.goto(`${srv.url}/?load=${loads}${hash}`);
}

const message = () => page.locator('#message');
const problems = () => page.locator('.problems');
// Runs one entry of a folder's action menu.
async function rowAction(name, action) {
  await row(name).getByRole('button', { name: `Actions of ${name}` }).click();
  await row(name).getByRole('menuitem', { name: action, exact: true }).click();
}
const row = (name) => page.locator('table[aria-label="Shared folders"] tbody tr').filter({ has: page.getByRole('rowheader', { name, exact: true }) });

async function loginAs(account, passwd) {
  await page.getByLabel('Account').fill(account);
  await page.getByLabel('Password').fill(passwd);
  await Promise.all([page.waitForResponse(/auth\.cgi/), page.getByRole('button', { name: 'Log in' }).click()]);
}

// Calls the API from the page (the session cookie, its token and the page's origin).
function api(apiName, method, params = {}) {
  return page.evaluate(async ([a, m, p]) => {
    const form = new URLSearchParams({ api: a, version: '1', method: m });
    for (const [k, v] of Object.entries(p)) form.set(k, JSON.stringify(v));
    const headers = { 'X-Session-Token': sessionStorage.getItem('tane.token') || '' };
    const res = await fetch('webapi/entry.cgi', { method: 'POST', body: form, headers });
    return res.json();
  }, [apiName, method, params]);
}

// Opens the create form through the table's link (a new hash each time).
async function openCreate() {
  await go(`#/shares`);
  await page.getByRole('link', { name: 'Create folder' }).click();
  await page.getByRole('form', { name: 'Create a shared folder' }).waitFor();
}

async function createFolder(name, vol, desc) {
  await openCreate();
  await page.getByLabel('Name', { exact: true }).fill(name);
  await page.getByLabel('Description').fill(desc);
  await page.getByLabel('Volume').fill(vol);
  await page.getByRole('button', { name: 'Create' }).click();
}

// Creates a folder that the server takes: the table shows it, else the message says why.
async function createGood(name, vol, desc) {
  await createFolder(name, vol, desc);
  await page.waitForFunction(() => location.hash === '#/shares' || document.querySelector('#message .error, .problems li'));
  if (!(await page.evaluate(() => location.hash === '#/shares'))) {
    assert.fail(`create ${name}: ${await message().textContent()} ${await page.locator('.problems').textContent()}`);
  }
  await row(name).waitFor();
}

test('the page is served with its type, caching and a strict policy, without inline script', async () => {
  const res = await fetch(`${srv.url}/`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(res.headers.get('cache-control'), 'no-cache');
  assert.match(res.headers.get('content-security-policy'), /script-src 'self'/);
  const html = await res.text();
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'an inline script');
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'an inline handler');
  const js = await fetch(`${srv.url}/js/app.js`);
  assert.equal(js.headers.get('content-type'), 'text/javascript; charset=utf-8');
  const again = await fetch(`${srv.url}/js/app.js`, { headers: { 'If-None-Match': js.headers.get('etag') } });
  assert.equal(again.status, 304);
});

test('a wrong password and a non-administrator are refused with a readable message', async () => {
  await page.goto(srv.url);
  await assertAllLabelled();
  await shot(page, 'login');
  await loginAs('admin', 'not the password');
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Wrong account or password'));
  assert.equal(await page.getByLabel('Password').inputValue(), '', 'the password field is emptied');
  // A right password of an account that is no administrator reads as a wrong one: the
  // page does not tell that the password is right.
  await page.evaluate(() => { document.querySelector('#message').textContent = ''; });
  await loginAs('viewer', srv.accounts.viewer);
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Wrong account or password'));
  await shot(page, 'login-refused');
  assert.equal(await page.locator('#nav').isHidden(), true);
});

test('an administrator logs in and sees the empty folders table', async () => {
  await loginAs('admin', srv.accounts.admin);
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  assert.match(await page.locator('caption').textContent(), /^0 shared folders$/);
  assert.match(await page.locator('#who').textContent(), /admin/);
  await assertAllLabelled();
});

test('create a folder on the btrfs volume, see it, and get a server error as its sentence', async (t) => {
  const vol = srv.btrfsVol || srv.dirVol;
  await createGood('photos', vol, 'Holiday pictures');
  assert.equal(await row('photos').locator('td').nth(0).textContent(), 'Holiday pictures');
  assert.equal(await row('photos').locator('td').nth(1).textContent(), vol);
  await shot(page, 'folders');
  // The same name again: the server's 3301, as its sentence.
  // It appears beside the button, scrolled into view at 1280x800 and focused.
  await createFolder('photos', vol, 'again');
  const error = problems().locator('li', { hasText: 'A shared folder of that name exists already. (code 3301)' });
  await error.waitFor();
  assert.ok(await inViewport(error), 'the server error is out of view');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('problems')), true);
  await shot(page, 'create-error', false);
  // A volume the server does not know: its own code, as a sentence too, and the older
  // error is gone (each submit clears the last).
  await page.getByLabel('Name', { exact: true }).fill('nowhere');
  await page.getByLabel('Volume').fill('/no/such/volume');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.waitForFunction(() => /\(code (?!3301)\d+\)/.test(document.querySelector('.problems').textContent));
  assert.doesNotMatch(await problems().textContent(), /undefined|3301/);
  assert.equal(await message().textContent(), '');
  if (!srv.btrfsVol) t.diagnostic('no btrfs volume: the folder is on the directory volume');
});

test('edit the description of a folder', async () => {
  await go(`#/share/photos/edit`);
  await page.getByLabel('Description').fill('Pictures of 2026');
  await shot(page, 'edit');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Saved photos.'));
  await row('photos').waitFor();
  assert.equal(await row('photos').locator('td').nth(0).textContent(), 'Pictures of 2026');
});

test('set a user read-only and see it in the by-user view', async () => {
  await go(`#/shares`);
  await rowAction('photos', 'Permissions');
  const perms = page.getByRole('table', { name: 'Permissions of photos' });
  await perms.waitFor();
  await page.getByLabel('Right of alice').selectOption('readonly');
  await page.getByRole('button', { name: 'Save permissions' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Permissions saved.'));
  await shot(page, 'permissions');
  // The filter box and the "read-only" filter find her alone.
  await page.getByLabel('Show').selectOption('readonly');
  await page.waitForFunction(() => document.querySelector('caption')?.textContent === '1 account');
  assert.equal(await perms.locator('tbody th').textContent(), 'alice');
  await perms.getByRole('link', { name: 'Folders of alice' }).click();
  const byUser = page.getByRole('table', { name: 'Folders of alice' });
  await byUser.waitFor();
  const photos = byUser.locator('tbody tr[data-name="photos"]');
  assert.equal(await photos.locator('td').nth(0).textContent(), 'Read-only');
  await shot(page, 'by-user');
});

test('take a snapshot, see it, edit it, schedule snapshots and change the settings', async (t) => {
  if (!srv.btrfsVol) {
    if (process.env.CI === 'true') assert.fail('no btrfs volume (TANE_TEST_BTRFS)');
    t.skip('no btrfs volume (TANE_TEST_BTRFS unset): snapshots need one');
    return;
  }
  await go(`#/shares`);
  await rowAction('photos', 'Snapshots');
  const list = page.getByRole('table', { name: 'Snapshots of photos' });
  await list.waitFor();
  for (const desc of ['before the trip', 'after the trip']) {
    await page.getByLabel('Description', { exact: true }).fill(desc);
    await page.getByRole('button', { name: 'Take snapshot' }).click();
    await list.locator('tbody td', { hasText: desc }).waitFor();
  }
  assert.equal(await list.locator('tbody tr').count(), 2);
  assert.match(await list.locator('caption').textContent(), /^2 snapshots$/);
  // Edit the first: a new description, unlocked.
  await list.getByRole('button', { name: /^Actions of / }).first().click();
  await list.getByRole('menuitem', { name: 'Edit' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Description').fill('renamed snapshot');
  await dialog.getByLabel('Locked').uncheck();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await list.locator('tbody td', { hasText: 'renamed snapshot' }).waitFor();

  // The schedule: weekdays at 03:30, every 6 hours; it is read back from the server.
  const sched = page.getByRole('form', { name: 'Snapshot schedule' });
  await sched.getByLabel('Take snapshots on a schedule').check();
  for (const d of ['Sunday', 'Saturday']) await sched.getByLabel(d).uncheck();
  await sched.getByLabel('First snapshot of the day').fill('03:30');
  await sched.getByLabel('Repeat').selectOption('360');
  await sched.getByRole('button', { name: 'Save schedule' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Schedule saved.'));
  const got = await api('TANE.Core.Share.Snapshot', 'get_schedule', { name: 'photos' });
  assert.equal(got.data.enable_snapshot_schedule, true);
  assert.deepEqual(got.data.schedule.week_days, [1, 2, 3, 4, 5]);
  assert.equal(got.data.schedule.hour, 3);
  assert.equal(got.data.schedule.minute, 30);
  assert.equal(got.data.schedule.repeat_minutes, 360);
  await page.reload();
  await page.getByRole('form', { name: 'Snapshot schedule' }).getByLabel('Saturday').waitFor();
  assert.equal(await page.getByRole('form', { name: 'Snapshot schedule' }).getByLabel('Saturday').isChecked(), false);
  assert.equal(await page.getByRole('form', { name: 'Snapshot schedule' }).getByLabel('Monday').isChecked(), true);

  const settings = page.getByRole('form', { name: 'Snapshot settings' });
  await settings.getByLabel('Snapshot folder visible to users').check();
  await settings.getByRole('button', { name: 'Save settings' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Snapshot settings saved.'));
  const conf = await api('TANE.Core.Share.Snapshot', 'get_share_conf', { name: 'photos', additional: ['enable_snapshot_browsing'] });
  assert.equal(conf.data.sharesnapinfo.enable_snapshot_browsing, true);
  await shot(page, 'snapshots');

  // Delete both: the locked one fails with its own sentence, the other goes.
  const table = page.getByRole('table', { name: 'Snapshots of photos' });
  for (const box of await table.getByRole('checkbox').all()) await box.check();
  await page.getByRole('button', { name: 'Delete selected' }).click();
  const sure = page.getByRole('dialog', { name: /^Delete 2 snapshots/ });
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await sure.getByRole('button', { name: 'Delete snapshots' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('of 2 snapshots deleted'));
  const failed = page.getByRole('list', { name: 'Snapshots not deleted' });
  assert.match(await failed.textContent(), /The snapshot is locked\. \(code 3337\)/);
  await table.locator('caption', { hasText: '1 snapshot' }).waitFor();
  await shot(page, 'snapshots-deleted');
});

test('bad input in every field is shown as text and never run', async () => {
  const nonAscii = 'Fotos – 写真 – ÄÖÜ ✓';
  const long = 'x'.repeat(5000);
  // Client checks refuse names the server refuses, and show the offending character as text.
  for (const [name, text] of [['<script>x</script>', 'cannot hold the character <'], [hostile, 'longer than 64 bytes'], ['a/b', 'cannot hold the character /'],
    ['n'.repeat(65), 'longer than 64 bytes'], ['写'.repeat(22), 'longer than 64 bytes']]) {
    await openCreate();
    await page.getByLabel('Name', { exact: true }).fill(name);
    await page.getByLabel('Volume').fill(srv.dirVol);
    await page.getByRole('button', { name: 'Create' }).click();
    await page.locator('.problems li', { hasText: text }).waitFor();
  }
  // Names and descriptions the server takes: markup, a comma, non-ASCII, very long text.
  const made = [['a,b', hostile], [nonAscii, long], ['x&amp;y', nonAscii]];
  for (const [name, desc] of made) {
    await createGood(name, srv.dirVol, desc);
  }
  for (const [name, desc] of made) assert.equal(await row(name).locator('td').nth(0).textContent(), desc);
  // Filter fields with the same texts: the table's filter, the permission and snapshot filters.
  await page.getByLabel('Filter by name').fill(hostile);
  await page.waitForFunction(() => document.querySelector('caption')?.textContent === '0 shared folders');
  await page.getByLabel('Filter by name').fill(',');
  await page.waitForFunction(() => document.querySelector('caption')?.textContent === '1 shared folder');
  await shot(page, 'bad-input');
  await go(`#/share/${encodeURIComponent('a,b')}/permissions`);
  await page.getByLabel('Filter by name').fill(hostile);
  await page.waitForFunction(() => document.querySelector('caption')?.textContent === '0 accounts');
  await go(`#/share/${encodeURIComponent(hostile)}/edit`);
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('(code 402)'));
  // The login form too, after logging out.
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.getByLabel('Account').waitFor();
  await loginAs(hostile, long);
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Wrong account or password'));
  await loginAs('admin', srv.accounts.admin);
  await go('#/shares');
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  // Nothing ran: no injected element, no flag, no dialog, no script error.
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('main img, main script, main b').count(), 0);
  assert.deepEqual(page.problems.filter((p) => !p.includes('Failed to load resource')), []);
});

test('the table pages through the folders, sorts a page and filters by name', async () => {
  // 30 more folders, made through the API: with 25 rows a page the table needs two.
  await go('#/shares');
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  for (let i = 0; i < 30; i += 1) {
    const name = `bulk-${String(i).padStart(2, '0')}`;
    const made = await api('TANE.Core.Share', 'create', { name, shareinfo: { name, vol_path: srv.dirVol, desc: `d${29 - i}` } });
    assert.equal(made.success, true, JSON.stringify(made));
  }
  const total = (await api('TANE.Core.Share', 'list', { limit: 0 })).data.total;
  await go('#/shares');
  await page.getByLabel('Rows per page').selectOption('25');
  await page.waitForFunction((t) => document.querySelector('.pager span')?.textContent === `Rows 1–25 of ${t}`, total);
  assert.equal(await page.locator('table[aria-label="Shared folders"] tbody tr').count(), 25);
  await page.getByRole('button', { name: 'Next page' }).click();
  await page.waitForFunction((t) => document.querySelector('.pager span')?.textContent === `Rows 26–${t} of ${t}`, total);
  assert.equal(await page.locator('table[aria-label="Shared folders"] tbody tr').count(), total - 25);
  assert.equal(await page.getByRole('button', { name: 'Next page' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Previous page' }).click();
  await page.waitForFunction(() => document.querySelector('.pager span')?.textContent.startsWith('Rows 1–25'));
  // Sorting the page: by name descending, then by description ascending.
  const names = () => page.locator('tbody th').allTextContents();
  const byName = await names();
  await page.getByRole('button', { name: 'Name', exact: true }).click();
  assert.equal(await page.getByRole('columnheader', { name: 'Name' }).getAttribute('aria-sort'), 'descending');
  assert.deepEqual(await names(), [...byName].reverse());
  await page.getByRole('button', { name: 'Description', exact: true }).click();
  // Text with numbers inside sorts in the numbers' order (d9 before d10), and the focus
  // stays on the column's button.
  const descs = await page.locator('tbody td.c-desc').allTextContents();
  const numeric = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  assert.deepEqual(descs, [...descs].sort((a, b) => numeric.compare(a, b)));
  assert.ok(descs.indexOf('d9') < descs.indexOf('d10'), descs.join());
  assert.equal(await page.evaluate(() => document.activeElement.dataset.col), 'desc');
  await page.getByLabel('Filter by name').fill('BULK-2');
  await page.waitForFunction(() => document.querySelector('caption')?.textContent === '10 shared folders');
  await shot(page, 'folders-paged');
  for (let i = 0; i < 30; i += 1) await api('TANE.Core.Share', 'delete', { name: `bulk-${String(i).padStart(2, '0')}` });
});

test('delete a folder after reading its warnings', async () => {
  srv.system(['service', 'add', 'media', '--name', 'Media <server>', '--share', 'photos']);
  await go(`#/shares`);
  await rowAction('photos', 'Delete');
  const dialog = page.getByRole('dialog', { name: 'Delete the shared folder photos?' });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  assert.match(await dialog.getByRole('list', { name: 'Warnings' }).textContent(), /Services that will be turned off: photos: Media <server>/);
  await shot(page, 'delete-warnings');
  await dialog.getByRole('button', { name: 'Delete photos' }).click();
  await page.waitForFunction(() => document.querySelector('#message').textContent.includes('Deleted photos.'));
  await page.waitForFunction(() => ![...document.querySelectorAll('tbody th')].some((th) => th.textContent === 'photos'));
});

test('a long task shows the server\'s progress and its end', async () => {
  const vol = srv.btrfsVol || srv.dirVol;
  await createGood('migrating', vol, '');
  await go(`#/tasks`);
  await page.getByLabel(/Folders to convert/).fill('migrating');
  await page.getByRole('button', { name: 'Start migration' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Start migration' }).click();
  const task = page.getByRole('region', { name: 'Migration of migrating' });
  await task.waitFor();
  await task.locator('.status', { hasText: /(Finished\.|\(code \d+\))$/ }).waitFor({ timeout: 30000 });
  await shot(page, 'tasks');
  // An empty folder has no steps to count: the final status says finished, the bar is full
  // and stands still.
  assert.match(await task.locator('.status').textContent(), /Finished\./);
  assert.equal(await task.locator('progress').evaluate((b) => b.value), 1);
  assert.equal(await task.getByRole('button', { name: /^Stop / }).isDisabled(), true);
  if (!srv.btrfsVol) return;
  // A move to the other volume: the edit starts it, the tasks view follows move_status.
  await createGood('travelling', srv.dirVol, '');
  await go(`#/share/travelling/edit`);
  await page.getByLabel('Volume').fill(srv.btrfsVol);
  await page.getByRole('button', { name: 'Save' }).click();
  // The page shows what validate_set answers and asks first.
  await page.getByRole('dialog', { name: /^Move travelling to / }).getByRole('button', { name: 'Move' }).click();
  const move = page.getByRole('region', { name: 'Move of travelling' });
  await move.locator('.status', { hasText: /(Finished\.|stopped\.|\(code \d+\))$/ }).waitFor({ timeout: 30000 });
  // A small folder moves at once: the status may report it finished before any progress.
  assert.match(await move.locator('.status').textContent(), /^(100 % done\. )?Finished\.$/);
  await shot(page, 'tasks-move');
  const moved = await api('TANE.Core.Share', 'get', { name: 'travelling' });
  assert.equal(moved.data.vol_path, srv.btrfsVol);
});

test('a cross-site form post is refused', async () => {
  const before = (await api('TANE.Core.Share', 'list', { limit: 0 })).data.total;
  const target = `${srv.url}/webapi/entry.cgi`;
  const other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<form method="post" action="${target}"><input name="api" value="TANE.Core.Share"><input name="version" value="1">
      <input name="method" value="create"><input name="name" value="csrf"><input name="shareinfo" value='{"name":"csrf","vol_path":"${srv.dirVol}"}'>
      <button>go</button></form>`);
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  try {
    const evil = await browser.newPage();
    // The same browser holds the admin's session cookie only in the page's own context, so
    // the form is posted from that context: another origin, the session cookie present.
    const attacker = await page.context().newPage();
    await attacker.goto(`http://127.0.0.1:${other.address().port}/`);
    const [res] = await Promise.all([attacker.waitForResponse(target), attacker.getByRole('button', { name: 'go' }).click()]);
    assert.equal(res.status(), 403);
    assert.equal((await res.json()).error.code, 111);
    await attacker.close();
    await evil.close();
  } finally {
    other.close();
  }
  assert.equal((await api('TANE.Core.Share', 'list', { limit: 0 })).data.total, before);
});

test('the session\'s end and logging out return to the login form', async () => {
  await go(`#/shares`);
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  await page.context().clearCookies();
  await page.getByRole('button', { name: 'Next page' }).isVisible();
  await page.getByLabel('Rows per page').selectOption('25');
  await page.getByLabel('Account').waitFor();
  assert.match(await message().textContent(), /Your session has ended/);
  await shot(page, 'session-ended');
  await loginAs('admin', srv.accounts.admin);
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.getByLabel('Account').waitFor();
  await page.reload();
  await page.getByLabel('Account').waitFor();
  assert.equal(await page.locator('#nav').isHidden(), true);
});

test('every control is labelled and reached by the keyboard', async () => {
  await loginAs('admin', srv.accounts.admin);
  for (const hash of ['#/shares', '#/share-new', '#/share/migrating/permissions', '#/tasks']) {
    await go(hash);
    await page.locator('main h2').waitFor();
    await assertAllLabelled();
  }
  // Tab from the top reaches the filter box and the create link of the table view.
  await go(`#/shares`);
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
  const reached = new Set();
  const wanted = ['Filter by name', 'Rows per page', 'Create folder', 'Log out', 'Tasks', 'Folders', 'Actions of migrating'];
  for (let i = 0; i < 400 && !wanted.every((w) => reached.has(w)); i += 1) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.labels?.[0]?.textContent || document.activeElement.textContent));
  }
  for (const name of wanted) assert.ok(reached.has(name), `${name} not reached: ${[...reached]}`);
});

// Whether the element's box lies inside the window.
function inViewport(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0;
  });
}

// Every input, select, textarea and button has a name a screen reader can say.
async function assertAllLabelled() {
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea, button')]
    .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute('aria-label') && !el.textContent.trim())
    .map((el) => el.outerHTML));
  assert.deepEqual(unnamed, []);
}
