// The admin page's own views beyond the table, in a real browser against a real server:
// encrypted folders (create with the password twice, key file, lock, unlock by password
// and by key file, check), the key store, restore and clone from a snapshot, quota, a move
// that warns first, confirmations of destructive actions, unsaved permission changes, the
// progress of a task, and the narrow screen. Screenshots at both widths go to
// <build>/screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { openSession, shot, overflowsSideways } from './harness.mjs';

let session;
let srv;
let page;
let tmp;
const vaultPass = 'vault pass 1';

before(async () => {
  session = await openSession();
  ({ srv, page } = session);
  tmp = mkdtempSync(path.join(process.env.TANE_TEST_TMP || '/tmp', 'browser-files.'));
  await page.goto(srv.url);
  await page.getByLabel('Account').fill('admin');
  await page.getByLabel('Password').fill(srv.accounts.admin);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
});

after(async () => {
  if (session) await session.close();
});

let loads = 0;
function go(hash) {
  loads += 1;
  return page.goto(`${srv.url}/?f=${loads}${hash}`);
}

const note = (text) => page.locator('#message .note', { hasText: text }).waitFor();
const row = (name) => page.locator('table[aria-label="Shared folders"] tbody tr').filter({ has: page.getByRole('rowheader', { name, exact: true }) });
const cell = (name, col) => row(name).locator(`td.c-${col}`);

async function rowAction(name, action) {
  await row(name).getByRole('button', { name: `Actions of ${name}` }).click();
  await row(name).getByRole('menuitem', { name: action, exact: true }).click();
}

async function folders() {
  await go('#/shares');
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
}

function api(apiName, method, params = {}, version = 1) {
  return page.evaluate(async ([a, m, p, v]) => {
    const form = new URLSearchParams({ api: a, version: String(v), method: m });
    for (const [k, val] of Object.entries(p)) form.set(k, JSON.stringify(val));
    const headers = { 'X-Session-Token': sessionStorage.getItem('tane.token') || '' };
    return (await fetch('webapi/entry.cgi', { method: 'POST', body: form, headers })).json();
  }, [apiName, method, params, version]);
}

async function made(apiName, method, params) {
  const got = await api(apiName, method, params);
  assert.equal(got.success, true, JSON.stringify(got));
  return got.data;
}

const focused = () => page.evaluate(() => document.activeElement.textContent);

function needBtrfs(t) {
  if (srv.btrfsVol) return true;
  if (process.env.CI === 'true') assert.fail('no btrfs volume (TANE_TEST_BTRFS)');
  t.skip('no btrfs volume (TANE_TEST_BTRFS unset)');
  return false;
}

