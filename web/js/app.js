// The page's start: the login form, the routes of the views, and the session's end.
import { login, logout, onSessionEnd } from './api.js';
import { h, clear, field } from './dom.js';
import { showShares } from './shares.js';
import { sentence } from './texts.js';
import { say, fade } from './msg.js';
import { mayLeave } from './leave.js';

const view = document.getElementById('view');
const nav = document.getElementById('nav');
let account = sessionStorage.getItem('account') || '';

function showLogin(note) {
  nav.hidden = true;
  shownHash = '';
  account = '';
  sessionStorage.removeItem('account');
  const user = field('Account', { name: 'account', autocomplete: 'username', required: true });
  const pass = field('Password', { name: 'passwd', type: 'password', autocomplete: 'current-password', required: true });
  const form = h('form', { class: 'login', 'aria-label': 'Log in' },
    h('h2', { text: 'Log in' }), user.row, pass.row,
    h('button', { type: 'submit', text: 'Log in' }));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      const data = await login(user.input.value, pass.input.value);
      account = data.account;
      sessionStorage.setItem('account', account);
      say('');
      if (!location.hash || location.hash === '#/login') location.hash = '#/shares';
      else route();
    } catch (e) {
      say(e.message);
      pass.input.value = '';
      pass.input.focus();
    }
  });
  clear(view, form);
  say(note || '');
  user.input.focus();
}

onSessionEnd(() => showLogin(sentence(106)));

document.getElementById('logout').addEventListener('click', async () => {
  try {
    await logout();
  } finally {
    showLogin('You are logged out.');
  }
});

// The folders table comes with the page; the other views load when first shown.
const routes = [
  [/^#\/shares$/, () => showShares(view)],
  [/^#\/share-new$/, async () => (await import('./share_form.js')).showShareForm(view, null)],
  [/^#\/share\/([^/]+)\/edit$/, async (n) => (await import('./share_form.js')).showShareForm(view, n)],
  [/^#\/share\/([^/]+)\/permissions$/, async (n) => (await import('./permissions.js')).showPermissions(view, n)],
  [/^#\/share\/([^/]+)\/snapshots$/, async (n) => (await import('./snapshots.js')).showSnapshots(view, n)],
  [/^#\/(user|group)\/([^/]+)\/([^/]+)$/, async (kind, type, n) => (await import('./permissions.js')).showByAccount(view, kind, type, n)],
  [/^#\/tasks$/, async () => (await import('./tasks.js')).showTasks(view)],
  [/^#\/keys$/, async () => (await import('./keystore.js')).showKeyStore(view)],
];

// The hash of the view on screen: a refused leave (unsaved changes kept) goes back to it.
let shownHash = '';

export async function route() {
  // No account in this tab: the login form. Otherwise the view at once; if the session
  // has ended meanwhile, its first call answers 106 and brings the login form back.
  if (!account) {
    showLogin();
    return;
  }
  nav.hidden = false;
  document.getElementById('who').textContent = `Logged in as ${account}`;
  const hash = location.hash || '#/shares';
  if (shownHash && hash !== shownHash && !(await mayLeave())) {
    history.replaceState(null, '', shownHash);
    return;
  }
  shownHash = hash;
  for (const [re, fn] of routes) {
    const m = hash.match(re);
    if (m) {
      fade();
      await fn(...m.slice(1).map(decodeURIComponent));
      view.focus({ preventScroll: true });
      return;
    }
  }
  location.hash = '#/shares';
}

window.addEventListener('hashchange', route);
route();
