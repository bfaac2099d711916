// Permissions of a folder (users or groups of one source, the four rights, filter and
// paging of `list`, saved through `set`), and the by-user and by-group views.
import { call } from './api.js';
import { h, clear, field, select, drawPager, ask } from './dom.js';
import { say } from './msg.js';
import { setLeaveGuard } from './leave.js';

const API = 'TANE.Core.Share.Permission';
const TYPES = [['local_user', 'Local users'], ['local_group', 'Local groups'], ['domain_user', 'Domain users'],
  ['domain_group', 'Domain groups'], ['ldap_user', 'Directory users'], ['ldap_group', 'Directory groups'], ['system', 'System users']];
const FILTERS = [['all', 'Everyone'], ['any', 'With any right'], ['deny', 'No access'], ['readonly', 'Read-only'],
  ['writable', 'Read-write'], ['custom', 'Custom']];
const RIGHTS = [['', 'None'], ['deny', 'No access'], ['readonly', 'Read-only'], ['writable', 'Read-write'], ['custom', 'Custom']];
const isGroup = (t) => t.endsWith('_group');

function rightOf(item) {
  if (item.is_deny) return 'deny';
  if (item.is_writable) return 'writable';
  if (item.is_readonly) return 'readonly';
  if (item.is_custom) return 'custom';
  return '';
}

function rightText(item) {
  return (RIGHTS.find((r) => r[0] === rightOf(item)) || RIGHTS[0])[1];
}

export async function showPermissions(view, share) {
  const st = { type: 'local_user', filter: 'all', substr: '', offset: 0, limit: 50 };
  const type = select('Accounts', TYPES, st.type);
  const filter = select('Show', FILTERS, st.filter);
  const search = field('Filter by name', { type: 'search' });
  const table = h('table', { class: 'grid', 'aria-label': `Permissions of ${share}` });
  const pager = h('div', { class: 'pager' });
  const save = h('button', { type: 'button', text: 'Save permissions', disabled: true });
  const changed = new Map();
  let timer = 0;
  // Unsaved changes are not dropped without asking: on a change of account kind, and on
  // leaving the view (the guard of leave.js).
  const keepChanges = async () => !changed.size || ask({
    title: `Discard ${changed.size} unsaved permission change${changed.size === 1 ? '' : 's'}?`, confirm: 'Discard changes',
    body: h('p', { text: 'Save them first to keep them.' }),
  });
  setLeaveGuard(() => changed.size > 0, keepChanges);
  type.input.addEventListener('change', async () => {
    if (!(await keepChanges())) { type.input.value = st.type; return; }
    st.type = type.input.value; st.offset = 0; changed.clear(); load();
  });
  filter.input.addEventListener('change', () => { st.filter = filter.input.value; st.offset = 0; load(); });
  search.input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { st.substr = search.input.value; st.offset = 0; load(); }, 250);
  });
  save.addEventListener('click', async () => {
    const permissions = [...changed.entries()].map(([name, right]) => ({
      name, is_deny: right === 'deny', is_readonly: right === 'readonly', is_writable: right === 'writable', is_custom: right === 'custom',
    }));
    try {
      const data = await call(API, 'set', { name: share, user_group_type: st.type, permissions });
      changed.clear();
      say(data && data.is_ftp_anonymous_chroot_conflict ? 'Saved. Note: this conflicts with the anonymous FTP root.' : 'Permissions saved.', 'note');
      load();
    } catch (e) {
      say(e.message);
    }
  });
  clear(view, h('h2', { text: `Permissions of ${share}` }),
    h('div', { class: 'toolbar' }, type.row, filter.row, search.row, save), h('div', { class: 'scroll' }, table), pager,
    h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));

  async function load() {
    let data;
    try {
      data = await call(API, 'list', { name: share, user_group_type: st.type, permission_type: st.filter, substr: st.substr, offset: st.offset, limit: st.limit });
    } catch (e) {
      say(e.message);
      return;
    }
    const kind = isGroup(st.type) ? 'group' : 'user';
    const rows = data.items.map((item) => {
      const pick = select(`Right of ${item.name}`, RIGHTS, changed.get(item.name) ?? rightOf(item));
      pick.row.querySelector('label').className = 'visually-hidden';
      pick.input.addEventListener('change', () => {
        if (pick.input.value === rightOf(item)) changed.delete(item.name); else changed.set(item.name, pick.input.value);
        save.disabled = changed.size === 0;
      });
      return h('tr', { dataset: { name: item.name } },
        h('th', { scope: 'row' }, h('a', { href: `#/${kind}/${st.type}/${encodeURIComponent(item.name)}`, text: item.name, 'aria-label': `Folders of ${item.name}` })),
        h('td', { text: item.is_admin ? 'Yes' : '' }), h('td', {}, pick.row));
    });
    save.disabled = changed.size === 0;
    clear(table, h('caption', { text: `${data.total} account${data.total === 1 ? '' : 's'}${changed.size ? ` (${changed.size} unsaved)` : ''}` }),
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Name' }), h('th', { scope: 'col', text: 'Administrator' }), h('th', { scope: 'col', text: 'Right' }))),
      h('tbody', {}, rows.length ? rows : h('tr', {}, h('td', { colspan: 3, text: 'No accounts.' }))));
    drawPager(pager, st, data.items.length, data.total, load);
  }
  await load();
}

// The folders one account reaches: `list_by_user` or `list_by_group`.
export async function showByAccount(view, kind, type, name) {
  const st = { offset: 0, limit: 50, substr: '' };
  const search = field('Filter folders by name', { type: 'search' });
  const table = h('table', { class: 'grid', 'aria-label': `Folders of ${name}` });
  const pager = h('div', { class: 'pager' });
  let timer = 0;
  search.input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { st.substr = search.input.value; st.offset = 0; load(); }, 250);
  });
  clear(view, h('h2', { text: `Folders of the ${kind} ${name}` }), h('div', { class: 'toolbar' }, search.row), table, pager,
    h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));
  async function load() {
    let data;
    try {
      data = kind === 'user'
        ? await call(API, 'list_by_user', { name, user_group_type: type, offset: st.offset, limit: st.limit, substr: st.substr })
        : await call(API, 'list_by_group', { name: [name], user_group_type: type, offset: st.offset, limit: st.limit, substr: st.substr });
    } catch (e) {
      say(e.message);
      return;
    }
    const head = [h('th', { scope: 'col', text: 'Folder' }), h('th', { scope: 'col', text: 'Right' })];
    if (kind === 'user') head.push(h('th', { scope: 'col', text: 'Through groups' }));
    const inherit = { na: 'No access', cu: 'Custom', rw: 'Read-write', ro: 'Read-only', '-': 'None' };
    const rows = data.shares.map((s) => h('tr', { dataset: { name: s.name } },
      h('th', { scope: 'row' }, h('a', { href: `#/share/${encodeURIComponent(s.name)}/permissions`, text: s.name, 'aria-label': `Permissions of ${s.name}` })),
      h('td', { text: rightText(s) }), kind === 'user' ? h('td', { text: inherit[s.inherit] || s.inherit || '' }) : null));
    clear(table, h('caption', { text: `${data.total} folder${data.total === 1 ? '' : 's'}` }), h('thead', {}, h('tr', {}, head)),
      h('tbody', {}, rows.length ? rows : h('tr', {}, h('td', { colspan: head.length, text: 'No folders.' }))));
    drawPager(pager, st, data.shares.length, data.total, load);
  }
  await load();
}
