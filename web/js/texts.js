// One table of texts for every code the server answers; every view shows errors through it.
const codes = {
  '-2': 'The server gave an answer the page cannot read.',
  '-1': 'The server cannot be reached.',
  100: 'The server could not run the request.',
  101: 'The request was malformed.',
  102: 'The server does not offer this function.',
  103: 'The server does not offer this action.',
  104: 'The server does not offer this version of the function.',
  105: 'Only administrators may use this page.',
  106: 'Your session has ended. Please log in again.',
  107: 'The request failed on the server (its worker stopped).',
  108: 'The request took too long and was stopped.',
  109: 'A file parameter was refused.',
  110: 'The server\'s function gave no answer.',
  111: 'The request was refused: it did not come from this page.',
  114: 'No task was named.',
  117: 'The task list or its status could not be read.',
  400: 'Wrong account or password.',
  407: 'Too many failed logins: wait a moment and try again.',
  402: 'The shared folder does not exist.',
  403: 'A value in the request is missing or of the wrong kind.',
  413: 'The request is too large.',
  507: 'The task record could not be written.',
  508: 'The task does not exist (it may have ended).',
  509: 'The task could not be started.',
  2626: 'The domain accounts are not available right now.',
  3118: 'The volume is full.',
  3120: 'The name "homes" cannot be used on this volume.',
  3300: 'The operation failed.',
  3301: 'A shared folder of that name exists already.',
  3302: 'Access-control lists are not supported on this volume or for this name.',
  3303: 'Encryption is not supported here.',
  3304: 'The folder path is invalid.',
  3305: 'The folder name is invalid.',
  3307: 'The folder cannot be deleted: see the warnings.',
  3309: 'The system holds the most shared folders it may have.',
  3312: 'The destination folder exists already.',
  3313: 'The volume cannot take this folder.',
  3314: 'The folder\'s volume is read-only.',
  3319: 'The name is refused (it is invalid or in use).',
  3320: 'Writing failed.',
  3321: 'Writing the access-control list failed.',
  3325: 'The folder lies on a network mount.',
  3328: 'The folder is busy; try again.',
  3329: 'The snapshot does not exist.',
  3330: 'The folder is busy, or the snapshot action was refused.',
  3331: 'This folder cannot have snapshots (its volume is not btrfs).',
  3337: 'The snapshot is locked.',
  3339: 'The snapshot\'s saved folder settings cannot be read.',
  3341: 'The folder has the most snapshots it may have.',
  3342: 'The snapshot action was rejected.',
  3343: 'Other settings conflict with this change: see the details.',
  3308: 'The password or key does not open this encrypted folder.',
  3315: 'The encrypted folder is locked: unlock it first.',
  3316: 'No shared folder can be made at the destination.',
  3322: 'The encrypted folder is unlocked already, or it could not be mounted.',
  3323: 'A file system is mounted inside the folder, so it cannot be moved.',
  3324: 'A file system is mounted inside the folder, so it cannot be renamed.',
  3326: 'The key file is damaged or is not a key file.',
  3327: 'A folder the system did not make is in the way at the destination.',
  3333: 'The folder is read-only, so it cannot be restored.',
  3334: 'Something is mounted inside the folder, so it cannot be restored.',
  3338: 'Lock the encrypted folder before restoring it from a snapshot.',
  3340: 'The snapshot holds no folder settings to restore.',
  3344: 'The passphrase does not open the key store.',
  3345: 'A key store cannot be made at that place.',
  5608: 'A name inside the folder is too long for encryption, or a file system is mounted inside.',
};

export function sentence(code) {
  const text = codes[code];
  return text ? `${text} (code ${code})` : `The server answered error code ${code}.`;
}

// The codes that have a sentence (the text test compares them with the server's lists).
export function knownCodes() {
  return Object.keys(codes).map(Number);
}

// A background task's status word as a sentence.
const statusWords = {
  NOT_STARTED: 'Waiting to start.',
  checking: 'Checking the folder and the free space.',
  PROCESSING: 'Copying the folder.',
  progressing: 'Copying the folder.',
  SUCCESS: 'Finished.',
  success: 'Finished.',
  FAILED: 'The task failed.',
  cancelled: 'The task was stopped.',
};
export function statusSentence(word) {
  return statusWords[word] || (word ? `Status: ${String(word).toLowerCase().replace(/_/g, ' ')}.` : '');
}

// Why folders failed a permission migration (the failure detail's keys).
// [one folder, several folders]
const failReasons = {
  other: ['could not be read', 'could not be read'],
  umount_enc: ['is encrypted', 'are encrypted'],
  cifs_share: ['has a network mount inside', 'have a network mount inside'],
  not_support: ['is on a volume without access-control lists', 'are on a volume without access-control lists'],
  migrated_before: ['uses access-control lists already', 'use access-control lists already'],
  service_share: ['is a service folder', 'are service folders'],
  acl_exceed: ['would get more access-control entries than allowed', 'would get more access-control entries than allowed'],
};
export function failureLines(detail) {
  if (!detail || typeof detail !== 'object') return [];
  const lines = [];
  for (const [key, names] of Object.entries(detail)) {
    if (key === 'fail_shares' || !Array.isArray(names) || !names.length) continue;
    const one = names.length === 1;
    const why = failReasons[key] ? failReasons[key][one ? 0 : 1] : `failed (${key})`;
    lines.push(`${names.join(', ')}: ${one ? 'this folder' : 'these folders'} ${why}.`);
  }
  if (!lines.length && Array.isArray(detail.fail_shares) && detail.fail_shares.length) {
    lines.push(`${detail.fail_shares.join(', ')}: not converted.`);
  }
  return lines;
}

// Warning keys of the delete pre-check and the update check.
const warnings = {
  warning_cluster_share: 'Cluster folders',
  warning_mount_point: 'Folders with a mounted file system inside',
  warning_external: 'Folders on external devices',
  warning_homes: 'The home folders root (user homes are on)',
  warning_ftp_anonymousroot: 'The root of anonymous FTP',
  warning_sd_destination: 'The SD card copy destination',
  warning_sd_default_destination: 'The default SD card copy destination',
  warning_usb_destination: 'The USB copy destination',
  warning_usb_default_destination: 'The default USB copy destination',
  warning_disable_service: 'Services that will be turned off',
  warning_pause_service: 'Services that will be paused',
  warning_share_encryption: 'The folder\'s encryption changes',
  hard: 'Conflicts that block the change',
  soft: 'Conflicts to be aware of',
};

// Turns a warning object into lines of text, one per warning.
export function warningLines(obj) {
  const lines = [];
  if (!obj || typeof obj !== 'object') return lines;
  for (const [key, value] of Object.entries(obj)) {
    const title = warnings[key] || key;
    if (key === 'warning_disable_service' && Array.isArray(value)) {
      for (const v of value) lines.push(`${title}: ${v.share}: ${(v.services || []).join(', ')}`);
    } else if ((key === 'hard' || key === 'soft') && value && typeof value === 'object') {
      for (const [name, list] of Object.entries(value)) lines.push(`${title}: ${name}: ${[].concat(list).join('; ')}`);
    } else if (Array.isArray(value)) {
      lines.push(`${title}: ${value.join(', ')}`);
    } else if (value === true) {
      lines.push(title);
    } else {
      lines.push(`${title}: ${value}`);
    }
  }
  return lines;
}
