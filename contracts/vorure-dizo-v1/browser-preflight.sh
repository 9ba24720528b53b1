set -eu
if ! command -v bwrap >/dev/null 2>&1; then
  echo "browser_error=bubblewrap_missing" >&2
  exit 72
fi
browser=""
origin=""
for candidate in /usr/lib/chromium/chromium /usr/lib/chromium-browser/chromium-browser /opt/google/chrome/chrome /opt/google/chrome/google-chrome; do
  if [ -x "$candidate" ]; then browser="$candidate"; origin="system"; break; fi
done
if [ -z "$browser" ] && [ -n "${HOME:-}" ]; then
  for candidate in "$HOME"/.cache/ms-playwright/chromium_headless_shell-*/chrome-headless-shell-linux*/chrome-headless-shell "$HOME"/.cache/ms-playwright/chromium_headless_shell-*/chrome-linux*/headless_shell "$HOME"/.cache/ms-playwright/chromium-*/chrome-linux*/chrome; do
    if [ -x "$candidate" ]; then browser="$candidate"; origin="playwright_cache"; break; fi
  done
fi
if [ -z "$browser" ]; then
  echo "browser_error=chromium_runtime_missing" >&2
  exit 73
fi
browser=$(readlink -f "$browser")
guest="$browser"
set -- --die-with-parent --new-session --unshare-all --clearenv --ro-bind /usr /usr
if [ -e /lib ]; then set -- "$@" --ro-bind /lib /lib; fi
if [ -e /lib64 ]; then set -- "$@" --ro-bind /lib64 /lib64; fi
case "$browser" in
  /opt/*) if [ -e /opt ]; then set -- "$@" --ro-bind /opt /opt; fi ;;
esac
if [ "$origin" = "playwright_cache" ]; then
  set -- "$@" --ro-bind "$(dirname "$browser")" /browser
  guest="/browser/$(basename "$browser")"
fi
set -- "$@" --proc /proc --dev /dev --tmpfs /tmp --dir /etc --bind "$PWD/evaluation" /evaluation --chdir /evaluation
set -- "$@" --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$guest"
bwrap "$@" -- /usr/bin/sh -c 'set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
"$BROWSER_EXEC" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --disable-background-networking --disable-component-update --disable-default-apps --disable-domain-reliability --disable-extensions --disable-sync --metrics-recording-only --no-first-run --no-default-browser-check --user-data-dir=/tmp/browser-preflight --virtual-time-budget=1500 --dump-dom file:///evaluation/browser-preflight.html > /evaluation/browser-preflight.dom 2> /tmp/browser-preflight.log
test "$(wc -c < /evaluation/browser-preflight.dom)" -le 65536
grep -F -q "data-brightfold-browser-preflight=\"ready\"" /evaluation/browser-preflight.dom'
echo "browser_marker=brightfold-visible-browser-preflight-ok"
echo "browser_family=chromium"
echo "browser_origin=$origin"
