// Client checks that mirror the server's rules, so a person learns of a bad value before
// sending it; the server checks again and its answer is shown as well.
const enc = new TextEncoder();

// A folder name: 1 to 64 bytes of UTF-8, no control characters, none of / \ : * ? " < > |,
// no blank at either end, not "." or "..", not beginning with "@".
export function nameProblem(name) {
  if (!name) return 'Give the folder a name.';
  if (enc.encode(name).length > 64) return 'The name is longer than 64 bytes.';
  if (name === '.' || name === '..') return 'The name cannot be "." or "..".';
  if (name.startsWith('@')) return 'The name cannot begin with "@".';
  if (name.startsWith(' ') || name.endsWith(' ')) return 'The name cannot begin or end with a blank.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'The name cannot hold control characters.';
  const bad = name.match(/[/\\:*?"<>|]/);
  if (bad) return `The name cannot hold the character ${bad[0]}.`;
  return '';
}

// The password of an encrypted folder: 1 to 64 bytes, no control characters.
export function passwordProblem(pw) {
  if (!pw) return 'An encrypted folder needs a password.';
  if (enc.encode(pw).length > 64) return 'The password is longer than 64 bytes.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(pw)) return 'The password cannot hold control characters.';
  return '';
}

export function volumeProblem(vol) {
  return vol && vol.startsWith('/') ? '' : 'Give the volume\'s path (it begins with "/").';
}

// A quota: empty (no limit) or a number of zero or more.
export function quotaProblem(text) {
  if (text === '') return '';
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 ? '' : 'The quota must be a number of zero or more.';
}