test('the create form starts with copy-on-write on; a quota is set, shown and a bad one refused', async (t) => {
  await go('#/share-new');
  const form = page.getByRole('form', { name: 'Create a shared folder' });
  await form.waitFor();
  assert.equal(await form.getByLabel('Copy-on-write (btrfs)').isChecked(), true);
  if (!needBtrfs(t)) return;
  await form.getByLabel('Name', { exact: true }).fill('quota1');
  await form.getByLabel('Volume', { exact: true }).fill(srv.btrfsVol);
  await form.getByLabel(/^Quota \(/).fill('-1');
  await form.getByRole('button', { name: 'Create' }).click();
  await form.locator('.problems li', { hasText: 'The quota must be a number of zero or more.' }).waitFor();
  await form.getByLabel(/^Quota \(/).fill('2');
  await form.getByLabel('Quota unit').selectOption({ label: 'GB' });
  await form.getByRole('button', { name: 'Create' }).click();
  await row('quota1').waitFor();
  assert.match(await cell('quota1', 'quota').textContent(), /^2\.0 GB \([\d.]+ (bytes|KB|MB) used\)$/);
  const got = await made('TANE.Core.Share', 'get', { name: 'quota1', additional: ['enable_share_cow', 'share_quota'] });
  assert.equal(got.enable_share_cow, true);
  assert.equal(got.quota_value, 2048);
  await go('#/share/quota1/edit');
  assert.equal(await page.getByLabel(/^Quota \(/).inputValue(), '2');
  assert.equal(await page.getByLabel('Quota unit').inputValue(), '1024');
  await page.getByText(/^In use: /).waitFor();
  await shot(page, 'quota');
  // A folder on the directory volume: the btrfs options are hidden there.
  await made('TANE.Core.Share', 'create', { name: 'plain', shareinfo: { name: 'plain', vol_path: srv.dirVol } });
  await go('#/share/plain/edit');
  await page.getByRole('form', { name: 'Edit plain' }).waitFor();
  assert.equal(await page.getByLabel('Copy-on-write (btrfs)').isVisible(), false);
  await page.getByText('directory volume: no snapshots or quota').waitFor();
});

test('an encrypted folder: created with its key file, locked, unlocked by password and by key file, checked', async () => {
  await go('#/share-new');
  const form = page.getByRole('form', { name: 'Create a shared folder' });
  await form.getByLabel('Name', { exact: true }).fill('vault');
  await form.getByLabel('Volume', { exact: true }).fill(srv.dirVol);
  await form.getByLabel('Encrypt this folder').check();
  await page.getByText('The server takes 1 to 64 bytes, without control characters.', { exact: false }).waitFor();
  await form.getByLabel('Encryption password').fill(vaultPass);
  await form.getByLabel('Password again').fill('something else');
  await form.getByRole('button', { name: 'Create' }).click();
  await form.locator('.problems li', { hasText: 'The two passwords differ.' }).waitFor();
  await form.getByLabel('Password again').fill(vaultPass);
  await form.getByRole('button', { name: 'Create' }).click();
  // Right after the create: the key file, offered for download.
  const offer = page.getByRole('dialog', { name: 'Save the key file of vault?' });
  await offer.waitFor();
  await shot(page, 'encrypted-key-offer', false);
  const [download] = await Promise.all([page.waitForEvent('download'), offer.getByRole('button', { name: 'Download the key file' }).click()]);
  assert.equal(download.suggestedFilename(), 'vault.key');
  const keyFile = path.join(tmp, 'vault.key');
  await download.saveAs(keyFile);
  await row('vault').waitFor();
  assert.equal(await cell('vault', 'encryption').textContent(), 'Unlocked');

  // Lock: it asks first, Cancel focused.
  await rowAction('vault', 'Lock');
  const lock = page.getByRole('dialog', { name: 'Lock the encrypted folder vault?' });
  await lock.waitFor();
  assert.equal(await focused(), 'Cancel');
  assert.doesNotMatch(await lock.textContent(), /null|undefined/);
  await shot(page, 'encrypted-lock-ask', false);
  await lock.getByRole('button', { name: 'Lock vault' }).click();
  await note('Locked vault.');
  await page.waitForFunction(() => document.querySelector('tr[data-name="vault"] td.c-encryption')?.textContent === 'Locked');

  // Unlock by password: a wrong one is refused inside the dialog.
  await rowAction('vault', 'Unlock');
  const unlock = page.getByRole('dialog', { name: 'Unlock vault' });
  await unlock.getByLabel('Password', { exact: true }).fill('wrong password');
  await unlock.getByRole('button', { name: 'Unlock' }).click();
  await unlock.locator('.problems li', { hasText: '(code 3308)' }).waitFor();
  await shot(page, 'encrypted-unlock-refused', false);
  await unlock.getByLabel('Password', { exact: true }).fill(vaultPass);
  await unlock.getByRole('button', { name: 'Unlock' }).click();
  await note('Unlocked vault.');
  await page.waitForFunction(() => document.querySelector('tr[data-name="vault"] td.c-encryption')?.textContent === 'Unlocked');

  // Unlock by key file: a damaged one is refused, the exported one opens it.
  await made('TANE.Core.Share.Crypto', 'encrypt', { name: 'vault' });
  await folders();
  const bad = path.join(tmp, 'bad.key');
  writeFileSync(bad, 'not a key file\n');
  for (const [file, ok] of [[bad, false], [keyFile, true]]) {
    await rowAction('vault', 'Unlock');
    const dlg = page.getByRole('dialog', { name: 'Unlock vault' });
    await dlg.getByLabel('Use a key file instead of the password').check();
    await dlg.getByLabel('Key file', { exact: true }).setInputFiles(file);
    await dlg.getByRole('button', { name: 'Unlock' }).click();
    if (ok) await note('Unlocked vault.');
    else {
      await dlg.locator('.problems li', { hasText: /\(code (3326|3308)\)/ }).waitFor();
      await dlg.getByRole('button', { name: 'Cancel' }).click();
    }
  }
  assert.equal((await made('TANE.Core.Share', 'get', { name: 'vault', additional: ['encryption'] })).encryption, 2);

  // Check the password, and export the key again from the menu.
  await folders();
  await rowAction('vault', 'Check password');
  const check = page.getByRole('dialog', { name: 'Check the password of vault' });
  await check.getByLabel('Password', { exact: true }).fill('wrong password');
  await check.getByRole('button', { name: 'Check' }).click();
  await check.locator('.problems li', { hasText: '(code 3308)' }).waitFor();
  await check.getByLabel('Password', { exact: true }).fill(vaultPass);
  await check.getByRole('button', { name: 'Check' }).click();
  await note('The password opens vault.');
  await rowAction('vault', 'Export key');
  const exp = page.getByRole('dialog', { name: 'Export the key of vault' });
  await exp.getByLabel('Password of the folder').fill(vaultPass);
  const [again] = await Promise.all([page.waitForEvent('download'), exp.getByRole('button', { name: 'Export key' }).click()]);
  await again.saveAs(path.join(tmp, 'again.key'));
  assert.deepEqual(readFileSync(path.join(tmp, 'again.key')).length > 0, true);
  await shot(page, 'encrypted');
});

test('an encrypted folder is edited, and mounting at start asks for its password', async () => {
  await go('#/share/vault/edit');
  const form = page.getByRole('form', { name: 'Edit vault' });
  await form.getByLabel('Description').fill('secret papers');
  await form.getByRole('button', { name: 'Save' }).click();
  await note('Saved vault.');
  await go('#/share/vault/edit');
  await form.getByLabel('Mount the encrypted folder at start').check();
  const eam = form.getByLabel(/^Password of the folder/);
  await eam.waitFor();
  await form.getByRole('button', { name: 'Save' }).click();
  await form.locator('.problems li', { hasText: 'Give the folder\'s password to mount it at start.' }).waitFor();
  await eam.fill(vaultPass);
  await form.getByRole('button', { name: 'Save' }).click();
  await note('Saved vault.');
  const got = await made('TANE.Core.Share', 'get', { name: 'vault', additional: ['encryption'] });
  assert.equal(got.desc, 'secret papers');
  assert.equal(got.enc_auto_mount, true);
});

test('a key store is made, refuses a wrong passphrase, takes a key and unlocks the folder from it', async () => {
  await made('TANE.Core.Share', 'create', { name: 'keyhome', shareinfo: { name: 'keyhome', vol_path: srv.dirVol } });
  await go('#/keys');
  const create = page.getByRole('form', { name: 'Create the key store' });
  await create.getByLabel('Place of the store').selectOption('share:keyhome');
  await create.getByLabel('Passphrase', { exact: true }).fill('store phrase');
  await create.getByLabel('Passphrase again').fill('other phrase');
  await create.getByRole('button', { name: 'Create key store' }).click();
  await create.locator('.problems li', { hasText: 'The two passphrases differ.' }).waitFor();
  await create.getByLabel('Passphrase again').fill('store phrase');
  await create.getByRole('button', { name: 'Create key store' }).click();
  const unlock = page.getByRole('form', { name: 'Unlock the key store' });
  await unlock.getByLabel('Passphrase of the key store').fill('not it');
  await unlock.getByRole('button', { name: 'Unlock key store' }).click();
  await unlock.locator('.problems li', { hasText: 'does not open the key store' }).waitFor();
  await unlock.getByLabel('Passphrase of the key store').fill('store phrase');
  await unlock.getByRole('button', { name: 'Unlock key store' }).click();
  const keys = page.getByRole('table', { name: 'Keys in the store' });
  await keys.locator('caption', { hasText: '0 keys' }).waitFor();

  await page.getByRole('button', { name: 'Add a key' }).click();
  const add = page.getByRole('dialog', { name: 'Add a key' });
  await add.getByLabel('Encrypted folder').selectOption('vault');
  await add.getByLabel('Password of the folder').fill('wrong password');
  await add.getByRole('button', { name: 'Add key' }).click();
  await add.locator('.problems li', { hasText: '(code 3308)' }).waitFor();
  await add.getByLabel('Password of the folder').fill(vaultPass);
  await add.getByRole('button', { name: 'Add key' }).click();
  await keys.locator('tbody tr[data-name="vault"]').waitFor();
  await shot(page, 'keystore');

  // The folder locked, then unlocked from the store.
  await made('TANE.Core.Share.Crypto', 'encrypt', { name: 'vault' });
  await keys.getByLabel('Select the key of vault').check();
  await page.getByRole('button', { name: 'Unlock the selected folders' }).click();
  await note('Unlocked 1 folder from the key store.');
  assert.equal((await made('TANE.Core.Share', 'get', { name: 'vault', additional: ['encryption'] })).encryption, 2);
  // Deleting keys asks first; Cancel keeps them.
  await page.getByRole('table', { name: 'Keys in the store' }).getByLabel('Select the key of vault').check();
  await page.getByRole('button', { name: 'Delete the selected keys' }).click();
  const del = page.getByRole('dialog', { name: 'Delete 1 key from the store?' });
  await del.waitFor();
  assert.equal(await focused(), 'Cancel');
  await del.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await made('TANE.Core.Share.KeyManager.Key', 'list')).keys.length, 1);
});

test('restore a folder from a snapshot and clone one, asking first', async (t) => {
  if (!needBtrfs(t)) return;
  await made('TANE.Core.Share', 'create', { name: 'album', shareinfo: { name: 'album', vol_path: srv.btrfsVol } });
  const file = path.join(srv.btrfsVol, 'album', 'a.txt');
  writeFileSync(file, 'first');
  await go('#/share/album/snapshots');
  const list = page.getByRole('table', { name: 'Snapshots of album' });
  await page.getByLabel('Description', { exact: true }).fill('with first');
  await page.getByRole('button', { name: 'Take snapshot' }).click();
  await list.locator('tbody td', { hasText: 'with first' }).waitFor();
  writeFileSync(file, 'second');
  const snapRow = list.locator('tbody tr').first();
  const time = await snapRow.getAttribute('data-time');
  assert.notEqual(await snapRow.locator('th').textContent(), time, 'the time is shown local, not as the raw name');

  await snapRow.getByRole('button', { name: /^Actions of / }).click();
  await snapRow.getByRole('menuitem', { name: 'Restore the folder' }).click();
  const restore = page.getByRole('dialog', { name: /^Restore album to / });
  await restore.waitFor();
  assert.equal(await focused(), 'Cancel');
  await shot(page, 'snapshot-restore-ask', false);
  await restore.getByRole('button', { name: 'Restore' }).click();
  await note('Restored album');
  assert.equal(readFileSync(file, 'utf8'), 'first');

  await snapRow.getByRole('button', { name: /^Actions of / }).click();
  await snapRow.getByRole('menuitem', { name: 'Clone into a new folder' }).click();
  const clone = page.getByRole('dialog', { name: /^Clone the snapshot / });
  await clone.getByLabel('Name of the new folder').fill('a/b');
  await clone.getByRole('button', { name: 'Clone' }).click();
  await clone.locator('.problems li', { hasText: 'cannot hold the character /' }).waitFor();
  await clone.getByLabel('Name of the new folder').fill('album-then');
  await clone.getByRole('button', { name: 'Clone' }).click();
  await note('as album-then.');
  assert.equal(readFileSync(path.join(srv.btrfsVol, 'album-then', 'a.txt'), 'utf8'), 'first');
  await page.getByRole('button', { name: 'Clone the live folder' }).click();
  const live = page.getByRole('dialog', { name: 'Clone album' });
  await live.getByLabel('Name of the new folder').fill('album-now');
  await live.getByRole('button', { name: 'Clone' }).click();
  await note('as album-now.');
  await shot(page, 'snapshots-cloned');
});

test('a move that drops snapshots and a schedule warns and asks first', async (t) => {
  if (!needBtrfs(t)) return;
  await made('TANE.Core.Share', 'create', { name: 'trip', shareinfo: { name: 'trip', vol_path: srv.btrfsVol } });
  await made('TANE.Core.Share.Snapshot', 'create', { name: 'trip', snapinfo: { desc: 'kept', lock: true } });
  await made('TANE.Core.Share.Snapshot', 'set_schedule', { name: 'trip', task_id: -1, enable_snapshot_schedule: true, schedule: { week_days: [1], hour: 3, minute: 0, repeat_minutes: 0 } });
  await go('#/share/trip/edit');
  await page.getByLabel('Volume', { exact: true }).fill(srv.dirVol);
  await page.getByRole('button', { name: 'Save' }).click();
  const ask = page.getByRole('dialog', { name: /^Move trip to / });
  await ask.waitFor();
  const warnings = await ask.getByRole('list', { name: 'Warnings' }).textContent();
  assert.match(warnings, /1 snapshot of the folder will be deleted by the move, locked ones too/);
  assert.match(warnings, /snapshot schedule will stop/);
  assert.equal(await focused(), 'Cancel');
  await shot(page, 'move-warning', false);
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await made('TANE.Core.Share', 'get', { name: 'trip' })).vol_path, srv.btrfsVol);
  assert.match(await page.evaluate(() => location.hash), /edit$/);
});

