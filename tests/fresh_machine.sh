#!/bin/sh
# fresh_machine.sh [--package] [SUITE]: the README's commands and the Debian package on a
# freshly installed minimal Debian (debootstrap's minbase variant of SUITE, bookworm by
# default, plus git), with no locale set:
#   1. a user without root and without sudo is told how to install both package lists, and
#      gets status 1;
#   2. root, with no sudo on the machine: ./quickstart build installs only what building and
#      running need, and the programs built play into a file; ./quickstart test adds what the
#      tests need, builds and tests; each install is measured (packages, download, disk);
#   3. a user with sudo (a package removed again first): ./quickstart test installs through
#      sudo, builds and tests; ./quickstart run starts the launcher, which X ends;
#   4. make deb and make install PREFIX=DIR (in the root of step 2) install the same files;
#   5. the package, installed with apt-get on a second fresh root: it plays with no sound
#      device, exports WAV and MIDI, prints the events, imports an ABC tune, shows its manual
#      page; removed, it leaves nothing behind.
# With --package only steps 4 and 5 run, the package built here (CI).
# Needs root, debootstrap and the network (it downloads Debian packages); not part of the
# normal tests. Keeps nothing but the output of a failed step: the roots are removed.
set -eu
package_only=0
if [ "${1:-}" = --package ]; then
    package_only=1
    shift
fi
suite=${1:-bookworm}
repo=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d /tmp/cadenz-fresh-XXXXXX)
pristine=$root-package      # the package's fresh root: a copy of the new root as bootstrapped
mounted=""
cleanup() {
    for m in $mounted; do umount -l "$m" 2>/dev/null || true; done
    rm -rf "$root" "$pristine" "$root.tree"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
# Runs a step's command with its output in a log: the last lines on success, more on failure,
# after which the other steps still run and the script ends with status 1.
failed=0
logged() {
    if "$@" >"$root.step.log" 2>&1; then
        tail -3 "$root.step.log"
    else
        tail -40 "$root.step.log"
        n=$((failed + 1))
        cp "$root.step.log" "$root-failed-$n.log"
        echo "FAILED; the whole output: $root-failed-$n.log"
        failed=$n
    fi
    rm -f "$root.step.log"
}

# The kernel's file systems in a root, and shared memory of its own, as a machine of its own
# has: JACK's registry of this machine's users must not meet the host's.
Mount_in() {
    for m in proc sys dev dev/pts; do
        mount --bind "/$m" "$1/$m"
        mounted="$1/$m $mounted"
    done
    mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
    mounted="$1/dev/shm $mounted"
}

# What dpkg has installed in a root: "PACKAGES DOWNLOADED_KB DISK_KB", the download being the
# package cache's size (apt keeps what it fetched) and the disk the packages' installed sizes.
Installed() {
    packages=$(chroot "$1" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
    disk=$(chroot "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Installed-Size}\n' |
        awk '/^ii/ { kb += $2 } END { print kb }')
    echo "$packages $(du -sk "$1/var/cache/apt/archives" | cut -f1) $disk"
}
# Prints what was installed between two Installed figures, in apt's megabytes (10^6 bytes).
Grown() {
    echo "$1 $2" | awk '{ printf "installed %d packages, %.1f MB downloaded, %.0f MB on disk\n",
                          $4 - $1, ($5 - $2) * 0.001024, ($6 - $3) * 0.001024 }'
}

step "debootstrap --variant=minbase $suite"
debootstrap --variant=minbase --include=git "$suite" "$root" >"$root.log" 2>&1 ||
    { tail -20 "$root.log"; exit 1; }
rm -f "$root.log"
chmod 755 "$root"   # mktemp made it private: the new root's / must be open to its users
[ "$package_only" -eq 1 ] && pristine=$root || cp -a "$root" "$pristine"

# Runs a command line in the root $in as USER (root or a login of its own), with the
# environment of a fresh login: no LANG, no LC_*.
in=$root
as() {
    user=$1
    shift
    home=/root
    [ "$user" = root ] || home=/home/$user
    chroot "$in" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME="$home" TERM=xterm-256color \
        su -s /bin/sh "$user" -c "cd $home && $*"
}

# Steps 1 to 3: the README's commands.
if [ "$package_only" -eq 0 ]; then
    Mount_in "$root"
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
    for said in "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install" \
                "to build and run:"*" make " "for the tests:"*" libgtest-dev"; do
        case "$out" in *$said*) ;; *) echo "FAILED: the message does not say: $said"; exit 1 ;; esac
    done

    step "2. root without sudo: ./quickstart build, then ./quickstart test"
    before=$(Installed "$root")
    logged as root 'cd cadenz && ./quickstart build JOBS=$(nproc) &&
                    build/bin/cadnzplay -o scale.wav examples/SCALE.CDZ && test -s scale.wav &&
                    ! test -e build/bin/compiler_test'
    built=$(Installed "$root")
    echo "to build and run: $(Grown "$before" "$built")"
    logged as root 'cd cadenz && CADNZ_HEADLESS=1 ./quickstart test'
    echo "for the tests as well: $(Grown "$built" "$(Installed "$root")")"
    echo "in all: $(Grown "$before" "$(Installed "$root")")"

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
fi

