// One table of texts for every code the server answers; every view shows errors through it.
// The sentences live in codes.json, which the API description (openapi.json) is made from too.
import codes from '../codes.json' with { type: 'json' };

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
