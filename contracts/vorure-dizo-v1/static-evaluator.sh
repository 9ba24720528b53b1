set -eu
if ! command -v bwrap >/dev/null 2>&1; then exit 72; fi
set -- --die-with-parent --new-session --unshare-all --clearenv --ro-bind /usr /usr
if [ -e /lib ]; then set -- "$@" --ro-bind /lib /lib; fi
if [ -e /lib64 ]; then set -- "$@" --ro-bind /lib64 /lib64; fi
set -- "$@" --proc /proc --dev /dev --tmpfs /tmp --dir /etc
set -- "$@" --ro-bind "$PWD/workspace" /submission
set -- "$@" --bind "$PWD/evaluation" /evaluation --chdir /evaluation
set -- "$@" --setenv HOME /tmp --setenv PATH /usr/bin
bwrap "$@" -- /usr/bin/sh -c 'set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
test "$(find /submission -mindepth 1 -maxdepth 1 -type f | wc -l)" -eq 4
test "$(find /submission -mindepth 1 -maxdepth 1 ! -type f | wc -l)" -eq 0
test "$(wc -c < /submission/index.html)" -ge 400
test "$(wc -c < /submission/styles.css)" -ge 500
test "$(wc -c < /submission/game.js)" -ge 1200
grep -Fq -- "data-brightfold=\"vorure-dizo-v1\"" /submission/index.html
grep -Fq -- "data-status=\"candidate\"" /submission/index.html
grep -Fq -- "id=\"gameRoot\"" /submission/index.html
grep -Fq -- "id=\"signalMazeBoard\"" /submission/index.html
grep -Fq -- "id=\"newGameBtn\"" /submission/index.html
grep -Fq -- "id=\"resetBtn\"" /submission/index.html
grep -Fq -- "id=\"gameStatus\"" /submission/index.html
grep -Fq -- "data-state=" /submission/index.html
grep -Fq -- "__VORURE_DIZO_CANDIDATE__" /submission/game.js
grep -Fq -- "__VORURE_DIZO_VISIBLE_API__" /submission/game.js
grep -Fq -- "vorure-dizo-visible-snapshot.v1" /submission/game.js
grep -Fq -- "newGame" /submission/game.js
grep -Fq -- "snapshot" /submission/game.js
grep -Fq -- "applyPath" /submission/game.js
grep -Fq -- "reset" /submission/game.js
grep -Fq -- "implementation_started" /submission/game.js
grep -Fq -- "styles.css" /submission/index.html
grep -Fq -- "game.js" /submission/index.html
if grep -Eiq "https?://|@import|url[[:space:]]*\\(|fetch[[:space:]]*\\(|XMLHttpRequest|WebSocket|EventSource|sendBeacon|<iframe|<object|<embed|<base|<form" /submission/game.js /submission/index.html /submission/styles.css; then exit 91; fi
if (printf forbidden > /submission/.veltrano-evaluator-write-test) 2>/dev/null; then exit 92; fi
test ! -e /submission/.veltrano-evaluator-write-test
for file in .veltrano-run-contract.json game.js index.html styles.css; do
  printf "%s:%s\n" "$file" "$(sha256sum "/submission/$file" | cut -d " " -f 1)"
done | sha256sum | cut -d " " -f 1 > /evaluation/submission.sha256
digest=$(cat /evaluation/submission.sha256)
printf "evaluator_marker=brightfold-ollama-static-evaluator-ok\n"
printf "submission_digest=%s\n" "$digest"
printf "files_total=4\nchecks_passed=7\nreadonly_verified=true\n"'
