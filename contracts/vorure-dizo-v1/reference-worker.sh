set -eu
if ! command -v bwrap >/dev/null 2>&1; then exit 72; fi
set -- --die-with-parent --new-session --unshare-all --clearenv --ro-bind /usr /usr
if [ -e /lib ]; then set -- "$@" --ro-bind /lib /lib; fi
if [ -e /lib64 ]; then set -- "$@" --ro-bind /lib64 /lib64; fi
set -- "$@" --proc /proc --dev /dev --tmpfs /tmp --dir /etc
set -- "$@" --bind "$PWD/workspace" /workspace --chdir /workspace
set -- "$@" --setenv HOME /tmp --setenv PATH /usr/bin
bwrap "$@" -- /usr/bin/sh -c 'set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
seed=$(cat /workspace/.veltrano-pilot-input)
case "$seed" in
  ""|*[!0-9]*) exit 81 ;;
esac
printf "\n/* brightfold-reference-pilot-v1:%s */\n" "$seed" >> /workspace/game.js
printf "brightfold-reference-pilot-v1:%s\n" "$seed" > /workspace/.veltrano-worker-result
printf "worker_marker=brightfold-reference-worker-ok\n"'
