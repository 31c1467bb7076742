#!/bin/sh
# check-layers.sh [TOP]: checks the layering that docs/architecture.md states, from the sources
# themselves. The folders' order is the order of add_subdirectory in the top CMakeLists.txt.
# Fails (status 1, one line an edge) when
#   - a file includes a header of a folder added after its own (an upward edge), or
#   - a folder's CMake targets link a suite library whose folder none of its files includes
#     (a link the includes do not need), or one added after it.
# Tests, benchmarks and fuzz targets sit above everything and are not checked.
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
order=$(sed -n 's/^add_subdirectory(\([a-z_]*\))$/\1/p' CMakeLists.txt | grep -v -x -e tests -e bench -e fuzz)

rank() { echo "$order" | grep -n -x "$1" | cut -d: -f1; }

# The folder that holds the add_library of a suite library.
lib_folder() {
    grep -l "add_library($1 " */CMakeLists.txt 2>/dev/null | head -1 | cut -d/ -f1
}

bad=0
for f in $order; do
    rf=$(rank "$f")
    used=$(grep -h -o '^#include "[a-z_]*/' "$f"/*.cpp "$f"/*.h 2>/dev/null |
        sed 's/^#include "\(.*\)\/$/\1/' | sort -u | grep -v -x "$f" || true)
    for u in $used; do
        ru=$(rank "$u")
        [ -n "$ru" ] || continue
        if [ "$ru" -gt "$rf" ]; then
            echo "upward include: $f/ includes $u/, which is added after it"
            bad=1
        fi
    done
    links=$(sed -n '/target_link_libraries/s/.*(\(.*\))/\1/p' "$f"/CMakeLists.txt |
        tr ' ' '\n' | grep '^cadnz_' | sort -u || true)
    for l in $links; do
        lf=$(lib_folder "$l")
        [ -n "$lf" ] && [ "$lf" != "$f" ] || continue
        if [ "$(rank "$lf")" -gt "$rf" ]; then
            echo "upward link: $f/ links $l ($lf/), which is added after it"
            bad=1
        elif ! echo "$used" | grep -q -x "$lf"; then
            echo "unneeded link: $f/ links $l, but nothing in $f/ includes $lf/"
            bad=1
        fi
    done
done
exit $bad
