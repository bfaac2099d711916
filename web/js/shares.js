// The shared folders table: one page of `list` at a time (offset, limit, substr), sorting of
// the page on screen (numbers as numbers), each folder's actions in its menu, and delete
// after the pre-check's warnings.
import { call } from './api.js';
import { h, clear, field, select, drawPager, ask, rowMenu, formatSize, compareValues } from './dom.js';
import { say } from './msg.js';
import { warningLines } from './texts.js';
import { lockFolder, unlockFolder, exportKey, verifyKey } from './crypto.js';
import { cloneFolder } from './clone.js';

const API = 'TANE.Core.Share';
const EXTRAS = ['hidden', 'recyclebin', 'encryption', 'share_quota', 'snapshot_count',
  'is_force_readonly', 'force_readonly_reason', 'support_snapshot', 'is_share_moving'];
const state = { offset: 0, limit: 50, substr: '', sort: 'name', dir: 1 };
const MB = 1024 * 1024;

// [id, title, text of a cell, value it sorts by]
const columns = [
  ['name', 'Name', (s) => s.name],
  ['desc', 'Description', (s) => s.desc],
  ['vol_path', 'Volume', (s) => s.vol_path],
  ['encryption', 'Encryption', (s) => ['No', 'Locked', 'Unlocked'][s.encryption] || 'No', (s) => s.encryption || 0],
  ['recycle', 'Recycle bin', (s) => (s.enable_recycle_bin ? (s.recycle_bin_admin_only ? 'On (administrators)' : 'On') : 'Off')],
  ['quota', 'Quota', quotaText, (s) => (s.quota_value === undefined ? null : s.quota_value)],
  ['snapshots', 'Snapshots', (s) => (s.snapshot_info && s.snapshot_info.snapshot_count !== undefined ? s.snapshot_info.snapshot_count : '—'),
    (s) => (s.snapshot_info && s.snapshot_info.snapshot_count !== undefined ? s.snapshot_info.snapshot_count : null)],
  ['readonly', 'Read-only', (s) => (s.is_force_readonly ? (s.force_readonly_reason || 'Yes') : 'No')],
];

// The quota and its use (both in MB from the server) in units.
function quotaText(s) {
  if (s.quota_value === undefined) return '—';
  const used = `${formatSize(s.share_quota_used * MB)} used`;
  return s.quota_value ? `${formatSize(s.quota_value * MB)} (${used})` : `None (${used})`;
}

export async function showShares(view) {
  const filter = field('Filter by name', { type: 'search', value: state.substr, placeholder: 'part of a name' });
  const size = select('Rows per page', [['25', '25'], ['50', '50'], ['100', '100'], ['500', '500']], String(state.limit));
  const table = h('table', { class: 'grid stack', 'aria-label': 'Shared folders' });
  const pager = h('div', { class: 'pager' });
  let timer = 0;
  filter.input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.substr = filter.input.value; state.offset = 0; load(); }, 250);
  });
  size.input.addEventListener('change', () => { state.limit = Number(size.input.value); state.offset = 0; load(); });
  clear(view,
    h('h2', { text: 'Shared folders' }),
    h('div', { class: 'toolbar' }, filter.row, size.row,
      h('a', { class: 'button', href: '#/share-new', text: 'Create folder' }),
      h('a', { class: 'button', href: '#/keys', text: 'Key store' })),
    h('div', { class: 'scroll' }, table), pager);

  let shares = [];
  let total = 0;
  async function load() {
    try {
      const data = await call(API, 'list', { offset: state.offset, limit: state.limit, substr: state.substr, additional: EXTRAS });
      shares = data.shares;
      total = data.total;
      draw();
    } catch (e) {
      say(e.message);
    }
  }

  function sortBy(id) {
    state.dir = state.sort === id ? -state.dir : 1;
    state.sort = id;
    draw();
    table.querySelector(`button.sort[data-col="${id}"]`).focus();
  }

  function draw() {
    const col = columns.find((c) => c[0] === state.sort) || columns[0];
    const key = col[3] || col[2];
    const rows = [...shares].sort((a, b) => compareValues(key(a), key(b)) * state.dir);
    const head = h('tr', {}, columns.map(([id, title]) => h('th', {
      scope: 'col', 'aria-sort': id === state.sort ? (state.dir > 0 ? 'ascending' : 'descending') : 'none',
    }, h('button', { type: 'button', class: 'sort', dataset: { col: id }, onclick: () => sortBy(id) },
      title, id === state.sort ? h('span', { 'aria-hidden': 'true', text: state.dir > 0 ? ' ▲' : ' ▼' }) : null))),
    h('th', { scope: 'col', text: 'Actions' }));
    const body = rows.map((s) => h('tr', { dataset: { name: s.name } },
      columns.map(([id, title, fn], i) => (i === 0 ? h('th', { scope: 'row', class: `c-${id}`, text: fn(s) })
        : id === 'desc' ? h('td', { class: 'c-desc', dataset: { label: title } }, h('div', { class: 'clamp', title: fn(s), text: fn(s) }))
          : h('td', { class: `c-${id}`, dataset: { label: title }, text: fn(s) }))),
      h('td', { class: 'actions', dataset: { label: 'Actions' } }, actionsOf(s))));
    clear(table, h('caption', { text: `${total} shared folder${total === 1 ? '' : 's'}` }),
      h('thead', {}, head), h('tbody', {}, body.length ? body : h('tr', {}, h('td', { colspan: columns.length + 1, text: 'No shared folders.' }))));
    drawPager(pager, state, shares.length, total, load);
  }

  function actionsOf(s) {
    const go = (where) => () => { location.hash = `#/share/${encodeURIComponent(s.name)}/${where}`; };
    const items = [['Edit', go('edit')], ['Permissions', go('permissions')]];
    if (s.support_snapshot) items.push(['Snapshots', go('snapshots')]);
    if (s.encryption === 1) items.push(['Unlock', () => unlockFolder(s.name, load)]);
    if (s.encryption === 2) items.push(['Lock', () => lockFolder(s.name, load)]);
    if (s.encryption > 0) items.push(['Export key', () => exportKey(s.name)], ['Check password', () => verifyKey(s.name)]);
    items.push(['Clone', () => cloneFolder(s, '', load)], ['Delete', () => askDelete(s.name), { danger: true }]);
    return rowMenu(`Actions of ${s.name}`, items);
  }

  async function askDelete(name) {
    let warnings;
    let blocked = false;
    let why = '';
    try {
      warnings = await call(API, 'validate_delete', { name });
    } catch (e) {
      blocked = true;
      warnings = e.errors;
      why = e.message;
    }
    const lines = warningLines(warnings);
    const yes = await ask({
      title: `Delete the shared folder ${name}?`, confirm: `Delete ${name}`, lines, blocked,
      body: h('div', {}, why ? h('p', { class: 'bad', text: why }) : null,
        lines.length ? null : h('p', { text: 'The pre-check found no warnings.' }),
        h('p', { text: blocked ? 'The folder cannot be deleted while these stand.' : 'Its data will be removed; this cannot be undone.' })),
    });
    if (!yes) return;
    try {
      const after = await call(API, 'delete', { name });
      const notes = warningLines(after);
      say(`Deleted ${name}.${notes.length ? ` ${notes.join(' ')}` : ''}`, 'note');
      load();
    } catch (e) {
      say(e.message);
    }
  }

  await load();
}
