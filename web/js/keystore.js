// The key store (TANE.Core.Share.KeyManager.*): made in a shared folder or the system's
// place, unlocked by its passphrase (kept in this view only, never stored), its keys with
// add / edit / delete / export / unlock-the-folders, automatic mounting, its settings, the
// machine key, and the clone of the store for another machine.
import { call, upload, download } from './api.js';
import { h, clear, field, select, ask, formDialog, problemList, saveBlob } from './dom.js';
import { say } from './msg.js';

const KM = 'TANE.Core.Share.KeyManager';
const SYSTEM = '/usr/tane/etc/.encrypt';
const CYPHERS = [['0', 'Sealed with the store\'s passphrase'], ['1', 'Sealed with this machine\'s key (unlocks at start)']];
let passphrase = '';  // of the store, while the view is open

async function folders() {
  try {
    return (await call('TANE.Core.Share', 'list', { offset: 0, limit: 500, additional: ['encryption'] })).shares;
  } catch (e) {
    say(e.message);
    return [];
  }
}

export async function showKeyStore(view) {
  passphrase = '';
  let stores = [];
  let conf = null;
  try {
    stores = (await call(`${KM}.Store`, 'explore')).stores || [];
    if (stores.length) conf = await call(`${KM}.Store`, 'get');
  } catch (e) {
    say(e.message);
  }
  const shares = await folders();
  const box = h('div', { class: 'keystore' });
  clear(view, h('h2', { text: 'Key store' }),
    h('p', { class: 'help', text: 'The key store keeps the keys of encrypted folders, so that one passphrase unlocks them all, or the system unlocks them at start.' }),
    box, h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));
  if (!stores.length) drawCreate(box, shares, () => showKeyStore(view));
  else drawUnlock(box, conf, shares, () => showKeyStore(view));
}

function drawCreate(box, shares, done) {
  const where = select('Place of the store', [['system', `The system (${SYSTEM})`],
    ...shares.filter((s) => !s.encryption).map((s) => [`share:${s.name}`, `The shared folder ${s.name}`])], 'system');
  const pass = field('Passphrase', { type: 'password', autocomplete: 'new-password' });
  const pass2 = field('Passphrase again', { type: 'password', autocomplete: 'new-password' });
  const problems = problemList('Problems with the key store');
  const form = h('form', { 'aria-label': 'Create the key store', novalidate: true }, h('h3', { text: 'Create the key store' }),
    h('p', { text: 'There is no key store on this system yet.' }), where.row, pass.row, pass2.row, problems.el,
    h('button', { type: 'submit', text: 'Create key store' }));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const found = [];
    if (!pass.input.value) found.push('Give the store a passphrase.');
    else if (pass.input.value !== pass2.input.value) found.push('The two passphrases differ.');
    problems.show(found);
    if (found.length) return;
    try {
      const v = where.input.value;
      if (v === 'system') await call(`${KM}.Store`, 'init', { share_path: SYSTEM, passphrase: pass.input.value }, 2);
      else await call(`${KM}.Store`, 'init', { share_name: v.slice(6), passphrase: pass.input.value });
      say('The key store is made.', 'note');
      done();
    } catch (e) {
      problems.show([e.message]);
    }
  });
  clear(box, form);
}

function drawUnlock(box, conf, shares, done) {
  const pass = field('Passphrase of the key store', { type: 'password', autocomplete: 'current-password' });
  const problems = problemList('Problems unlocking the key store');
  const form = h('form', { 'aria-label': 'Unlock the key store', novalidate: true }, h('h3', { text: 'Unlock the key store' }),
    h('p', { text: `The store is at ${conf ? conf.keystore_path : 'its place'}.` }), pass.row, problems.el,
    h('button', { type: 'submit', text: 'Unlock key store' }));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!pass.input.value) { problems.show(['Give the passphrase.']); return; }
    try {
      await call(`${KM}.Store`, 'verify', { passphrase: pass.input.value });
    } catch (e) {
      problems.show([e.code === 3300 ? 'The passphrase does not open the key store.' : e.message]);
      pass.input.select();
      return;
    }
    passphrase = pass.input.value;
    drawStore(box, conf, shares, done);
  });
  clear(box, form, h('section', { 'aria-label': 'Machine key' }, machineKey()));
  pass.input.focus();
}

