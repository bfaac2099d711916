// Snapshots of a folder: the list with paging, create (description, lock), edit, delete of
// several at once (after asking) with the failures of each, restore and clone from one, the
// schedule with its retention, and the folder's snapshot settings.
import { call } from './api.js';
import { h, clear, field, select, drawPager, ask, rowMenu, formatSize, localTime } from './dom.js';
import { say } from './msg.js';
import { sentence } from './texts.js';
import { cloneFolder } from './clone.js';

const API = 'TANE.Core.Share.Snapshot';
const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

export async function showSnapshots(view, share) {
  const st = { offset: 0, limit: 25, substr: '' };
  const table = h('table', { class: 'grid stack', 'aria-label': `Snapshots of ${share}` });
  const pager = h('div', { class: 'pager' });
  const failures = h('ul', { class: 'problems', 'aria-label': 'Snapshots not deleted' });
  const dialog = h('dialog', { 'aria-label': 'Edit snapshot' });
  const search = field('Filter by description', { type: 'search' });
  const delSel = h('button', { type: 'button', text: 'Delete selected', disabled: true });
  const picked = new Set();
  let timer = 0;
  search.input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { st.substr = search.input.value; st.offset = 0; load(); }, 250);
  });

  const desc = field('Description', { name: 'snap-desc' });
  const lock = field('Locked (protected from deletion)', { type: 'checkbox', checked: true });
  const create = h('form', { class: 'inline', 'aria-label': 'Take a snapshot' }, h('h3', { text: 'Take a snapshot' }), desc.row, lock.row,
    h('button', { type: 'submit', text: 'Take snapshot' }));
  create.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      const time = await call(API, 'create', { name: share, snapinfo: { desc: desc.input.value, lock: lock.input.checked } });
      say(`Snapshot ${time} taken.`, 'note');
      desc.input.value = '';
      load();
    } catch (e) {
      say(e.message);
    }
  });

  delSel.addEventListener('click', async () => {
    const snapshots = [...picked];
    const yes = await ask({
      title: `Delete ${snapshots.length} snapshot${snapshots.length === 1 ? '' : 's'} of ${share}?`, confirm: 'Delete snapshots',
      lines: snapshots.map(localTime), body: h('p', { text: 'Their files are gone for good; locked snapshots stay.' }),
    });
    if (!yes) return;
    try {
      const failed = await call(API, 'delete', { name: share, snapshots });
      const lines = (failed || []).map((f) => Object.entries(f).map(([t, code]) => `${localTime(t)}: ${sentence(code)}`)).flat();
      clear(failures, lines.map((l) => h('li', { text: l })));
      say(lines.length ? `${snapshots.length - lines.length} of ${snapshots.length} snapshots deleted.` : `${snapshots.length} snapshot(s) deleted.`, lines.length ? 'error' : 'note');
    } catch (e) {
      say(e.message);
    }
    picked.clear();
    load();
  });

  let volPath = '';
  try {
    volPath = (await call('TANE.Core.Share', 'get', { name: share })).vol_path;
  } catch (e) { /* the clone form then asks for the volume */ }
  const schedule = h('section', { 'aria-label': 'Snapshot schedule' });
  const settings = h('section', { 'aria-label': 'Snapshot settings' });
  clear(view, h('h2', { text: `Snapshots of ${share}` }), create,
    h('div', { class: 'toolbar' }, search.row, delSel,
      h('button', { type: 'button', text: 'Clone the live folder', onclick: () => cloneFolder({ name: share, vol_path: volPath }, '', () => {}) })),
    failures, h('div', { class: 'scroll' }, table), pager, schedule, settings, dialog,
    h('p', {}, h('a', { href: '#/shares', text: 'Back to the folders' })));

  // Version 2: version 1 leaves out snapshots whose names have the standard time form.
  async function load() {
    let data;
    try {
      data = await call(API, 'list', { name: share, offset: st.offset, limit: st.limit, substr: st.substr, additional: ['desc', 'lock', 'snap_size', 'schedule_snapshot'] }, 2);
    } catch (e) {
      say(e.message);
      return;
    }
    delSel.disabled = picked.size === 0;
    const rows = data.snapshots.map((s) => {
      const box = h('input', { type: 'checkbox', 'aria-label': `Select ${s.time}`, checked: picked.has(s.time) });
      box.addEventListener('change', () => { if (box.checked) picked.add(s.time); else picked.delete(s.time); delSel.disabled = picked.size === 0; });
      const cell = (label, text) => h('td', { dataset: { label }, text });
      return h('tr', { dataset: { time: s.time } }, h('td', { dataset: { label: 'Select' } }, box), h('th', { scope: 'row', title: s.time, text: localTime(s.time) }), cell('Description', s.desc),
        cell('Lock', s.lock ? 'Locked' : ''), cell('Taken', s.schedule_snapshot ? 'Scheduled' : 'Manual'), cell('Size', sizeText(s.snap_size)),
        h('td', { class: 'actions', dataset: { label: 'Actions' } },
          rowMenu(`Actions of ${s.time}`, [['Edit', () => edit(s)], ['Restore the folder', () => restore(share, s.time, load)],
            ['Clone into a new folder', () => cloneFolder({ name: share, vol_path: volPath }, s.time, () => {})]])));
    });
    clear(table, h('caption', { text: `${data.total} snapshot${data.total === 1 ? '' : 's'}` }),
      h('thead', {}, h('tr', {}, ['Select', 'Time (local)', 'Description', 'Lock', 'Taken', 'Size', 'Actions'].map((t) => h('th', { scope: 'col', text: t })))),
      h('tbody', {}, rows.length ? rows : h('tr', {}, h('td', { colspan: 7, text: 'No snapshots.' }))));
    drawPager(pager, st, data.snapshots.length, data.total, load);
  }

  function edit(s) {
    const d = field('Description', { value: s.desc });
    const l = field('Locked', { type: 'checkbox', checked: s.lock });
    const form = h('form', { method: 'dialog' }, h('h3', { text: `Edit snapshot ${s.time}` }), d.row, l.row,
      h('div', { class: 'buttons' }, h('button', { type: 'submit', text: 'Save' }), h('button', { type: 'button', text: 'Cancel', onclick: () => dialog.close() })));
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      dialog.close();
      try {
        await call(API, 'set', { name: share, snapshot: s.time, snapinfo: { desc: d.input.value, lock: l.input.checked } });
        say(`Snapshot ${s.time} saved.`, 'note');
        load();
      } catch (e) {
        say(e.message);
      }
    });
    clear(dialog, form);
    dialog.showModal();
    d.input.focus();
  }

  await Promise.all([load(), drawSchedule(schedule, share), drawSettings(settings, share)]);
}

