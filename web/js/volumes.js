// The volumes the page knows of: those the folders lie on (the web API lists no volumes of
// its own), each with its kind when a folder there tells it (snapshots mean btrfs).
import { call } from './api.js';
import { h, uid } from './dom.js';

export async function knownVolumes() {
  const vols = new Map();
  try {
    const data = await call('TANE.Core.Share', 'list', { offset: 0, limit: 500, additional: ['support_snapshot'] });
    for (const s of data.shares) {
      const kind = s.support_snapshot ? 'btrfs' : 'directory';
      if (!vols.has(s.vol_path) || kind === 'btrfs') vols.set(s.vol_path, kind);
    }
  } catch (e) { /* the list only suggests volumes */ }
  return vols;
}

export function kindText(kind) {
  return kind === 'btrfs' ? 'btrfs volume: snapshots, quota, copy-on-write' : kind === 'directory' ? 'directory volume: no snapshots or quota' : 'kind not known yet';
}

// A volume field: a text input with the known volumes offered, and a line naming the kind of
// the one chosen. onKind(kind) runs whenever the choice changes.
export function volumeField(label, value, vols, onKind) {
  const id = uid('vol');
  const listId = uid('vols');
  const help = uid('volhelp');
  const input = h('input', { id, name: 'vol_path', value: value || '', list: listId, required: true, 'aria-describedby': help, autocomplete: 'off' });
  const list = h('datalist', { id: listId }, [...vols].map(([v, kind]) => h('option', { value: v, text: kind })));
  const note = h('p', { id: help, class: 'help' });
  const update = () => {
    const kind = vols.get(input.value);
    note.textContent = input.value ? kindText(kind) : `Known volumes: ${[...vols.keys()].join(', ') || 'none yet'}`;
    if (onKind) onKind(kind);
  };
  input.addEventListener('input', update);
  update();
  return { row: h('div', { class: 'field' }, h('label', { for: id, text: label }), input, list, note), input };
}