test('a blocked delete looks disabled; leaving unsaved permission changes asks', async () => {
  await made('TANE.Core.Share', 'create', { name: 'homes', shareinfo: { name: 'homes', vol_path: srv.dirVol } });
  srv.system(['setting', 'set', 'userHomeEnable', 'yes']);
  await folders();
  await rowAction('homes', 'Delete');
  const dlg = page.getByRole('dialog', { name: 'Delete the shared folder homes?' });
  await dlg.waitFor();
  const confirm = dlg.getByRole('button', { name: 'Delete homes' });
  assert.equal(await confirm.isDisabled(), true);
  const look = await confirm.evaluate((b) => ({ cursor: getComputedStyle(b).cursor, bg: getComputedStyle(b).backgroundColor }));
  assert.equal(look.cursor, 'not-allowed');
  assert.notEqual(look.bg, 'rgb(179, 38, 30)', 'a disabled delete keeps the red of an active one');
  await shot(page, 'delete-blocked', false);
  await dlg.getByRole('button', { name: 'Cancel' }).click();
  srv.system(['setting', 'set', 'userHomeEnable', 'no']);

  await go('#/share/keyhome/permissions');
  await page.getByLabel('Right of alice').selectOption('writable');
  await page.getByRole('link', { name: 'Folders', exact: true }).click();
  const discard = page.getByRole('dialog', { name: 'Discard 1 unsaved permission change?' });
  await discard.waitFor();
  await discard.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForFunction(() => location.hash === '#/share/keyhome/permissions');
  assert.equal(await page.getByLabel('Right of alice').inputValue(), 'writable');
  await page.getByRole('link', { name: 'Folders', exact: true }).click();
  await page.getByRole('dialog', { name: /^Discard / }).getByRole('button', { name: 'Discard changes' }).click();
  await page.getByRole('table', { name: 'Shared folders' }).waitFor();
});