async function drawSchedule(box, share) {
  let cur = {};
  let retention = null;
  try {
    cur = (await call(API, 'get_schedule', { name: share })) || {};
    const info = await call('TANE.Core.Share', 'get', { name: share, additional: ['snapshot_schedule'] });
    retention = info.snapshot_info ? info.snapshot_info.retention : null;
  } catch (e) {
    say(e.message);
  }
  const sch = cur.schedule || { week_days: [0, 1, 2, 3, 4, 5, 6], hour: 0, minute: 0, repeat_minutes: 0 };
  const on = field('Take snapshots on a schedule', { type: 'checkbox', checked: !!cur.enable_snapshot_schedule });
  const days = DAYS.map((d, i) => field(d, { type: 'checkbox', checked: sch.week_days.includes(i) }));
  const pad = (n) => String(n).padStart(2, '0');
  const time = field('First snapshot of the day', { type: 'time', value: `${pad(sch.hour)}:${pad(sch.minute)}`, required: true });
  const repeat = select('Repeat', [['0', 'Once a day'], ['5', 'Every 5 minutes'], ['15', 'Every 15 minutes'], ['30', 'Every 30 minutes'],
    ['60', 'Every hour'], ['180', 'Every 3 hours'], ['360', 'Every 6 hours'], ['720', 'Every 12 hours']], String(sch.repeat_minutes));
  if (![...repeat.input.options].some((o) => o.selected)) repeat.input.append(h('option', { value: sch.repeat_minutes, selected: true, text: `Every ${sch.repeat_minutes} minutes` }));
  const problems = h('ul', { class: 'problems' });
  const form = h('form', { 'aria-label': 'Snapshot schedule' }, h('h3', { text: 'Schedule' }), on.row,
    h('fieldset', {}, h('legend', { text: 'Days' }), days.map((d) => d.row)), time.row, repeat.row,
    h('p', { class: 'retention', text: retentionText(retention) }),
    problems, h('button', { type: 'submit', text: 'Save schedule' }));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const weekDays = days.map((d, i) => (d.input.checked ? i : -1)).filter((i) => i >= 0);
    const m = /^(\d{2}):(\d{2})/.exec(time.input.value);
    const found = [];
    if (on.input.checked && !weekDays.length) found.push('Pick at least one day.');
    if (!m) found.push('Give the time as hours and minutes.');
    clear(problems, found.map((p) => h('li', { text: p })));
    if (found.length) return;
    try {
      await call(API, 'set_schedule', {
        name: share, task_id: cur.task_id === undefined ? -1 : cur.task_id, enable_snapshot_schedule: on.input.checked,
        schedule: { week_days: weekDays, hour: Number(m[1]), minute: Number(m[2]), repeat_minutes: Number(repeat.input.value) },
      });
      say('Schedule saved.', 'note');
      drawSchedule(box, share);
    } catch (e) {
      say(e.message);
    }
  });
  clear(box, form);
}

