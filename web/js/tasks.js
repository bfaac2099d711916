// Long tasks: permission migration (start, status, stop), folder moves (move_status,
// stop_move). Each bar shows what the task's status method answers, polled every second.
import { call } from './api.js';
import { h, clear, field, select } from './dom.js';
import { say } from './msg.js';

const MIG = 'TANE.Core.Share.Migration';
const timers = new Set();

function stopPolling() {
  for (const t of timers) clearInterval(t);
  timers.clear();
}
window.addEventListener('hashchange', stopPolling);

// A task's fraction done from its status: the move's progress ratio or percent, or done/total.
export function fraction(status) {
  if (!status || typeof status !== 'object') return null;
  if (typeof status.progress === 'number' && status.progress >= 0) return status.progress;
  if (typeof status.percent === 'number' && status.percent >= 0) return Math.min(1, status.percent / 100);
  if (typeof status.total === 'number' && status.total > 0) return Math.min(1, (status.done || 0) / status.total);
  // A move's status may carry its progress one level down, in the task's own record.
  return status.data && typeof status.data === 'object' ? fraction(status.data) : null;
}

// One task's bar: polls `statusOf()` until the status says finish, offers `stop()`.
function taskBox(title, statusOf, stop) {
  const id = `bar-${Math.random().toString(36).slice(2)}`;
  const bar = h('progress', { id, max: 1 });
  const text = h('p', { class: 'status', 'aria-live': 'polite' });
  const stopBtn = h('button', { type: 'button', text: 'Stop', 'aria-label': `Stop ${title}` });
  const box = h('section', { class: 'task', 'aria-label': title }, h('h3', {}, h('label', { for: id, text: title })), bar, text, stopBtn);
  let done = false;
  async function poll() {
    if (done) return;
    try {
      const s = await statusOf();
      const f = fraction(s);
      if (f === null) bar.removeAttribute('value'); else bar.value = f;
      const parts = [];
      if (f !== null) parts.push(`${Math.round(f * 100)} %`);
      if (s && typeof s.status === 'string') parts.push(s.status);
      if (s && s.share) parts.push(`folder ${s.share}`);
      if (s && s.path) parts.push(s.path);
      const cancelled = !!(s && s.data && s.data.status === 'cancelled');
      if (s && (s.finish === true || s.finished === true || cancelled)) {
        done = true;
        stopBtn.disabled = true;
        const fail = s.fail || s.errors || (s.data && (s.data.fail || s.data.errors));
        parts.push(fail && Object.keys(fail).length ? `finished with failures: ${JSON.stringify(fail)}`
          : cancelled ? 'cancelled' : 'finished');
      }
      text.textContent = parts.join(' · ') || JSON.stringify(s);
    } catch (e) {
      done = true;
      stopBtn.disabled = true;
      text.textContent = e.message;
    }
  }
  stopBtn.addEventListener('click', async () => {
    try {
      await stop();
      text.textContent = 'Stopped.';
      done = true;
      stopBtn.disabled = true;
    } catch (e) {
      say(e.message);
    }
  });
  poll();
  const t = setInterval(() => { if (done) { clearInterval(t); timers.delete(t); } else poll(); }, 1000);
  timers.add(t);
  return box;
}

export async function showTasks(view) {
  stopPolling();
  const running = h('div', { class: 'tasks' });
  const shares = field('Folders to convert to ACL mode (one name a line)', { tag: 'textarea', rows: 3 });
  const method = select('Conversion', [['1', 'Root permissions only'], ['2', 'Root, and the whole tree inherits']], '1');
  const start = h('form', { 'aria-label': 'Start a permission migration' }, h('h3', { text: 'Permission migration' }), shares.row, method.row,
    h('button', { type: 'submit', text: 'Start migration' }));
  start.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const names = shares.input.value.split('\n').map((s) => s.trim()).filter(Boolean);
    if (!names.length) { say('Name at least one folder.'); return; }
    try {
      const data = await call(MIG, 'start', { polling: 'migrate', shares: names, migrate_method: Number(method.input.value) });
      addMigration(data.task_id);
    } catch (e) {
      say(e.message);
    }
  });
  clear(view, h('h2', { text: 'Long tasks' }), running, start);

  function addMigration(taskId) {
    running.append(taskBox(`Migration ${taskId}`, () => call(MIG, 'status', { task_id: taskId }), () => call(MIG, 'stop', { polling: 'migrate' })));
  }
  function addMove(taskId, bgId, name) {
    running.append(taskBox(`Move of ${name}`, () => call('TANE.Core.Share', 'move_status', { task_id: taskId, bg_taskid: bgId }),
      () => call('TANE.Core.Share', 'stop_move', { task_id: taskId, bg_taskid: bgId })));
  }

  // The task this tab just started (an edit that moves a folder) first, with both its ids.
  const shown = new Set();
  const last = sessionStorage.getItem('lastTask');
  if (last) {
    sessionStorage.removeItem('lastTask');
    const data = JSON.parse(last);
    if (data.task_id) {
      shown.add(data.task_id);
      addMove(data.task_id, data.bg_taskid || '', data.name || 'a folder');
    }
  }
  try {
    const mig = await call(`${MIG}.Task`, 'list', { polling: 'migrate' });
    if (mig && mig.admin) addMigration(mig.admin);
  } catch (e) {
    running.append(h('p', { text: `Migration tasks: ${e.message}` }));
  }
  try {
    const data = await call('TANE.Core.Share', 'list', { additional: ['is_share_moving'] });
    for (const s of data.shares) if (s.is_share_moving && !shown.has(s.task_id)) addMove(s.task_id, '', s.name);
  } catch (e) {
    running.append(h('p', { text: `Folder moves: ${e.message}` }));
  }
  if (!running.children.length) running.append(h('p', { text: 'No task is running.' }));
}
