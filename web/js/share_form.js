// Create and edit forms of a shared folder: `create` with a shareinfo object, `set` for an
// edit (a change of volume or encryption starts a background task on the server, so the
// page shows `validate_set`'s answer and asks first). Problems, the page's and the
// server's, appear in the list beside the button, and each submit replaces them.
import { call } from './api.js';
import { h, clear, field, select, ask, problemList, formatSize } from './dom.js';
import { say } from './msg.js';
import { nameProblem, passwordProblem, volumeProblem, quotaProblem } from './checks.js';
import { warningLines } from './texts.js';
import { knownVolumes, volumeField } from './volumes.js';
import { saveKey } from './crypto.js';

const API = 'TANE.Core.Share';
const EXTRAS = ['hidden', 'recyclebin', 'advance_setting', 'advance_privilege', 'encryption', 'enable_share_cow',
  'enable_share_compress', 'share_quota', 'support_snapshot', 'snapshot_info'];
const QUOTA_UNITS = [['1', 'MB'], ['1024', 'GB'], ['1048576', 'TB']];

function quotaInUnit(mb) {
  if (!mb) return ['', '1'];
  for (const [mul] of [...QUOTA_UNITS].reverse()) if (mb >= Number(mul) && mb % Number(mul) === 0) return [String(mb / Number(mul)), mul];
  return [String(mb), '1'];
}

