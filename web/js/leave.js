// What a view may hold that leaving it would lose: the view sets a guard (dirty(), then
// confirm() -> Promise<bool>); the router asks it before it changes the view, and the
// browser asks before the page is closed or reloaded while dirty() holds.
let guard = null;

export function setLeaveGuard(dirty, confirm) {
  guard = { dirty, confirm };
}

// Resolves true when the view may be left (and forgets the guard then).
export async function mayLeave() {
  if (!guard || !guard.dirty()) {
    guard = null;
    return true;
  }
  const ok = await guard.confirm();
  if (ok) guard = null;
  return ok;
}

window.addEventListener('beforeunload', (ev) => {
  if (guard && guard.dirty()) ev.preventDefault();
});
