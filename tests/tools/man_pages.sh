#!/bin/sh
# man_pages.sh BUILD_DIR: installs the build into a scratch prefix and formats every manual
# page it installs with all of groff's warnings on; any warning, and a page missing from the
# install, fails.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for page in man1/cadnz.1 man1/cadnzplay.1 man1/banktxt.1 man1/cadnzimport.1 man5/cadnz-score.5; do
    file="$prefix/share/man/$page"
    if [ ! -f "$file" ]; then
        echo "not installed: $page"
        status=1
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 groff -ww -b -z -man -Tutf8 "$file" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    fi
done
exit $status
