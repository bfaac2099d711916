// One table of texts for every code the server answers; every view shows errors through it.
// The sentences live in codes.json, which the API description (openapi.json) is made from too.
const codes = await fetch(new URL('../codes.json', import.meta.url))
  .then((r) => r.json())
  .catch(() => ({}));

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
