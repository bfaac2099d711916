#!/usr/bin/env bash
# Runs the browser tests (node's test runner) against the build named by $1. Without node,
# the npm packages or a chromium that starts, they are skipped (exit 77) with the reason;
# with CI=true they fail instead.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TANE_BUILD_DIR=$(cd "$1" && pwd)
skip() {
  if [ "${CI:-}" = true ]; then echo "browser tests cannot run: $1" >&2; exit 1; fi
  echo "browser tests skipped: $1"
  exit 77
}
command -v node >/dev/null || skip "node is not installed"
[ -d "$here/node_modules/playwright-core" ] || skip "playwright-core is not installed (npm ci in tests/browser)"
browser=${TANE_CHROMIUM:-/usr/bin/chromium}
[ -x "$browser" ] || skip "no chromium at $browser"
probe=$(timeout 60 "$browser" --headless --no-sandbox --disable-gpu --dump-dom 'data:text/html,<p>ok' 2>&1) ||
  skip "chromium does not start: $(printf '%s' "$probe" | tail -n 3)"
cd "$here" && exec node --test --test-concurrency=1 "$here"/*.test.mjs
