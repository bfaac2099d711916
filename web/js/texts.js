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
};

export function sentence(code) {
  const text = codes[code];
  return text ? `${text} (code ${code})` : `The server answered error code ${code}.`;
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