// The snapshot's size: a number of bytes, or the platform's text when it is not a number.
function sizeText(size) {
  return typeof size === 'number' || /^\d+$/.test(String(size)) ? formatSize(Number(size)) : String(size ?? '');
}

// The retention policy that the system keeps for the folder, as a sentence (the web API
// reads it but offers no way to change it).
function retentionText(policy) {
  if (!policy || typeof policy !== 'object' || !Object.keys(policy).length) return 'Retention: none set; snapshots are kept until deleted.';
  const parts = [];
  const count = policy.keep_count ?? policy.keepCount ?? policy.count;
  const days = policy.keep_days ?? policy.keepDays ?? policy.days;
  if (count) parts.push(`the newest ${count} snapshots`);
  if (days) parts.push(`those of the last ${days} days`);
  return parts.length ? `Retention: the system keeps ${parts.join(' and ')}, and deletes older unlocked ones.`
    : `Retention: ${Object.entries(policy).map(([k, v]) => `${k.replace(/_/g, ' ')} ${v}`).join(', ')}.`;
}

// Restore the folder from a snapshot: `check_shareconf` says whether the snapshot holds the
// folder's settings too; the person chooses, and confirms.
async function restore(share, time, done) {
  let hasConf;
  try {
    hasConf = !!(await call(API, 'check_shareconf', { name: share, snapshot: time })).result;
  } catch (e) {
    say(e.message);
    return;
  }
  const conf = field('Also restore the folder\'s settings kept in the snapshot', { type: 'checkbox', disabled: !hasConf });
  const yes = await ask({
    title: `Restore ${share} to ${localTime(time)}?`, confirm: 'Restore',
    body: h('div', {}, h('p', { text: 'Files changed or added since then are replaced by the snapshot\'s; this cannot be undone.' }),
      conf.row, hasConf ? null : h('p', { class: 'help', text: 'This snapshot holds no folder settings: only the files are restored.' })),
  });
  if (!yes) return;
  try {
    await call('TANE.Core.Share', 'restore', { name: share, snapshot: time, restore_config: conf.input.checked });
    say(`Restored ${share} to ${localTime(time)}.`, 'note');
    done();
  } catch (e) {
    say(e.message);
  }
}

async function drawSettings(box, share) {
  let info = {};
  try {
    info = (await call(API, 'get_share_conf', { name: share, additional: ['enable_snapshot_browsing', 'snapshot_local_time_format'] })).sharesnapinfo || {};
  } catch (e) {
    say(e.message);
  }
  const browse = field('Snapshot folder visible to users', { type: 'checkbox', checked: !!info.enable_snapshot_browsing });
  const local = field('Snapshot names in local time', { type: 'checkbox', checked: !!info.snapshot_local_time_format });
  const form = h('form', { 'aria-label': 'Snapshot settings' }, h('h3', { text: 'Settings' }), browse.row, local.row,
    h('button', { type: 'submit', text: 'Save settings' }));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      await call(API, 'set_share_conf', { name: share, sharesnapinfo: { enable_snapshot_browsing: browse.input.checked, snapshot_local_time_format: local.input.checked } });
      say('Snapshot settings saved.', 'note');
    } catch (e) {
      say(e.message);
    }
  });
  clear(box, form);
}
