#!/usr/bin/env bash
# Installs the browser-test packages pinned in tests/browser/package-lock.json.
# The browser itself is Debian's chromium; no tool may download its own.
set -euo pipefail
cd "$(dirname "$0")/../tests/browser" 2>/dev/null || exit 0
[ -f package-lock.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
