// Encrypted folders: lock (after `validate_encrypt` says what it disturbs), unlock with the
// password or with an uploaded key file, export the key file, verify a password.
import { call, upload, download } from './api.js';
import { h, field, ask, formDialog, saveBlob } from './dom.js';
import { say } from './msg.js';
import { warningLines } from './texts.js';
import { passwordProblem } from './checks.js';

const CRYPTO = 'TANE.Core.Share.Crypto';

export async function lockFolder(name, done) {
  let lines;
  try {
    lines = warningLines(await call(CRYPTO, 'validate_encrypt', { name }));
  } catch (e) {
    say(e.message);
    return;
  }
  const yes = await ask({
    title: `Lock the encrypted folder ${name}?`, confirm: `Lock ${name}`, lines,
    body: h('p', { text: 'Its files cannot be reached until it is unlocked again with its password or key file.' }),
  });
  if (!yes) return;
  try {
    await call(CRYPTO, 'encrypt', { name });
    say(`Locked ${name}.`, 'note');
  } catch (e) {
    say(e.message);
  }
  done();
}

export function unlockFolder(name, done) {
  let pw;
  let file;
  let byFile;
  formDialog(`Unlock ${name}`, (form) => {
    byFile = field('Use a key file instead of the password', { type: 'checkbox' });
    pw = field('Password', { type: 'password', autocomplete: 'off' });
    file = field('Key file', { type: 'file', accept: '.key' });
    file.row.hidden = true;
    byFile.input.addEventListener('change', () => { pw.row.hidden = byFile.input.checked; file.row.hidden = !byFile.input.checked; });
    form.append(byFile.row, pw.row, file.row);
  }, async () => {
    try {
      if (byFile.input.checked) {
        const f = file.input.files[0];
        if (!f) return ['Choose the folder\'s key file.'];
        await upload('TANE.Core.Share.CryptoFile', 'decrypt', { name }, { password_file_tmp: f });
      } else {
        if (!pw.input.value) return ['Give the folder\'s password.'];
        await call(CRYPTO, 'decrypt', { name, password: pw.input.value });
      }
    } catch (e) {
      return [e.message];
    }
    say(`Unlocked ${name}.`, 'note');
    done();
    return [];
  }, 'Unlock');
}

// Downloads the key file of name; the password proves the right to it.
export async function saveKey(name, password) {
  const { blob, name: file } = await download(`${CRYPTO}.Key`, 'export', { name, password }, `${name}.key`);
  saveBlob(blob, file);
  return file;
}

export function exportKey(name) {
  let pw;
  formDialog(`Export the key of ${name}`, (form) => {
    pw = field('Password of the folder', { type: 'password', autocomplete: 'off' });
    form.append(h('p', { text: 'The key file unlocks the folder without its password: keep it safe.' }), pw.row);
  }, async () => {
    if (!pw.input.value) return ['Give the folder\'s password.'];
    try {
      const file = await saveKey(name, pw.input.value);
      say(`The key of ${name} is saved as ${file}.`, 'note');
    } catch (e) {
      return [e.message];
    }
    return [];
  }, 'Export key');
}

export function verifyKey(name) {
  let pw;
  formDialog(`Check the password of ${name}`, (form) => {
    pw = field('Password', { type: 'password', autocomplete: 'off' });
    form.append(pw.row);
  }, async () => {
    const problem = passwordProblem(pw.input.value);
    if (problem) return [problem];
    try {
      await call(`${CRYPTO}.Key`, 'verify', { name, password: pw.input.value });
    } catch (e) {
      return [e.message];
    }
    say(`The password opens ${name}.`, 'note');
    return [];
  }, 'Check');
}