test('a task at 50 % shows 50 %; a finished one stops its bar; stopping asks', async () => {
  // The move's status methods answered by the test: half done, then finished.
  let status = { finished: false, progress: 0.5, status: 'PROCESSING', processed_size: 512, total: 1024 };
  await page.route('**/webapi/entry.cgi', (route) => {
    const body = route.request().postData() || '';
    if (!/method=(move_status|stop_move)/.test(body)) return route.continue();
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: status }) });
  });
  try {
    await folders();
    await page.evaluate(() => sessionStorage.setItem('lastTask', JSON.stringify({ task_id: 't1', bg_taskid: 'b1', name: 'fake' })));
    await page.evaluate(() => { location.hash = '#/tasks'; });
    const task = page.getByRole('region', { name: 'Move of fake' });
    await task.locator('.status', { hasText: '50 % done.' }).waitFor();
    assert.equal(await task.locator('progress').evaluate((b) => b.value), 0.5);
    assert.match(await task.locator('.status').textContent(), /^50 % done\. Copying the folder\. 512 bytes of 1\.0 KB copied\.$/);
    await task.getByRole('button', { name: 'Stop Move of fake' }).click();
    const stop = page.getByRole('dialog', { name: 'Stop Move of fake?' });
    assert.equal(await focused(), 'Cancel');
    await stop.getByRole('button', { name: 'Cancel' }).click();
    await shot(page, 'task-half');
    status = { finished: true, progress: 1, status: 'SUCCESS' };
    await task.locator('.status', { hasText: /Finished\.$/ }).waitFor();
    assert.equal(await task.locator('progress').evaluate((b) => b.value), 1);
    assert.equal(await task.getByRole('button', { name: 'Stop Move of fake' }).isDisabled(), true);
  } finally {
    await page.unroute('**/webapi/entry.cgi');
  }
});

test('at 400 px the folders stack, nothing pushes the page sideways, and the menu opens', async () => {
  await page.setViewportSize({ width: 400, height: 800 });
  try {
    await folders();
    assert.equal(await overflowsSideways(page), false, 'the page is wider than 400 px');
    await rowAction('vault', 'Edit');
    await page.getByRole('form', { name: 'Edit vault' }).waitFor();
    assert.equal(await overflowsSideways(page), false, 'the form is wider than 400 px');
    for (const hash of ['#/keys', '#/tasks', ...(srv.btrfsVol ? ['#/share/album/snapshots'] : [])]) {
      await go(hash);
      await page.locator('main h2').waitFor();
      await page.waitForLoadState('networkidle');
      assert.equal(await overflowsSideways(page), false, `${hash} is wider than 400 px`);
    }
    await folders();
    await row('vault').getByRole('button', { name: 'Actions of vault' }).click();
    await row('vault').getByRole('menuitem', { name: 'Lock' }).waitFor();
    await page.screenshot({ path: path.join(process.env.TANE_BUILD_DIR, 'screenshots', 'narrow-menu-400.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Actions of vault');
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
  assert.deepEqual(page.problems.filter((p) => !p.includes('Failed to load resource')), []);
});
