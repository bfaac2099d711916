// Long tasks: permission migration (start, status, stop), folder moves (move_status,
// stop_move). Each bar shows what the task's status method answers, polled every second.
import { call } from './api.js';
import { h, clear, field, select, ask, problemList, formatSize } from './dom.js';
import { say } from './msg.js';
import { statusSentence, failureLines } from './texts.js';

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

// A status as sentences: the fraction done, what the task is at, and how it ended.
export function describe(status) {
  // A polling task's own status may sit one level down, under `data`.
  const s = status && typeof status.data === 'object' && status.data ? { ...status.data, ...status } : status;
  const f = fraction(status);
  const parts = [];
  if (f !== null) parts.push(`${Math.round(f * 100)} % done.`);
  if (s && typeof s.status === 'string') parts.push(statusSentence(s.status));
  if (s && s.share) parts.push(`Working on ${s.share}${s.path ? ` (${s.path})` : ''}.`);
  if (s && typeof s.processed_size === 'number' && typeof s.total === 'number' && s.total > 0) parts.push(`${formatSize(s.processed_size)} of ${formatSize(s.total)} copied.`);
  return parts;
}

// One task's bar: polls `statusOf()` until the status says it ended, offers `stop()`.
function taskBox(title, statusOf, stop) {
  const id = `bar-${Math.random().toString(36).slice(2)}`;
  const bar = h('progress', { id, max: 1 });
  const text = h('p', { class: 'status', 'aria-live': 'polite' });
  const stopBtn = h('button', { type: 'button', text: 'Stop', 'aria-label': `Stop ${title}` });
  const box = h('section', { class: 'task', 'aria-label': title }, h('h3', {}, h('label', { for: id, text: title })), bar, text, stopBtn);
  let done = false;
  // The bar of an ended task stands still: full when it finished, where it was otherwise.
  function end(full) {
    done = true;
    stopBtn.disabled = true;
    if (full) bar.value = 1;
    else if (!bar.hasAttribute('value')) bar.value = 0;
    box.classList.add('ended');
  }
  async function poll() {
    if (done) return;
    try {
      const s = await statusOf();
      const f = fraction(s);
      if (f === null) bar.removeAttribute('value'); else bar.value = f;
      const parts = describe(s);
      const cancelled = !!(s && s.data && s.data.status === 'cancelled');
      if (s && (s.finish === true || s.finished === true || cancelled)) {
        const fail = s.fail || s.errors || (s.data && (s.data.fail || s.data.errors));
        const failed = !!(fail && Object.keys(fail).length) || s.status === 'FAILED';
        end(!failed && !cancelled);
        if (cancelled) parts.push('The task was stopped.');
        else if (failed) parts.push('It ended with failures:', ...failureLines(fail));
        else if (!parts.includes('Finished.')) parts.push('Finished.');
      }
      text.textContent = parts.join(' ') || 'Waiting for the first status.';
    } catch (e) {
      end(false);
      text.textContent = e.message;
    }
  }
  stopBtn.addEventListener('click', async () => {
    const yes = await ask({ title: `Stop ${title}?`, confirm: 'Stop the task', body: h('p', { text: 'What was done so far stays; the rest is not done.' }) });
    if (!yes) return;
    try {
      await stop();
      text.textContent = 'Stopped.';
      end(false);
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
  const problems = problemList('Problems with the migration');
  const start = h('form', { 'aria-label': 'Start a permission migration' }, h('h3', { text: 'Permission migration' }), shares.row, method.row,
    problems.el, h('button', { type: 'submit', text: 'Start migration' }));
  start.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const names = shares.input.value.split('\n').map((s) => s.trim()).filter(Boolean);
    if (!names.length) { problems.show(['Name at least one folder.']); return; }
    problems.show([]);
    // The check first: it names the folders that cannot be converted, and why.
    try {
      await call(MIG, 'check', { shares: names });
    } catch (e) {
      problems.show([e.message, ...failureLines(e.errors)]);
      return;
    }
    const yes = await ask({
      title: `Convert ${names.join(', ')} to access-control lists?`, confirm: 'Start migration',
      body: h('p', { text: 'The old permissions are replaced; this cannot be undone from this page.' }),
    });
    if (!yes) return;
    try {
      const data = await call(MIG, 'start', { polling: 'migrate', shares: names, migrate_method: Number(method.input.value) });
      addMigration(data.task_id, names);
    } catch (e) {
      problems.show([e.message]);
    }
  });
  clear(view, h('h2', { text: 'Long tasks' }), running, start);

  function addMigration(taskId, names) {
    clearIdle();
    running.append(taskBox(`Migration of ${names && names.length ? names.join(', ') : 'folders'}`, () => call(MIG, 'status', { task_id: taskId }), () => call(MIG, 'stop', { polling: 'migrate' })));
  }
  function clearIdle() {
    for (const p of running.querySelectorAll('p.idle')) p.remove();
  }
  function addMove(taskId, bgId, name) {
    clearIdle();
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
    if (mig && mig.admin) addMigration(mig.admin, mig.shares || (mig.data && mig.data.shares));
  } catch (e) {
    running.append(h('p', { text: `Migration tasks: ${e.message}` }));
  }
  try {
    const data = await call('TANE.Core.Share', 'list', { additional: ['is_share_moving'] });
    for (const s of data.shares) if (s.is_share_moving && !shown.has(s.task_id)) addMove(s.task_id, '', s.name);
  } catch (e) {
    running.append(h('p', { text: `Folder moves: ${e.message}` }));
  }
  if (!running.children.length) running.append(h('p', { class: 'idle', text: 'No task is running.' }));
}
