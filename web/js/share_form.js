// Create and edit forms of a shared folder: `create` with a shareinfo object, `set` for an
// edit (a change of volume or encryption starts a background task on the server).
import { call } from './api.js';
import { h, clear, field } from './dom.js';
import { say } from './msg.js';
import { nameProblem, passwordProblem, volumeProblem } from './checks.js';
import { warningLines } from './texts.js';

const API = 'TANE.Core.Share';

export async function showShareForm(view, name) {
  let share = null;
  if (name !== null) {
    try {
      share = await call(API, 'get', { name, additional: ['hidden', 'recyclebin', 'advance_setting', 'advance_privilege', 'encryption', 'enable_share_cow', 'enable_share_compress'] });
    } catch (e) {
      if (e.code === 106) return;  // the login form has replaced the view
      say(e.message);
      clear(view, h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));
      return;
    }
  }
  const volumes = h('datalist', { id: 'volumes' });
  try {
    const listed = await call(API, 'list', { offset: 0, limit: 200 });
    for (const v of new Set(listed.shares.map((s) => s.vol_path))) volumes.append(h('option', { value: v }));
  } catch (e) { /* the list only suggests volumes */ }

  const f = {
    name: field('Name', { name: 'name', value: share ? share.name : '', required: true, 'aria-describedby': 'name-help' }),
    desc: field('Description', { name: 'desc', value: share ? share.desc : '' }),
    vol: field('Volume', { name: 'vol_path', value: share ? share.vol_path : '', list: 'volumes', required: true }),
    hidden: field('Hidden in the network neighbourhood', { type: 'checkbox', checked: share && share.hidden }),
    hideUnreadable: field('Hide entries a user cannot read', { type: 'checkbox', checked: share && share.hide_unreadable }),
    recycle: field('Recycle bin', { type: 'checkbox', checked: share && share.enable_recycle_bin }),
    recycleAdmin: field('Recycle bin for administrators only', { type: 'checkbox', checked: share && share.recycle_bin_admin_only }),
    noList: field('Disable directory listing', { type: 'checkbox', checked: share && share.disable_list }),
    noModify: field('Disable modification', { type: 'checkbox', checked: share && share.disable_modify }),
    noDownload: field('Disable download', { type: 'checkbox', checked: share && share.disable_download }),
    encryption: field('Encrypt this folder', { type: 'checkbox', checked: share && share.encryption > 0 }),
    password: field('Encryption password', { type: 'password', autocomplete: 'new-password' }),
    autoMount: field('Mount the encrypted folder at start', { type: 'checkbox', checked: share && share.enc_auto_mount }),
    cow: field('Copy-on-write (btrfs)', { type: 'checkbox', checked: !share || share.enable_share_cow !== false }),
    compress: field('Compression (btrfs)', { type: 'checkbox', checked: share && share.enable_share_compress }),
  };
  const problems = h('ul', { class: 'problems', 'aria-live': 'polite' });
  const submit = h('button', { type: 'submit', text: share ? 'Save' : 'Create' });
  const form = h('form', { class: 'share-form', 'aria-label': share ? `Edit ${share.name}` : 'Create a shared folder', novalidate: true },
    h('h2', { text: share ? `Edit shared folder ${share.name}` : 'Create a shared folder' }),
    f.name.row, h('p', { id: 'name-help', class: 'help', text: 'Up to 64 bytes; not / \\ : * ? " < > |' }),
    f.desc.row, f.vol.row, volumes,
    h('fieldset', {}, h('legend', { text: 'Access' }), f.hidden.row, f.hideUnreadable.row, f.noList.row, f.noModify.row, f.noDownload.row),
    h('fieldset', {}, h('legend', { text: 'Recycle bin' }), f.recycle.row, f.recycleAdmin.row),
    h('fieldset', {}, h('legend', { text: 'Encryption' }), f.encryption.row, f.password.row, f.autoMount.row),
    h('fieldset', {}, h('legend', { text: 'Storage' }), f.cow.row, f.compress.row),
    problems, h('div', { class: 'buttons' }, submit, h('a', { class: 'button', href: '#/shares', text: 'Cancel' })));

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
      enable_share_cow: f.cow.input.checked,
      enable_share_compress: f.compress.input.checked,
    };
    const wasEnc = share && share.encryption > 0;
    if (!share || f.encryption.input.checked !== wasEnc) {
      info.encryption = f.encryption.input.checked;
      if (info.encryption) info.enc_passwd = f.password.input.value;
    }
    // Only an encrypted folder has the setting: the server refuses it for a plain one.
    if (f.encryption.input.checked) info.enc_auto_mount = f.autoMount.input.checked;
    return info;
  }

  function check(info) {
    const list = [nameProblem(info.name), volumeProblem(info.vol_path)];
    if (info.encryption === true) list.push(passwordProblem(info.enc_passwd));
    if (f.autoMount.input.checked && !f.encryption.input.checked) list.push('Only an encrypted folder can be mounted at start.');
    if (info.recycle_bin_admin_only && !info.enable_recycle_bin) list.push('Turn the recycle bin on to limit it to administrators.');
    return list.filter(Boolean);
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const info = collect();
    const found = check(info);
    clear(problems, found.map((p) => h('li', { text: p })));
    if (found.length) return;
    submit.disabled = true;
    try {
      if (share) {
        const data = await call(API, 'set', { name: share.name, shareinfo: info });
        if (data && data.task_id) {
          // A move, encryption or decryption: the server runs it in the background.
          sessionStorage.setItem('lastTask', JSON.stringify(data));
          say(`Saved; the server started the task ${data.task_id}.`, 'note');
          location.hash = '#/tasks';
          return;
        }
        say(`Saved ${info.name}.`, 'note');
      } else {
        await call(API, 'create', { name: info.name, shareinfo: info });
        say(`Created ${info.name}.`, 'note');
      }
      location.hash = '#/shares';
    } catch (e) {
      say(e.message);
      clear(problems, warningLines(e.errors).map((p) => h('li', { text: p })));
    } finally {
      submit.disabled = false;
    }
  });
  clear(view, form);
  f.name.input.focus();
}
