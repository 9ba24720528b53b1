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
seed=$(cat /submission/.veltrano-pilot-input)
case "$seed" in
  ""|*[!0-9]*) exit 81 ;;
esac
marker="brightfold-reference-pilot-v1:$seed"
test "$(cat /submission/.veltrano-worker-result)" = "$marker"
grep -Fq -- "$marker" /submission/game.js
test "$(find /submission -mindepth 1 -maxdepth 1 -type f | wc -l)" -eq 6
test "$(find /submission -mindepth 1 -maxdepth 1 ! -type f | wc -l)" -eq 0
if grep -Eiq "https?://|@import|url[[:space:]]*\\(" /submission/game.js /submission/index.html /submission/styles.css; then exit 91; fi
if (printf forbidden > /submission/.veltrano-evaluator-write-test) 2>/dev/null; then exit 92; fi
test ! -e /submission/.veltrano-evaluator-write-test
for file in .veltrano-pilot-input .veltrano-run-contract.json .veltrano-worker-result game.js index.html styles.css; do
  printf "%s:%s\n" "$file" "$(sha256sum "/submission/$file" | cut -d " " -f 1)"
done | sha256sum | cut -d " " -f 1 > /evaluation/submission.sha256
digest=$(cat /evaluation/submission.sha256)
printf "evaluator_marker=brightfold-visible-evaluator-ok\n"
printf "submission_digest=%s\n" "$digest"
printf "files_total=6\nchecks_passed=6\nreadonly_verified=true\n"'
