// The page's message line (role=alert): errors and notes of the last action. A note stays
// across the one change of view that follows it (e.g. "Created x." shown on the table).
import { h, clear } from './dom.js';

export function say(text, kind = 'error') {
  const box = document.getElementById('message');
  box.dataset.keep = text && kind === 'note' ? '1' : '';
  clear(box, text ? h('p', { class: kind, text }) : null);
}

export function fade() {
  const box = document.getElementById('message');
  if (box.dataset.keep) box.dataset.keep = '';
  else clear(box);
}