# The package, and the same tree installed by make install beside it.
step "4. make install PREFIX=DIR and make deb: one tree"
if [ "$package_only" -eq 0 ]; then
    logged as root 'cd cadenz && make install PREFIX=/root/tree JOBS=$(nproc) && make deb JOBS=$(nproc)'
    tree=$root/root/tree
    deb=$(ls "$root"/root/cadenz/build-dist/cadenz_*.deb 2>/dev/null || true)
else
    tree=$root.tree
    logged sh -c "cd '$repo' && make install PREFIX='$tree' && make deb"
    deb=$(ls "$repo"/build-dist/cadenz_*.deb 2>/dev/null || true)
fi
[ -f "$deb" ] || { echo "FAILED: make deb made no package"; exit 1; }
installed=$(cd "$tree" && find . ! -type d | sort)
packaged=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./usr/|./|' | sort)
if [ "$installed" = "$packaged" ]; then
    echo "$(echo "$packaged" | wc -l) files, the same in both"
else
    echo "FAILED: the package and make install differ:"
    diff "$(printf '%s\n' "$installed" >"$root.i"; echo "$root.i")" \
         "$(printf '%s\n' "$packaged" >"$root.p"; echo "$root.p")" || true
    failed=1
fi
rm -rf "$root.tree" "$root.i" "$root.p"

step "5. the package on a fresh $suite: apt-get install ./${deb##*/}"
in=$pristine
Mount_in "$in"
chroot "$in" useradd -m plain
# man itself is not the package's: it comes first, and is not counted.
chroot "$in" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends man-db' >/dev/null
cp "$deb" "$in/tmp/"
before=$(Installed "$in")
logged chroot "$in" env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/${deb##*/}"
echo "the package: $(Grown "$before" "$(Installed "$in")")"
cat >"$in/home/plain/tune.abc" <<'ABC'
X:1
T:Fresh
M:3/4
L:1/8
K:D
d2 fe dc | B2 A4 |]
ABC
# Every way out with no sound device: playing (silently, in real time, with one line saying
# so), a WAV and a MIDI file, the event log; an imported tune that plays into a file; the
# manual page.
logged as plain 'cp /usr/share/doc/cadenz/examples/SCALE.CDZ . &&
    cadnzplay SCALE.CDZ 2>play.err && grep -q "No sound device" play.err &&
    cadnzplay -o x.wav SCALE.CDZ && test -s x.wav &&
    cadnzplay -o x.mid SCALE.CDZ && test -s x.mid &&
    cadnzplay --events SCALE.CDZ | grep -q " 90 " &&
    cadnzimport tune.abc -o TUNE.CDZ && cadnzplay -o tune.wav TUNE.CDZ && test -s tune.wav &&
    MANPAGER=cat man cadnz | grep -q "main menu" &&
    echo "played, exported, imported; man cadnz shows the page"'
# Removed with what it brought: the root is as before it, no file of the package is left.
chroot "$in" dpkg -L cadenz >"$in/tmp/cadenz.files"
logged chroot "$in" sh -c 'apt-get purge -y -qq cadenz && apt-get autoremove --purge -y -qq'
left=$(chroot "$in" sh -c 'while read -r f; do [ -d "$f" ] || [ ! -e "$f" ] || echo "$f"; done \
    </tmp/cadenz.files; find / -xdev \( -iname "*cadnz*" -o -iname "*cadenz*" \) \
    -not -path "/tmp/*" -not -path "/home/*"')
if [ "$(Installed "$in" | cut -d' ' -f1)" != "${before%% *}" ] || [ -n "$left" ]; then
    echo "FAILED: the package left behind: $left (packages: $(Installed "$in"), before: $before)"
    failed=1
else
    echo "removed: nothing of it is left"
fi

[ "$failed" -eq 0 ] || exit 1
if [ "$package_only" -eq 1 ]; then
    step "the package installs, works and leaves nothing on a fresh $suite"
else
    step "the README's commands and the package work on a fresh $suite"
fi
