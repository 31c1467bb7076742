#!/bin/sh
# install-deps.sh: installs the Debian packages the suite builds and tests with, and those
# named as arguments (bench/setup.sh names the benchmark's peers), when missing: as root
# directly, else through sudo; without either it names the packages and fails.
set -e
# The notation programs that read the sheet-music exports back in the tests.
TEST_PACKAGES="musescore3 lilypond"
PACKAGES="make g++ clang libclang-rt-dev cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux ncurses-term librtmidi-dev midicsv abcmidi jackd2 groff-base librtaudio-dev libfluidsynth-dev libsndfile1-dev timgm6mb-soundfont libjack-jackd2-dev $TEST_PACKAGES $*"
missing=""
for p in $PACKAGES; do
    # dpkg -s also succeeds for a package removed with its configuration files kept.
    case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" in
    *" installed") ;;
    *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Cadenz needs these Debian packages; as root run: apt-get install --no-install-recommends$missing" >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -qq
# sudo clears the environment: the front end is passed through env. Recommended packages are
# left out: they more than double what a fresh machine installs, and nothing here needs them.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
