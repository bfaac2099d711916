// The shared folders table: one page of `list` at a time (offset, limit, substr), sorting of
// the page on screen (numbers as numbers), each folder's actions in its menu, and delete
// after the pre-check's warnings.
import { call } from './api.js';
import { h, clear, field, select, drawPager, ask, rowMenu, formatSize, compareValues } from './dom.js';
import { say } from './msg.js';
import { warningLines } from './texts.js';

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
  // The request first: the view is built while the server answers.
  const first = fetchPage();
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
  async function load(pending) {
    try {
      const data = await (pending || fetchPage());
      shares = data.shares;
      total = data.total;
      draw(true);
    } catch (e) {
      say(e.message);
    }
  }

  function sortBy(id) {
    state.dir = state.sort === id ? -state.dir : 1;
    state.sort = id;
    draw(false);
    table.querySelector(`button.sort[data-col="${id}"]`).focus();
  }

  // A fresh page shows the rows a window holds at once and adds the others in the next
  // frame (the first rows are on screen sooner); a sort redraws them all at once.
  const FIRST_ROWS = 15;
  let drawn = 0;
  function draw(inSteps) {
    const col = columns.find((c) => c[0] === state.sort) || columns[0];
    const key = col[3] || col[2];
    const rows = [...shares].sort((a, b) => compareValues(key(a), key(b)) * state.dir);
    const head = h('tr', {}, columns.map(([id, title]) => h('th', {
      scope: 'col', 'aria-sort': id === state.sort ? (state.dir > 0 ? 'ascending' : 'descending') : 'none',
    }, h('button', { type: 'button', class: 'sort', dataset: { col: id }, onclick: () => sortBy(id) },
      title, id === state.sort ? h('span', { 'aria-hidden': 'true', text: state.dir > 0 ? ' ▲' : ' ▼' }) : null))),
    h('th', { scope: 'col', text: 'Actions' }));
    const now = inSteps ? rows.slice(0, FIRST_ROWS) : rows;
    const body = h('tbody', {}, rows.length ? now.map(rowOf) : h('tr', {}, h('td', { colspan: columns.length + 1, text: 'No shared folders.' })));
    clear(table, h('caption', { text: `${total} shared folder${total === 1 ? '' : 's'}` }), h('thead', {}, head), body);
    drawn += 1;
    const turn = drawn;
    const rest = () => {
      if (turn !== drawn) return;  // a newer page or sort is on screen
      body.append(...rows.slice(now.length).map(rowOf));
      drawPager(pager, state, shares.length, total, load);
    };
    if (now.length < rows.length) requestAnimationFrame(() => setTimeout(rest, 0));
    else rest();
  }

  function rowOf(s) {
    return h('tr', { dataset: { name: s.name } },
      columns.map(([id, title, fn], i) => (i === 0 ? h('th', { scope: 'row', class: `c-${id}`, text: fn(s) })
        : id === 'desc' ? h('td', { class: 'c-desc', dataset: { label: title } }, h('div', { class: 'clamp', title: fn(s), text: fn(s) }))
          : h('td', { class: `c-${id}`, dataset: { label: title }, text: fn(s) }))),
      h('td', { class: 'actions', dataset: { label: 'Actions' } }, actionsOf(s)));
  }

  function actionsOf(s) {
    return rowMenu(`Actions of ${s.name}`, () => itemsOf(s));
  }

  function itemsOf(s) {
    const go = (where) => () => { location.hash = `#/share/${encodeURIComponent(s.name)}/${where}`; };
    const items = [['Edit', go('edit')], ['Permissions', go('permissions')]];
    if (s.support_snapshot) items.push(['Snapshots', go('snapshots')]);
    // The encryption and clone dialogs load when first used.
    const crypto = (fn) => async () => (await import('./crypto.js'))[fn](s.name, load);
    if (s.encryption === 1) items.push(['Unlock', crypto('unlockFolder')]);
    if (s.encryption === 2) items.push(['Lock', crypto('lockFolder')]);
    if (s.encryption > 0) items.push(['Export key', crypto('exportKey')], ['Check password', crypto('verifyKey')]);
    items.push(['Clone', async () => (await import('./clone.js')).cloneFolder(s, '', load)], ['Delete', () => askDelete(s.name), { danger: true }]);
    return items;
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

  await load(first);
}

function fetchPage() {
  return call(API, 'list', { offset: state.offset, limit: state.limit, substr: state.substr, additional: EXTRAS });
}