async function drawStore(box, conf, shares, done) {
  let keys = [];
  try {
    keys = (await call(`${KM}.Key`, 'list')).keys || [];
  } catch (e) {
    say(e.message);
  }
  const picked = new Set();
  const table = h('table', { class: 'grid stack', 'aria-label': 'Keys in the store' });
  const rows = keys.map((k) => {
    const box2 = h('input', { type: 'checkbox', 'aria-label': `Select the key of ${k.share_name}` });
    box2.addEventListener('change', () => { if (box2.checked) picked.add(k.share_uuid); else picked.delete(k.share_uuid); });
    return h('tr', { dataset: { name: k.share_name } }, h('td', {}, box2), h('th', { scope: 'row', text: k.share_name }),
      h('td', { dataset: { label: 'Description' }, text: k.description || '' }),
      h('td', { dataset: { label: 'Sealed with' }, text: k.cypher_type === 1 ? 'Machine key' : 'Passphrase' }),
      h('td', { dataset: { label: 'At start' }, text: k.auto_mount ? 'Unlocked at start' : 'Stays locked' }),
      h('td', {}, h('button', { type: 'button', text: 'Edit', 'aria-label': `Edit the key of ${k.share_name}`, onclick: () => editKey(k, reload) })));
  });
  clear(table, h('caption', { text: `${keys.length} key${keys.length === 1 ? '' : 's'}` }),
    h('thead', {}, h('tr', {}, ['Select', 'Folder', 'Description', 'Sealed with', 'At start', 'Actions'].map((t) => h('th', { scope: 'col', text: t })))),
    h('tbody', {}, rows.length ? rows : h('tr', {}, h('td', { colspan: 6, text: 'No keys yet.' }))));
  const reload = () => drawStore(box, conf, shares, done);
  const chosen = () => {
    if (!picked.size) say('Select at least one key.');
    return [...picked];
  };
  const bar = h('div', { class: 'toolbar' },
    h('button', { type: 'button', text: 'Add a key', onclick: () => addKey(shares, keys, reload) }),
    h('button', { type: 'button', text: 'Unlock the selected folders', onclick: () => mountKeys(chosen(), reload) }),
    h('button', { type: 'button', text: 'Export the selected keys', onclick: () => exportKeys(chosen()) }),
    h('button', { type: 'button', text: 'Delete the selected keys', onclick: () => deleteKeys(chosen(), keys, reload) }));
  const more = h('div', { class: 'toolbar' },
    h('button', { type: 'button', text: 'Change passphrase', onclick: () => changePassphrase() }),
    h('button', { type: 'button', text: 'Move the store', onclick: () => moveStore(shares, done) }),
    h('button', { type: 'button', text: 'Clone the store for another machine', onclick: () => cloneStore(shares) }),
    h('button', { type: 'button', text: 'Import automatic-mount keys', onclick: () => importAuto(reload) }));
  const eject = field('Forget the passphrase after the system has started (eject after boot)', { type: 'checkbox', checked: conf && conf.eject_after_boot });
  eject.input.addEventListener('change', async () => {
    try {
      await call(`${KM}.Store`, 'set', { eject_after_boot: eject.input.checked });
      say('Key store setting saved.', 'note');
    } catch (e) {
      say(e.message);
      eject.input.checked = !eject.input.checked;
    }
  });
  clear(box, h('p', { text: `Unlocked. The store is at ${conf ? conf.keystore_path : ''}.` }), bar, h('div', { class: 'scroll' }, table), more,
    h('section', { 'aria-label': 'Key store settings' }, h('h3', { text: 'Settings' }), eject.row),
    h('section', { 'aria-label': 'Machine key' }, machineKey()));
}

function machineKey() {
  const out = h('div', {}, h('h3', { text: 'Machine key' }));
  const show = h('button', { type: 'button', text: 'Show the machine key' });
  show.addEventListener('click', async () => {
    try {
      const k = await call(`${KM}.MachineKey`, 'get');
      clear(out, h('h3', { text: 'Machine key' }), h('p', { text: 'Give these to the machine that clones its key store for this one.' }),
        h('dl', {}, h('dt', { text: 'Machine id' }), h('dd', { class: 'mono', text: k.machine_uuid }),
          h('dt', { text: 'Public key' }), h('dd', { class: 'mono', text: k.public_key })));
    } catch (e) {
      say(e.message);
    }
  });
  out.append(show);
  return out;
}

