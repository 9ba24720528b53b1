set -eu
if ! command -v bwrap >/dev/null 2>&1; then
  echo "hidden_error=bubblewrap_missing" >&2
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
  echo "hidden_error=chromium_runtime_missing" >&2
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
set -- "$@" --proc /proc --dev /dev --tmpfs /tmp --dir /etc --ro-bind "$PWD/workspace" /submission --bind "$PWD/hidden-evaluation" /evaluation --chdir /evaluation
set -- "$@" --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$guest"
bwrap "$@" -- /usr/bin/sh -c 'set -eu
ulimit -f 131072
ulimit -n 256
ulimit -t 45
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
test ! -e /root
test "$(find /submission -mindepth 1 -maxdepth 1 -type f -printf . | wc -c)" -eq 4
test "$(find /submission -mindepth 1 -maxdepth 1 ! -type f -printf . | wc -c)" -eq 0
mkdir -p /evaluation/browser
cp /submission/index.html /submission/styles.css /submission/game.js /evaluation/browser/
cp /evaluation/brightfold-hidden-prelude.js /evaluation/brightfold-hidden-controller.js /evaluation/browser/
{
  echo "<script src=\"brightfold-hidden-prelude.js\"></script>"
  cat /submission/index.html
  echo "<script src=\"brightfold-hidden-controller.js\"></script>"
} > /evaluation/browser/index.instrumented.html
mv /evaluation/browser/index.instrumented.html /evaluation/browser/index.html
for name in .veltrano-run-contract.json game.js index.html styles.css; do
  sum=$(sha256sum < "/submission/$name")
  printf "%s:%s\n" "$name" "${sum%% *}"
done | sha256sum | cut -d " " -f 1 > /evaluation/submission.sha256
for viewport in desktop:1440,900:4 android-portrait:390,844:1 android-landscape:844,390:1; do
  label=${viewport%%:*}
  rest=${viewport#*:}
  size=${rest%%:*}
  expected=${rest#*:}
  if ! "$BROWSER_EXEC" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --disable-background-networking --disable-component-update --disable-default-apps --disable-domain-reliability --disable-extensions --disable-sync --metrics-recording-only --no-first-run --no-default-browser-check --renderer-process-limit=2 --disk-cache-size=1048576 --media-cache-size=1048576 --js-flags=--max-old-space-size=256 "--user-data-dir=/tmp/hidden-profile-$label" --allow-file-access-from-files "--window-size=$size" --force-device-scale-factor=1 --virtual-time-budget=12000 --run-all-compositor-stages-before-draw --dump-dom "file:///evaluation/browser/index.html?bf_hidden_viewport=$label" > "/evaluation/$label.dom" 2> "/tmp/$label.log"; then
    echo "hidden_error=browser_failed_$label" >&2
    tail -c 1200 "/tmp/$label.log" >&2 || true
    exit 93
  fi
  test "$(wc -c < "/evaluation/$label.dom")" -le 4194304
  nonce=$(cat /evaluation/controller-nonce)
  token=$(cat /evaluation/attestation-token)
  grep -F -q "data-brightfold-hidden-result=\"$nonce:ok:$expected:$token\"" "/evaluation/$label.dom"
done
if { echo forbidden > /submission/.veltrano-hidden-write-test; } 2>/dev/null; then exit 92; fi
test ! -e /submission/.veltrano-hidden-write-test'
echo "hidden_marker=brightfold-hidden-browser-evaluator-ok"
echo "browser_family=chromium"
echo "browser_origin=$origin"
echo "submission_digest=$(cat hidden-evaluation/submission.sha256)"
echo "viewports_total=3"
echo "hidden_seeds_total=$(cat hidden-evaluation/hidden-seeds-total)"
echo "private_checks_total=5"
echo "private_checks_passed=5"
echo "readonly_verified=true"
echo "attestation_digest=$(sha256sum < hidden-evaluation/attestation-token | cut -d " " -f 1)"
