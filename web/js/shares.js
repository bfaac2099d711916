// The shared folders table: one page of `list` at a time (offset, limit, substr), sorting of
// the page on screen, and delete after the pre-check's warnings.
import { call } from './api.js';
import { h, clear, field, select } from './dom.js';
import { say } from './msg.js';
import { warningLines } from './texts.js';

const API = 'TANE.Core.Share';
const EXTRAS = ['hidden', 'recyclebin', 'encryption', 'share_quota', 'snapshot_count',
  'is_force_readonly', 'force_readonly_reason', 'support_snapshot', 'is_share_moving'];
const state = { offset: 0, limit: 50, substr: '', sort: 'name', dir: 1 };

const columns = [
  ['name', 'Name', (s) => s.name],
  ['desc', 'Description', (s) => s.desc],
  ['vol_path', 'Volume', (s) => s.vol_path],
  ['encryption', 'Encryption', (s) => ['No', 'Yes (locked)', 'Yes (unlocked)'][s.encryption] || 'No'],
  ['recycle', 'Recycle bin', (s) => (s.enable_recycle_bin ? (s.recycle_bin_admin_only ? 'On (administrators)' : 'On') : 'Off')],
  ['quota', 'Quota', (s) => (s.quota_value === undefined ? '—' : (s.quota_value ? `${s.quota_value} (used ${s.share_quota_used})` : 'None'))],
  ['snapshots', 'Snapshots', (s) => (s.snapshot_info && s.snapshot_info.snapshot_count !== undefined ? s.snapshot_info.snapshot_count : '—')],
  ['readonly', 'Read-only', (s) => (s.is_force_readonly ? (s.force_readonly_reason || 'Yes') : 'No')],
];

export async function showShares(view) {
  const filter = field('Filter by name', { type: 'search', value: state.substr, placeholder: 'part of a name' });
  const size = select('Rows per page', [['25', '25'], ['50', '50'], ['100', '100'], ['500', '500']], String(state.limit));
  const table = h('table', { class: 'grid', 'aria-label': 'Shared folders' });
  const pager = h('div', { class: 'pager' });
  const dialog = h('dialog', { 'aria-label': 'Delete folder' });
  let timer = 0;
  filter.input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.substr = filter.input.value; state.offset = 0; load(); }, 250);
  });
  size.input.addEventListener('change', () => { state.limit = Number(size.input.value); state.offset = 0; load(); });
  clear(view,
    h('h2', { text: 'Shared folders' }),
    h('div', { class: 'toolbar' }, filter.row, size.row,
      h('a', { class: 'button', href: '#/share-new', text: 'Create folder' })),
    table, pager, dialog);

  let shares = [];
  async function load() {
    try {
      const data = await call(API, 'list', { offset: state.offset, limit: state.limit, substr: state.substr, additional: EXTRAS });
      shares = data.shares;
      draw(data.total);
    } catch (e) {
      say(e.message);
    }
  }

  function draw(total) {
    const col = columns.find((c) => c[0] === state.sort) || columns[0];
    const key = (s) => { const v = col[2](s); return typeof v === 'number' ? v : String(v ?? '').toLowerCase(); };
    const rows = [...shares].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0) * state.dir);
    const head = h('tr', {}, columns.map(([id, title]) => h('th', {
      scope: 'col', 'aria-sort': id === state.sort ? (state.dir > 0 ? 'ascending' : 'descending') : 'none',
    }, h('button', {
      type: 'button', class: 'sort',
      onclick: () => { state.dir = state.sort === id ? -state.dir : 1; state.sort = id; draw(total); },
    }, title, id === state.sort ? h('span', { 'aria-hidden': 'true', text: state.dir > 0 ? ' ▲' : ' ▼' }) : null))),
    h('th', { scope: 'col', text: 'Actions' }));
    const body = rows.map((s) => h('tr', { dataset: { name: s.name } },
      columns.map(([id, , fn], i) => (i === 0 ? h('th', { scope: 'row', class: `c-${id}`, text: fn(s) })
        : id === 'desc' ? h('td', { class: 'c-desc' }, h('div', { class: 'clamp', title: fn(s), text: fn(s) }))
          : h('td', { class: `c-${id}`, text: fn(s) }))),
      h('td', { class: 'actions' },
        link(`#/share/${encodeURIComponent(s.name)}/edit`, 'Edit', s.name),
        link(`#/share/${encodeURIComponent(s.name)}/permissions`, 'Permissions', s.name),
        s.support_snapshot ? link(`#/share/${encodeURIComponent(s.name)}/snapshots`, 'Snapshots', s.name) : null,
        h('button', { type: 'button', text: 'Delete', 'aria-label': `Delete ${s.name}`, onclick: () => askDelete(s.name) }))));
    clear(table, h('caption', { text: `${total} shared folder${total === 1 ? '' : 's'}` }),
      h('thead', {}, head), h('tbody', {}, body.length ? body : h('tr', {}, h('td', { colspan: columns.length + 1, text: 'No shared folders.' }))));
    const last = Math.min(state.offset + shares.length, total);
    clear(pager,
      h('button', { type: 'button', text: 'Previous page', disabled: state.offset === 0,
        onclick: () => { state.offset = Math.max(0, state.offset - state.limit); load(); } }),
      h('span', { text: total ? `Rows ${state.offset + 1}–${last} of ${total}` : '' }),
      h('button', { type: 'button', text: 'Next page', disabled: last >= total,
        onclick: () => { state.offset += state.limit; load(); } }));
  }

  async function askDelete(name) {
    let warnings = null;
    let blocked = false;
    try {
      warnings = await call(API, 'validate_delete', { name });
    } catch (e) {
      blocked = true;
      warnings = e.errors;
      say(e.message);
    }
    const lines = warningLines(warnings);
    const confirm = h('button', { type: 'button', class: 'danger', text: `Delete ${name}`, disabled: blocked });
    const cancel = h('button', { type: 'button', text: 'Cancel', onclick: () => dialog.close() });
    confirm.addEventListener('click', async () => {
      dialog.close();
      try {
        const after = await call(API, 'delete', { name });
        const notes = warningLines(after);
        say(`Deleted ${name}.${notes.length ? ` ${notes.join(' ')}` : ''}`, 'note');
        load();
      } catch (e) {
        say(e.message);
      }
    });
    clear(dialog, h('h3', { text: `Delete the shared folder ${name}?` }),
      lines.length ? h('ul', { class: 'warnings', 'aria-label': 'Warnings' }, lines.map((l) => h('li', { text: l })))
        : h('p', { text: 'The pre-check found no warnings.' }),
      h('p', { text: 'Its data will be removed.' }), h('div', { class: 'buttons' }, confirm, cancel));
    dialog.showModal();
    (blocked ? cancel : confirm).focus();
  }

  await load();
}

function link(href, text, name) {
  return h('a', { href, text, 'aria-label': `${text} of ${name}` });
}
