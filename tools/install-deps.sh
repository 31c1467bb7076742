#!/bin/sh
# install-deps.sh: installs the Debian packages the suite builds and tests with, when missing.
set -e
PACKAGES="g++ clang cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux ncurses-term librtmidi-dev midicsv jackd2"
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
# sudo clears the environment: the front end is passed through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
