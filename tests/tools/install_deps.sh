#!/bin/sh
# install_deps.sh: tools/install-deps.sh against stand-ins for dpkg-query, id, sudo and apt-get
# (a PATH of those alone): which list it installs for which arguments, with the non-interactive
# front end, and what it tells a user who has neither root nor sudo.
set -eu
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
# dpkg-query -W -f=FORMAT PACKAGE: installed when named in $dir/installed.
cat >"$dir/bin/dpkg-query" <<STUB
#!/bin/sh
while read -r p; do [ "\$p" != "\$3" ] || { echo "install ok installed"; exit 0; }; done <"$dir/installed"
exit 1
STUB
printf '#!/bin/sh\necho "$STUB_UID"\n' >"$dir/bin/id"
printf '#!/bin/sh\necho "front end: $DEBIAN_FRONTEND; apt-get $*" >>"%s/apt.log"\n' "$dir" >"$dir/bin/apt-get"
printf '#!/bin/sh\nexec /usr/bin/env "$@"\n' >"$dir/bin/env"
printf '#!/bin/sh\necho sudo >>"%s/apt.log"\nexec "$@"\n' "$dir" >"$dir/sudo"
chmod +x "$dir/bin/"* "$dir/sudo"

failures=0
fail() {
    echo "FAILED: $case: $*"
    failures=$((failures + 1))
}
# Runs the script as UID with the packages of $installed; its output in $out, its status in $rc.
run() {
    uid=$1
    shift
    printf '%s\n' $installed >"$dir/installed"
    rm -f "$dir/apt.log"
    rc=0
    out=$(DEBIAN_FRONTEND= STUB_UID=$uid PATH="$dir/bin" /bin/sh "$script" "$@" 2>&1) || rc=$?
}
run_list=$(sed -n '/^RUN_PACKAGES="/,/^"/p' "$script" | grep -v '"')
test_list=$(sed -n '/^TEST_PACKAGES="/,/^"/p' "$script" | grep -v '"')

case="a user without sudo, nothing installed"
installed=""
run 1000
[ "$rc" -eq 1 ] || fail "status $rc"
printf '%s\n' "$out" | grep -q "to build and run:  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends make g++ " ||
    fail "no command for the build list: $out"
printf '%s\n' "$out" | grep "to build and run:" | grep -q libgtest-dev && fail "test packages in the build list"
printf '%s\n' "$out" | grep -q "for the tests: .*apt-get update && DEBIAN_FRONTEND=noninteractive .* libgtest-dev" ||
    fail "no command for the test list: $out"
[ ! -e "$dir/apt.log" ] || fail "apt-get ran"

case="a user without sudo, the build list installed"
installed=$run_list
run 1000 --run
[ "$rc" -eq 0 ] && [ -z "$out" ] || fail "--run wants nothing more, got status $rc: $out"
run 1000
[ "$rc" -eq 1 ] || fail "status $rc"
printf '%s\n' "$out" | grep -q "to build and run" && fail "names installed packages: $out"

case="root, nothing installed, --run and a package named"
installed=""
run 0 --run extra-one
[ "$rc" -eq 0 ] || fail "status $rc: $out"
grep -q "^front end: noninteractive; apt-get install -y -qq --no-install-recommends make .*timgm6mb-soundfont extra-one$" "$dir/apt.log" ||
    fail "$(cat "$dir/apt.log")"
grep -q "libgtest-dev" "$dir/apt.log" && fail "--run installs test packages"

case="a user with sudo, one test package missing"
installed=$(printf '%s\n' $run_list $test_list | grep -vx tmux)
mv "$dir/sudo" "$dir/bin/sudo"
run 1000
[ "$rc" -eq 0 ] || fail "status $rc: $out"
[ "$(grep -c "^sudo" "$dir/apt.log")" -eq 2 ] || fail "not through sudo: $(cat "$dir/apt.log")"
grep -q "^front end: noninteractive; apt-get install -y -qq --no-install-recommends tmux$" "$dir/apt.log" ||
    fail "$(cat "$dir/apt.log")"

case="everything installed"
installed=$(printf '%s\n' $run_list $test_list)
run 1000
[ "$rc" -eq 0 ] && [ -z "$out" ] && [ ! -e "$dir/apt.log" ] || fail "status $rc: $out"

[ "$failures" -eq 0 ] && echo "install-deps.sh: every case passed"
[ "$failures" -eq 0 ]