function addKey(shares, keys, done) {
  const encrypted = shares.filter((s) => s.encryption > 0);
  if (!encrypted.length) { say('There is no encrypted folder to add a key for.'); return; }
  let folder; let cypher; let byFile; let pw; let file;
  formDialog('Add a key', (form) => {
    folder = select('Encrypted folder', encrypted.map((s) => [s.name, s.name]), encrypted[0].name);
    cypher = select('Seal the key', CYPHERS, '0');
    byFile = field('Use the folder\'s key file instead of its password', { type: 'checkbox' });
    pw = field('Password of the folder', { type: 'password', autocomplete: 'off' });
    file = field('Key file', { type: 'file', accept: '.key' });
    file.row.hidden = true;
    byFile.input.addEventListener('change', () => { pw.row.hidden = byFile.input.checked; file.row.hidden = !byFile.input.checked; });
    form.append(folder.row, cypher.row, byFile.row, pw.row, file.row);
  }, async () => {
    const name = folder.input.value;
    try {
      if (byFile.input.checked) {
        if (!file.input.files[0]) return ['Choose the key file.'];
        await upload(`${KM}.Key`, 'add_by_file', { share_name: name, share_cypher: cypher.input.value, passphrase }, { share_password_file_tmp: file.input.files[0] });
      } else {
        if (!pw.input.value) return ['Give the folder\'s password.'];
        await call(`${KM}.Key`, 'add', { share_name: name, share_password: pw.input.value, share_cypher: Number(cypher.input.value), passphrase });
      }
    } catch (e) {
      return [keys.some((k) => k.share_name === name) && e.code === 3300 ? `The store holds a key of ${name} already.` : e.message];
    }
    say(`The key of ${name} is in the store.`, 'note');
    done();
    return [];
  }, 'Add key');
}

function editKey(k, done) {
  let desc; let auto;
  formDialog(`Edit the key of ${k.share_name}`, (form) => {
    desc = field('Description', { value: k.description || '' });
    auto = field('Unlock this folder when the system starts', { type: 'checkbox', checked: k.auto_mount });
    form.append(desc.row, auto.row);
  }, async () => {
    try {
      await call(`${KM}.Key`, 'set', { key_array: [{ share_uuid: k.share_uuid, description: desc.input.value, auto_mount: auto.input.checked }], passphrase });
    } catch (e) {
      return [e.message];
    }
    say(`The key of ${k.share_name} is saved.`, 'note');
    done();
    return [];
  }, 'Save');
}

async function mountKeys(uuids, done) {
  if (!uuids.length) return;
  try {
    await call(`${KM}.Key`, 'mount', { uuid_array: uuids, passphrase });
    say(`Unlocked ${uuids.length} folder${uuids.length === 1 ? '' : 's'} from the key store.`, 'note');
  } catch (e) {
    say(e.message);
  }
  done();
}

async function exportKeys(uuids) {
  if (!uuids.length) return;
  try {
    const { blob, name } = await download(`${KM}.Key`, 'export', { uuid_array: uuids, passphrase }, 'keys.zip');
    saveBlob(blob, name);
    say(`The keys are saved as ${name}.`, 'note');
  } catch (e) {
    say(e.message);
  }
}

async function deleteKeys(uuids, keys, done) {
  if (!uuids.length) return;
  const names = keys.filter((k) => uuids.includes(k.share_uuid)).map((k) => k.share_name);
  const yes = await ask({
    title: `Delete ${uuids.length} key${uuids.length === 1 ? '' : 's'} from the store?`, confirm: 'Delete keys', lines: names,
    body: h('p', { text: 'The folders stay; they are then unlocked only with their passwords or key files.' }),
  });
  if (!yes) return;
  try {
    await call(`${KM}.Key`, 'delete', { uuid_array: uuids, passphrase });
    say('Keys deleted.', 'note');
  } catch (e) {
    say(e.message);
  }
  done();
}

