// Element building without HTML strings: every text goes through textContent, so whatever a
// folder name or description holds is shown as text and never parsed as markup. Also the
// pieces every view shares: the pager, the confirmation dialog, the row menu, the problem
// list beside a form's button, and the formats of sizes and times.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2), value);
    } else if (key === 'text') {
      el.textContent = String(value);
    } else if (key === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (value === true) {
      el.setAttribute(key, '');
    } else {
      el.setAttribute(key, String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

let nextId = 0;
// A unique id for label/control pairs.
export function uid(prefix) {
  nextId += 1;
  return `${prefix}-${nextId}`;
}

// A labelled input: returns {row, input}.
export function field(label, attrs = {}) {
  const id = uid('f');
  const input = h(attrs.tag || 'input', { id, ...attrs, tag: undefined });
  const row = h('div', { class: attrs.type === 'checkbox' ? 'field check' : 'field' });
  if (attrs.type === 'checkbox') row.append(input, h('label', { for: id, text: label }));
  else row.append(h('label', { for: id, text: label }), input);
  return { row, input };
}

export function select(label, options, value) {
  const id = uid('s');
  const sel = h('select', { id });
  for (const [v, text] of options) sel.append(h('option', { value: v, text, selected: v === value }));
  return { row: h('div', { class: 'field' }, h('label', { for: id, text: label }), sel), input: sel };
}

// The list of problems that sits beside a form's submit button: show() replaces what an
// earlier submit left, scrolls the list into view and moves the focus to it, so an error
// is seen where the person acted.
export function problemList(label = 'Problems') {
  const list = h('ul', { class: 'problems', tabindex: '-1', 'aria-label': label, role: 'alert' });
  return {
    el: list,
    show(lines) {
      clear(list, lines.map((l) => h('li', { text: l })));
      if (lines.length) {
        list.scrollIntoView({ block: 'nearest' });
        list.focus({ preventScroll: true });
      }
    },
  };
}

// Paging buttons of a list answered in pages (offset, limit, total).
export function drawPager(pager, st, shown, total, load) {
  const last = Math.min(st.offset + shown, total);
  clear(pager,
    h('button', { type: 'button', text: 'Previous page', disabled: st.offset === 0, onclick: () => { st.offset = Math.max(0, st.offset - st.limit); load(); } }),
    h('span', { text: total ? `Rows ${st.offset + 1}–${last} of ${total}` : '' }),
    h('button', { type: 'button', text: 'Next page', disabled: last >= total, onclick: () => { st.offset += st.limit; load(); } }));
}

// Asks before a destructive action: a modal dialog with the lines given, Cancel focused.
// Resolves true when the person confirmed (the dialog is removed either way).
export function ask({ title, lines = [], confirm, danger = true, body = null, blocked = false }) {
  return new Promise((resolve) => {
    const dialog = h('dialog', { 'aria-label': title });
    const yes = h('button', { type: 'button', class: danger ? 'danger' : '', text: confirm, disabled: blocked });
    const no = h('button', { type: 'button', text: 'Cancel' });
    const done = (answer) => { dialog.close(); dialog.remove(); resolve(answer); };
    yes.addEventListener('click', () => done(true));
    no.addEventListener('click', () => done(false));
    dialog.addEventListener('cancel', (ev) => { ev.preventDefault(); done(false); });
    append(dialog, [h('h3', { text: title }),
      lines.length ? h('ul', { class: 'warnings', 'aria-label': 'Warnings' }, lines.map((l) => h('li', { text: l }))) : null,
      body, h('div', { class: 'buttons' }, yes, no)]);
    document.body.append(dialog);
    dialog.showModal();
    no.focus();
  });
}

// A modal form: `build(form)` fills it; `submit(form)` runs on submit and returns a list of
// problems (shown inside the dialog, the dialog stays) or nothing (the dialog closes).
export function formDialog(title, build, submit, okText = 'OK') {
  const dialog = h('dialog', { 'aria-label': title });
  const problems = problemList();
  const ok = h('button', { type: 'submit', text: okText });
  const form = h('form', { 'aria-label': title, novalidate: true }, h('h3', { text: title }));
  build(form);
  form.append(problems.el, h('div', { class: 'buttons' }, ok,
    h('button', { type: 'button', text: 'Cancel', onclick: () => { dialog.close(); dialog.remove(); } })));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    problems.show([]);
    ok.disabled = true;
    try {
      const found = await submit(form);
      if (found && found.length) problems.show(found);
      else { dialog.close(); dialog.remove(); }
    } finally {
      ok.disabled = false;
    }
  });
  dialog.addEventListener('close', () => dialog.remove());
  dialog.append(form);
  document.body.append(dialog);
  dialog.showModal();
  const first = form.querySelector('input, select, textarea');
  if (first) first.focus();
  return dialog;
}

// A row's actions behind one button (a disclosure menu): items() gives [text, fn] or
// [text, fn, {disabled, danger}], asked when the menu first opens (a table of many rows
// builds one button each). Escape closes it and returns the focus to its button.
export function rowMenu(label, items) {
  const id = uid('m');
  const btn = h('button', { type: 'button', class: 'menu-button', 'aria-haspopup': 'true', 'aria-expanded': 'false', 'aria-controls': id, 'aria-label': label, text: 'Actions ▾' });
  const wrap = h('div', { class: 'menu-wrap' }, btn);
  let list = null;
  const close = () => { list.hidden = true; btn.setAttribute('aria-expanded', 'false'); };
  function build() {
    list = h('ul', { id, class: 'menu', role: 'menu', hidden: true });
    for (const [text, fn, opt = {}] of (typeof items === 'function' ? items() : items)) {
      const item = h('button', { type: 'button', role: 'menuitem', text, disabled: opt.disabled, class: opt.danger ? 'danger-text' : '', title: opt.title });
      item.addEventListener('click', () => { close(); fn(); });
      list.append(h('li', { role: 'none' }, item));
    }
    list.addEventListener('keydown', (ev) => {
      const all = [...list.querySelectorAll('button:not(:disabled)')];
      const at = all.indexOf(document.activeElement);
      const step = { ArrowDown: 1, ArrowUp: -1 }[ev.key];
      if (ev.key === 'Escape') {
        close();
        btn.focus();
      } else if (step) {
        ev.preventDefault();
        all[(at + step + all.length) % all.length]?.focus();
      }
    });
    list.addEventListener('focusout', (ev) => { if (!list.contains(ev.relatedTarget) && ev.relatedTarget !== btn) close(); });
    wrap.append(list);
  }
  btn.addEventListener('click', () => {
    if (!list) build();
    const open = list.hidden;
    for (const other of document.querySelectorAll('.menu:not([hidden])')) other.hidden = true;
    list.hidden = !open;
    btn.setAttribute('aria-expanded', String(open));
    if (open) {
      place(btn, list);
      list.querySelector('button:not(:disabled)')?.focus({ preventScroll: true });
    }
  });
  return wrap;
}

// Puts an open menu beside its button, inside the window: below it, or above when the
// window has no room below (fixed, so a table's scrolling box does not cut it off).
function place(btn, list) {
  const r = btn.getBoundingClientRect();
  const w = list.offsetWidth;
  const hgt = list.offsetHeight;
  const below = r.bottom + 2 + hgt <= window.innerHeight || r.top < hgt + 2;
  list.style.top = `${below ? r.bottom + 2 : r.top - hgt - 2}px`;
  list.style.left = `${Math.max(4, Math.min(r.right - w, window.innerWidth - w - 4))}px`;
}

// An open menu follows its button when the page or a table's box scrolls.
function placeOpenMenus() {
  for (const list of document.querySelectorAll('.menu:not([hidden])')) {
    const btn = document.querySelector(`[aria-controls="${list.id}"]`);
    if (btn) place(btn, list);
  }
}
document.addEventListener('scroll', placeOpenMenus, { capture: true, passive: true });
window.addEventListener('resize', placeOpenMenus);

const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB', 'PB'];
// A byte count as a person reads it: 1536 -> "1.5 KB" (1024-based).
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '—';
  let v = n;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) { v /= 1024; u += 1; }
  return u === 0 ? `${n} bytes` : `${v < 10 ? v.toFixed(1) : Math.round(v)} ${UNITS[u]}`;
}

