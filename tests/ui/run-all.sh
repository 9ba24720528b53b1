#!/usr/bin/env bash
# Runs the page tests: the unit tier (node's test runner on the page's pure
# modules) and the page tier (the built page in Debian's headless Chromium,
# driven by playwright-core), then TypeScript's check of every page module.
# Installs the pinned npm packages first when they are missing. Exits non-zero
# when any of them fails.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/typescript ]; then
  echo "== installing page test dependencies (npm ci)"
  npm ci --prefix "$here" --no-audit --no-fund || exit 1
fi

status=0

echo "== page tests, tier 1: unit (node --test)"
node --test --test-reporter=spec unit/*.test.mjs > "$here/.unit.log" 2>&1 || status=1
grep -v '^ℹ' "$here/.unit.log" | grep -E '^\s*✖|failing tests|Error' | head -40
grep -E '^ℹ (tests|pass|fail|skipped|duration_ms)' "$here/.unit.log"

echo "== page tests, tier 2: built page in headless Chromium (node --test + playwright-core)"
node --test --test-reporter=spec page/*.test.mjs > "$here/.page.log" 2>&1 || status=1
grep -E '^\s*✖|^\s*﹣|failing tests' "$here/.page.log" | head -40
grep -E '^ℹ (tests|pass|fail|skipped|duration_ms)' "$here/.page.log"

echo "== type check of every page module (tsc)"
if npx --no-install tsc -p tsconfig.json > "$here/.tsc.log" 2>&1; then
  echo "0 errors"
else
  status=1
  head -40 "$here/.tsc.log"
fi

if [ "$status" -ne 0 ]; then
  echo "== page tests FAILED (full logs: tests/ui/.unit.log, tests/ui/.page.log)"
  sed -n '/failing tests:/,$p' "$here/.unit.log" "$here/.page.log" | head -120
fi
exit "$status"
