#!/bin/sh
# fresh_machine.sh [SUITE]: the README's two commands on a freshly installed minimal Debian
# (debootstrap's minbase variant of SUITE, bookworm by default, plus git), with no locale set:
#   1. a user without root and without sudo gets one line naming the packages, and status 1;
#   2. root, with no sudo on the machine: ./quickstart test installs, builds and tests;
#   3. a user with sudo (a package removed again first): ./quickstart test installs through
#      sudo, builds and tests; ./quickstart run starts the launcher, which X ends.
# Needs root, debootstrap and the network (it downloads Debian packages); not part of the
# normal tests. Keeps nothing but the output of a failed step: the root directory is removed.
set -eu
suite=${1:-bookworm}
repo=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d /tmp/cadenz-fresh-XXXXXX)
mounted=""
cleanup() {
    for m in $mounted; do umount -l "$root/$m" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
# Runs a step's command with its output in a log: the last lines on success, more on failure,
# after which the other steps still run and the script ends with status 1.
failed=0
logged() {
    if "$@" >"$root/step.log" 2>&1; then
        tail -3 "$root/step.log"
    else
        tail -40 "$root/step.log"
        n=$((failed + 1))
        cp "$root/step.log" "$root-failed-$n.log"
        echo "FAILED; the whole output: $root-failed-$n.log"
        failed=$n
    fi
}

step "debootstrap --variant=minbase $suite"
debootstrap --variant=minbase --include=git "$suite" "$root" >"$root.log" 2>&1 ||
    { tail -20 "$root.log"; exit 1; }
rm -f "$root.log"
chmod 755 "$root"   # mktemp made it private: the new root's / must be open to its users
for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted="$m $mounted"
done
# Shared memory of its own, as a machine of its own has: JACK's registry of this machine's
# users must not meet the host's.
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mounted="dev/shm $mounted"

# Runs a command line in the new root as USER (root or a login of its own), with the
# environment of a fresh login: no LANG, no LC_*.
as() {
    user=$1
    shift
    home=/root
    [ "$user" = root ] || home=/home/$user
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME="$home" TERM=xterm-256color \
        su -s /bin/sh "$user" -c "cd $home && $*"
}

chroot "$root" useradd -m plain
chroot "$root" useradd -m admin
for user in plain admin root; do
    home=/root
    [ "$user" = root ] || home=/home/$user
    git clone -q "$repo" "$root$home/cadenz"
    chroot "$root" chown -R "$user:" "$home/cadenz"
done

step "1. a user without root or sudo"
if out=$(as plain 'cd cadenz && ./quickstart test' 2>&1); then
    echo "expected a failure, got:"; echo "$out"; exit 1
fi
echo "$out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "expected one line"; exit 1; }
case "$out" in *"apt-get install --no-install-recommends"*make*) ;; *) exit 1 ;; esac

step "2. root without sudo: ./quickstart test"
logged as root 'cd cadenz && CADNZ_HEADLESS=1 ./quickstart test' 

step "3. a user with sudo: ./quickstart test, ./quickstart run"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo >/dev/null
echo "admin ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/admin"
chroot "$root" apt-get remove -y -qq midicsv >/dev/null
logged as admin 'cd cadenz && CADNZ_HEADLESS=1 ./quickstart test' 
# The launcher in a terminal of 80 x 25: the menu appears, X ends it with status 0.
as admin 'cd cadenz && tmux new-session -d -x 80 -y 25 -s run "./quickstart run; echo ended \$? >../ended; sleep 60"
          for i in $(seq 300); do
              tmux capture-pane -t run -p | grep -q " EXit " && break; sleep 1
          done
          tmux capture-pane -t run -p | head -8
          tmux send-keys -t run x
          for i in $(seq 30); do [ -f ../ended ] && break; sleep 1; done
          tmux kill-server; cat ../ended' | tee "$root/run.out"
grep -q "ended 0" "$root/run.out" || { echo "FAILED: the launcher did not end with status 0"; failed=1; }

[ "$failed" -eq 0 ] || exit 1
step "the README's two commands work on a fresh $suite"