export async function showShareForm(view, name) {
  let share = null;
  if (name !== null) {
    try {
      share = await call(API, 'get', { name, additional: EXTRAS });
    } catch (e) {
      if (e.code === 106) return;  // the login form has replaced the view
      say(e.message);
      clear(view, h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));
      return;
    }
  }
  const vols = await knownVolumes();
  const wasEnc = !!(share && share.encryption > 0);
  const btrfsOnly = [];
  const f = {
    name: field('Name', { name: 'name', value: share ? share.name : '', required: true, 'aria-describedby': 'name-help' }),
    desc: field('Description', { name: 'desc', value: share ? share.desc : '' }),
    vol: volumeField('Volume', share ? share.vol_path : (vols.size === 1 ? [...vols.keys()][0] : ''), vols,
      (kind) => { for (const el of btrfsOnly) el.hidden = kind === 'directory'; }),
    hidden: field('Hidden in the network neighbourhood', { type: 'checkbox', checked: share && share.hidden }),
    hideUnreadable: field('Hide entries a user cannot read', { type: 'checkbox', checked: share && share.hide_unreadable }),
    recycle: field('Recycle bin', { type: 'checkbox', checked: share && share.enable_recycle_bin }),
    recycleAdmin: field('Recycle bin for administrators only', { type: 'checkbox', checked: share && share.recycle_bin_admin_only }),
    noList: field('Disable directory listing', { type: 'checkbox', checked: share && share.disable_list }),
    noModify: field('Disable modification', { type: 'checkbox', checked: share && share.disable_modify }),
    noDownload: field('Disable download', { type: 'checkbox', checked: share && share.disable_download }),
    encryption: field('Encrypt this folder', { type: 'checkbox', checked: wasEnc }),
    password: field('Encryption password', { type: 'password', autocomplete: 'new-password', 'aria-describedby': 'pw-help' }),
    password2: field('Password again', { type: 'password', autocomplete: 'new-password' }),
    autoMount: field('Mount the encrypted folder at start', { type: 'checkbox', checked: share && share.enc_auto_mount }),
    eamPassword: field('Password of the folder (to keep its key for mounting at start)', { type: 'password', autocomplete: 'off' }),
    cow: field('Copy-on-write (btrfs)', { type: 'checkbox', checked: !share || share.enable_share_cow !== false }),
    compress: field('Compression (btrfs)', { type: 'checkbox', checked: share && share.enable_share_compress }),
    quota: field('Quota (empty or 0: no limit)', { type: 'number', min: '0', step: 'any', inputmode: 'decimal', value: quotaInUnit(share && share.quota_value)[0] }),
  };
  const unit = select('Quota unit', QUOTA_UNITS, quotaInUnit(share && share.quota_value)[1]);
  const used = share && share.share_quota_used !== undefined ? h('p', { class: 'help', text: `In use: ${formatSize(Number(share.share_quota_used) * 1024 * 1024)}` }) : null;
  const passwordRows = h('div', {}, f.password.row, f.password2.row,
    h('p', { id: 'pw-help', class: 'help', text: 'The server takes 1 to 64 bytes, without control characters. Keep it safe: without it or the key file the folder cannot be opened.' }));
  const syncEnc = () => {
    passwordRows.hidden = !(f.encryption.input.checked && !wasEnc);
    f.autoMount.row.hidden = !f.encryption.input.checked;
    f.eamPassword.row.hidden = !(wasEnc && f.autoMount.input.checked && !share.enc_auto_mount);
  };
  f.encryption.input.addEventListener('change', syncEnc);
  f.autoMount.input.addEventListener('change', syncEnc);
  syncEnc();
  const storage = h('fieldset', {}, h('legend', { text: 'Storage (btrfs volumes)' }), f.cow.row, f.compress.row,
    h('div', { class: 'quota' }, f.quota.row, unit.row), used);
  btrfsOnly.push(storage);
  f.vol.input.dispatchEvent(new Event('input'));
  const problems = problemList('Problems with the form');
  const submit = h('button', { type: 'submit', text: share ? 'Save' : 'Create' });
  const form = h('form', { class: 'share-form', 'aria-label': share ? `Edit ${share.name}` : 'Create a shared folder', novalidate: true },
    h('h2', { text: share ? `Edit shared folder ${share.name}` : 'Create a shared folder' }),
    f.name.row, h('p', { id: 'name-help', class: 'help', text: 'Up to 64 bytes; not / \\ : * ? " < > |' }),
    f.desc.row, f.vol.row,
    h('fieldset', {}, h('legend', { text: 'Access' }), f.hidden.row, f.hideUnreadable.row, f.noList.row, f.noModify.row, f.noDownload.row),
    h('fieldset', {}, h('legend', { text: 'Recycle bin' }), f.recycle.row, f.recycleAdmin.row),
    h('fieldset', {}, h('legend', { text: 'Encryption' }), f.encryption.row, passwordRows, f.autoMount.row, f.eamPassword.row),
    storage, problems.el, h('div', { class: 'buttons' }, submit, h('a', { class: 'button', href: '#/shares', text: 'Cancel' })));

  function collect() {
    const info = {
      name: f.name.input.value,
      vol_path: f.vol.input.value,
      desc: f.desc.input.value,
      hidden: f.hidden.input.checked,
      hide_unreadable: f.hideUnreadable.input.checked,
      enable_recycle_bin: f.recycle.input.checked,
      recycle_bin_admin_only: f.recycleAdmin.input.checked,
      advanceperm: { disable_list: f.noList.input.checked, disable_modify: f.noModify.input.checked, disable_download: f.noDownload.input.checked },
    };
    if (!storage.hidden) {
      info.enable_share_cow = f.cow.input.checked;
      info.enable_share_compress = f.compress.input.checked;
      info.share_quota = Math.round(Number(f.quota.input.value || 0) * Number(unit.input.value));
    }
    const enc = f.encryption.input.checked;
    // The server reads the automatic mounting only together with the encryption flag, and
    // turning it on needs the folder's password to keep the key.
    if (!share || enc !== wasEnc || enc) info.encryption = enc;
    if (enc && !wasEnc) info.enc_passwd = f.password.input.value;
    if (enc) info.enc_auto_mount = f.autoMount.input.checked;
    if (enc && wasEnc && f.autoMount.input.checked && !share.enc_auto_mount) info.eam_passwd = f.eamPassword.input.value;
    return info;
  }

  function check(info) {
    const list = [nameProblem(info.name), volumeProblem(info.vol_path)];
    if (info.enc_passwd !== undefined) {
      list.push(passwordProblem(info.enc_passwd));
      if (f.password.input.value !== f.password2.input.value) list.push('The two passwords differ.');
    }
    if (info.eam_passwd !== undefined && !info.eam_passwd) list.push('Give the folder\'s password to mount it at start.');
    if (info.share_quota !== undefined) list.push(quotaProblem(f.quota.input.value));
    if (info.recycle_bin_admin_only && !info.enable_recycle_bin) list.push('Turn the recycle bin on to limit it to administrators.');
    return list.filter(Boolean);
  }

  // What the server says an edit that moves, renames or converts the folder would disturb;
  // false when the person does not go on.
  async function confirmEdit(info) {
    const moves = info.vol_path !== share.vol_path;
    const converts = info.encryption !== undefined && info.encryption !== wasEnc;
    if (!moves && !converts && info.name === share.name) return true;
    let lines;
    try {
      lines = warningLines(await call(API, 'validate_set', { name: share.name, shareinfo: info }));
    } catch (e) {
      problems.show([e.message, ...warningLines(e.errors)]);
      return false;
    }
    if (!moves && !converts && !lines.length) return true;
    const what = moves ? `Move ${share.name} to ${info.vol_path}` : converts ? `${info.encryption ? 'Encrypt' : 'Decrypt'} ${share.name}` : `Rename ${share.name}`;
    return ask({
      title: `${what}?`, confirm: moves ? 'Move' : converts ? (info.encryption ? 'Encrypt' : 'Decrypt') : 'Rename', lines,
      body: h('p', { text: moves || converts ? 'The folder is copied in the background; it cannot be used until the task ends.' : 'Clients that use the old name lose the folder.' }),
    });
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    say('');
    const info = collect();
    const found = check(info);
    problems.show(found);
    if (found.length) return;
    submit.disabled = true;
    try {
      if (share) {
        if (!(await confirmEdit(info))) return;
        const data = await call(API, 'set', { name: share.name, shareinfo: info });
        if (data && data.task_id) {
          // A move, encryption or decryption: the server runs it in the background.
          sessionStorage.setItem('lastTask', JSON.stringify({ ...data, name: info.name, to: info.vol_path }));
          say(`Saved; the server is working on ${info.name} in the background.`, 'note');
          location.hash = '#/tasks';
          return;
        }
        say(`Saved ${info.name}.`, 'note');
      } else {
        await call(API, 'create', { name: info.name, shareinfo: info });
        if (info.encryption) await offerKey(info.name, info.enc_passwd);
        say(`Created ${info.name}.`, 'note');
      }
      location.hash = '#/shares';
    } catch (e) {
      problems.show([e.message, ...warningLines(e.errors)]);
    } finally {
      submit.disabled = false;
    }
  });
  form.addEventListener('input', () => { form.dataset.dirty = '1'; });
  clear(view, form);
  f.name.input.focus();
}

// Right after an encrypted create: the key file, while the password is at hand.
async function offerKey(name, password) {
  const yes = await ask({
    title: `Save the key file of ${name}?`, confirm: 'Download the key file', danger: false,
    body: h('p', { text: 'The key file unlocks the folder if its password is lost. Keep it apart from the system.' }),
  });
  if (!yes) return;
  try {
    await saveKey(name, password);
  } catch (e) {
    say(e.message);
  }
}
