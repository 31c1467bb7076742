#!/bin/sh
# setup.sh: what the peer benchmark needs beside the build's own packages: abc2midi (abcmidi).
exec sh "$(dirname "$0")/../tools/install-deps.sh" abcmidi
