#!/bin/sh
# install-deps.sh [--run] [PACKAGE...]: installs the Debian packages that are missing, as root
# directly, else through sudo; without either it says how to install them and fails.
#   --run      only what building and running the suite need (./quickstart run)
#   (default)  those and what the tests, the package build and the benchmarks need
#   PACKAGE    more packages to install (bench/setup.sh names the benchmark's peers)
# The lists hold one package a line. Recommended packages are left out: they more than double
# what a fresh machine installs, and nothing here needs them.
set -e

# Building and running: the compiler and build tools, the headers of the libraries the suite
# binds at run time (FluidSynth's few routines it declares itself; libasound's for the MIDI
# port's own sequencer client), FluidSynth and a General MIDI SoundFont for the built-in
# sound, the terminal descriptions with exact colours.
RUN_PACKAGES="
make
g++
cmake
ninja-build
pkg-config
libncurses-dev
ncurses-term
libsndfile1-dev
librtaudio-dev
librtmidi-dev
libasound2-dev
libfluidsynth3
timgm6mb-soundfont
"

# The tests beside them: the frameworks, the second compiler and its sanitizer runtimes, the
# terminal multiplexer, the peers the exports are checked against, JACK, the manual page
# formatter; dpkg-dev and file for the Debian package (CPack finds the programs with file,
# their libraries with dpkg-shlibdeps) and debootstrap for the fresh root it is installed
# into (tests/fresh_machine.sh); the notation programs that read the sheet-music exports back.
TEST_PACKAGES="
clang
libclang-rt-dev
libgtest-dev
libgmock-dev
libbenchmark-dev
tmux
midicsv
abcmidi
jackd2
libjack-jackd2-dev
groff-base
dpkg-dev
file
debootstrap
musescore3
lilypond
"

want_tests=1
if [ "${1:-}" = --run ]; then
    want_tests=0
    shift
fi

# The packages of a list that are not installed (dpkg -s also succeeds for a package removed
# with its configuration files kept).
Missing() {
    for p in "$@"; do
        case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" in
        *" installed") ;;
        *) printf ' %s' "$p" ;;
        esac
    done
}

# Packages named as arguments go with the list being installed.
if [ "$want_tests" -eq 1 ]; then
    missing_run=$(Missing $RUN_PACKAGES)
    missing_test=$(Missing $TEST_PACKAGES "$@")
    missing="$missing_run$missing_test"
else
    missing_run=$(Missing $RUN_PACKAGES "$@")
    missing_test=$(Missing $TEST_PACKAGES)
    missing=$missing_run
fi
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        install="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends"
        {
            echo "Cadenz needs Debian packages that only root can install here; as root run:"
            [ -z "$missing_run" ] || echo "  to build and run:  $install$missing_run"
            [ -z "$missing_test" ] || echo "  for the tests:     $install$missing_test"
        } >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -qq
# sudo clears the environment: the front end is passed through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
