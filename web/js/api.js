// The web API as the page uses it: auth.cgi, entry.cgi, query.cgi with the session cookie
// and the session's token. Every parameter value is sent as JSON text, so a name like "12" stays a string. Every
// request goes out through send(), the one place that builds a request's headers.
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

// Sends one request: body is URLSearchParams (a form) or FormData (multipart, an upload).
async function send(path, body) {
  try {
    const headers = { 'X-Session-Token': sessionStorage.getItem(TOKEN) || '' };
    return await fetch(`webapi/${path}`, { method: 'POST', credentials: 'same-origin', headers, body });
  } catch (e) {
    throw new ApiError(-1, String(e));
  }
}

async function envelope(res) {
  try {
    return await res.json();
  } catch (e) {
    throw new ApiError(-2, `HTTP ${res.status}`);
  }
}

function fail(env, api, method) {
  const code = env.error ? env.error.code : -2;
  if (code === 106) for (const fn of sessionListeners) fn();
  return new ApiError(code, env.error ? env.error.errors : null, api, method);
}

function fill(form, api, method, params, version) {
  form.append('api', api);
  form.append('version', String(version));
  form.append('method', method);
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined) form.append(k, JSON.stringify(v));
  }
  return form;
}

export async function call(api, method, params = {}, version = 1) {
  const env = await envelope(await send('entry.cgi', fill(new URLSearchParams(), api, method, params, version)));
  if (env.success) return env.data === undefined ? null : env.data;
  throw fail(env, api, method);
}

// A call with files: files maps a parameter name (password_file_tmp...) to a File or Blob,
// sent as a multipart file part (the server stores it and passes the module its path).
export async function upload(api, method, params, files, version = 1) {
  const form = fill(new FormData(), api, method, params, version);
  for (const [k, file] of Object.entries(files)) form.append(k, file, file.name || 'upload');
  const env = await envelope(await send('entry.cgi', form));
  if (env.success) return env.data === undefined ? null : env.data;
  throw fail(env, api, method);
}

// A call that answers a file (a key export): {blob, name}, or an ApiError from its envelope.
export async function download(api, method, params, fallbackName, version = 1) {
  const res = await send('entry.cgi', fill(new URLSearchParams(), api, method, params, version));
  const type = res.headers.get('content-type') || '';
  if (type.includes('json')) throw fail(await envelope(res), api, method);
  const disp = res.headers.get('content-disposition') || '';
  const ext = /filename\*=utf-8''([^;]+)/i.exec(disp);
  let name = fallbackName;
  if (ext) {
    try { name = decodeURIComponent(ext[1].trim()); } catch (e) { /* keep the fallback */ }
  }
  return { blob: await res.blob(), name };
}

export async function login(account, passwd) {
  const env = await envelope(await send('auth.cgi', new URLSearchParams({ method: 'login', account, passwd })));
  if (!env.success) throw new ApiError(env.error ? env.error.code : -2, null, 'auth');
  sessionStorage.setItem(TOKEN, env.data.token || '');
  return env.data;
}

export async function logout() {
  await send('auth.cgi', new URLSearchParams({ method: 'logout' }));
  sessionStorage.removeItem(TOKEN);
}