// A snapshot's name "GMT+0000-2026.12.24-01.02.03" (UTC, or another offset) as local time.
export function snapshotDate(name) {
  const m = /^GMT([+-])(\d{2})(\d{2})-(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})\.(\d{2})(?:-\d+)?$/.exec(name);
  if (!m) return null;
  const [, sign, oh, om, y, mo, d, hh, mi, ss] = m;
  const offset = (sign === '-' ? -1 : 1) * (Number(oh) * 60 + Number(om));
  return new Date(Date.UTC(+y, +mo - 1, +d, +hh, +mi, +ss) - offset * 60000);
}

// A snapshot's name as local time; a second snapshot of the same second ("...-1") keeps
// its number.
export function localTime(name) {
  const date = snapshotDate(name);
  if (!date) return name;
  const extra = /-(\d+)$/.exec(name.slice(28));
  return `${date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' })}${extra ? ` (${Number(extra[1]) + 1})` : ''}`;
}

// Compares two cell values for sorting: numbers as numbers, ahead of text; text caselessly
// with numbers inside it in their order ("folder-9" before "folder-10"); empty last.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
export function compareValues(a, b) {
  const empty = (v) => v === undefined || v === null || v === '' || v === '—';
  if (empty(a) || empty(b)) return empty(a) === empty(b) ? 0 : empty(a) ? 1 : -1;
  const na = typeof a === 'number';
  const nb = typeof b === 'number';
  if (na && nb) return a - b;
  if (na !== nb) return na ? -1 : 1;
  return collator.compare(String(a), String(b));
}

// Saves the browser's copy of a downloaded file under its name.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
