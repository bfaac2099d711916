// The web API as the page uses it: auth.cgi, entry.cgi, query.cgi with the session cookie
// and the session's token.
// Every parameter value is sent as JSON text, so a name like "12" stays a string.
import { sentence } from './texts.js';

export class ApiError extends Error {
  constructor(code, errors, api, method) {
    super(sentence(code, api, method));
    this.code = code;
    this.errors = errors;
  }
}

const sessionListeners = [];
// Called when the server says the session is gone (106): the page returns to its login form.
export function onSessionEnd(fn) {
  sessionListeners.push(fn);
}

// The session's token (from login), sent with the cookie on every request; kept for the tab.
const TOKEN = 'tane.token';

async function post(path, form) {
  let res;
  try {
    res = await fetch(`webapi/${path}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded',
        'X-Session-Token': sessionStorage.getItem(TOKEN) || '',
      },
      body: new URLSearchParams(form),
    });
  } catch (e) {
    throw new ApiError(-1, String(e));
  }
  let env;
  try {
    env = await res.json();
  } catch (e) {
    throw new ApiError(-2, `HTTP ${res.status}`);
  }
  return env;
}

export async function call(api, method, params = {}, version = 1) {
  const form = { api, version: String(version), method };
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined) form[k] = JSON.stringify(v);
  }
  const env = await post('entry.cgi', form);
  if (env.success) return env.data === undefined ? null : env.data;
  const code = env.error ? env.error.code : -2;
  if (code === 106) for (const fn of sessionListeners) fn();
  throw new ApiError(code, env.error ? env.error.errors : null, api, method);
}

export async function login(account, passwd) {
  const env = await post('auth.cgi', { method: 'login', account, passwd });
  if (!env.success) throw new ApiError(env.error ? env.error.code : -2, null, 'auth');
  sessionStorage.setItem(TOKEN, env.data.token || '');
  return env.data;
}

export async function logout() {
  await post('auth.cgi', { method: 'logout' });
  sessionStorage.removeItem(TOKEN);
}