function changePassphrase() {
  let next; let next2;
  formDialog('Change the passphrase', (form) => {
    next = field('New passphrase', { type: 'password', autocomplete: 'new-password' });
    next2 = field('New passphrase again', { type: 'password', autocomplete: 'new-password' });
    form.append(next.row, next2.row);
  }, async () => {
    if (!next.input.value) return ['Give the new passphrase.'];
    if (next.input.value !== next2.input.value) return ['The two passphrases differ.'];
    try {
      await call(`${KM}.Store`, 'change_passphrase', { old_passphrase: passphrase, new_passphrase: next.input.value });
    } catch (e) {
      return [e.message];
    }
    passphrase = next.input.value;
    say('The passphrase is changed.', 'note');
    return [];
  }, 'Change passphrase');
}

function moveStore(shares, done) {
  let where; let next;
  formDialog('Move the key store', (form) => {
    where = select('New place', [['system', `The system (${SYSTEM})`],
      ...shares.filter((s) => !s.encryption).map((s) => [s.name, `The shared folder ${s.name}`])], 'system');
    next = field('Passphrase at the new place', { type: 'password', autocomplete: 'new-password' });
    form.append(where.row, next.row);
  }, async () => {
    if (!next.input.value) return ['Give the passphrase for the store at its new place.'];
    const share = shares.find((s) => s.name === where.input.value);
    let location = SYSTEM;
    if (share) {
      try {
        location = await folderPath(share.name);
      } catch (e) {
        return [e.message];
      }
    }
    try {
      await call(`${KM}.Store`, 'change_location', { new_location: location, old_passphrase: passphrase, new_passphrase: next.input.value });
    } catch (e) {
      return [e.message];
    }
    say(`The key store is moved to ${location}.`, 'note');
    done();
    return [];
  }, 'Move store');
}

// The path of a shared folder: its volume and its name (the web API answers no path).
async function folderPath(name) {
  const s = await call('TANE.Core.Share', 'get', { name });
  return `${s.vol_path}/${name}`;
}

function cloneStore(shares) {
  let src; let dst; let uuid; let key;
  formDialog('Clone the key store for another machine', (form) => {
    const names = shares.filter((s) => !s.encryption).map((s) => [s.name, s.name]);
    src = select('Folder that holds this store', names, names[0] && names[0][0]);
    dst = select('Folder for the clone', names, names[0] && names[0][0]);
    uuid = field('Machine id of the other machine');
    key = field('Public key of the other machine', { tag: 'textarea', rows: 3 });
    form.append(h('p', { text: 'The other machine shows its id and public key under Machine key.' }), src.row, dst.row, uuid.row, key.row);
  }, async () => {
    if (!uuid.input.value.trim() || !key.input.value.trim()) return ['Give the other machine\'s id and public key.'];
    try {
      await call(`${KM}.Store`, 'clone', {
        src_share_name: src.input.value, dst_share_name: dst.input.value,
        dst_machine_uuid: uuid.input.value.trim(), dst_public_key: key.input.value.trim(), passphrase,
      });
    } catch (e) {
      return [e.message];
    }
    say(`The key store is cloned into ${dst.input.value}.`, 'note');
    return [];
  }, 'Clone store');
}

async function importAuto(done) {
  let list;
  try {
    list = (await call(`${KM}.AutoKey`, 'list')).keys || [];
  } catch (e) {
    say(e.message);
    return;
  }
  if (!list.length) { say('No folder keeps a key for mounting at start.', 'note'); return; }
  const overwrite = field('Replace the keys the store holds already', { type: 'checkbox' });
  const yes = await ask({
    title: 'Import the keys of folders mounted at start?', confirm: 'Import keys', danger: false,
    lines: list.map((k) => `${k.share_name}: ${k.share_status === 'Existed' ? 'in the store already' : 'new'}`), body: overwrite.row,
  });
  if (!yes) return;
  try {
    await call(`${KM}.AutoKey`, 'migrate', { overwrite: overwrite.input.checked });
    say('The keys are imported.', 'note');
  } catch (e) {
    say(e.message);
  }
  done();
}
