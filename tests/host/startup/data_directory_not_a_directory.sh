#!/bin/sh
# The real program started where its data directory cannot be one: the path
# itself is a regular file, or one of its parents is. It must say so on
# standard error, naming the path, and end with status 1 before any web view
# exists (no crash, no window left running).
#
#   data_directory_not_a_directory.sh PROGRAM
# Inside tests/support/headless-session.
set -u
program=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-datadir-XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0

# run CASE XDG_DATA_HOME EXPECTED_PATH
run() {
    name=$1
    data_home=$2
    expected=$3
    status=0
    XDG_DATA_HOME=$data_home timeout 60 "$program" >"$root/$name.out" 2>"$root/$name.err" ||
        status=$?
    if [ "$status" -ne 1 ]; then
        echo "$name: exit status $status, expected 1" >&2
        failures=$((failures + 1))
    fi
    if ! grep -qF "$expected is not a directory" "$root/$name.err"; then
        echo "$name: standard error does not say that $expected is not a directory:" >&2
        sed 's/^/    /' "$root/$name.err" >&2
        failures=$((failures + 1))
    fi
}

mkdir "$root/share"
: >"$root/share/org.vesk.messenger"
run file "$root/share" "$root/share/org.vesk.messenger"

: >"$root/plain-file"
run parent "$root/plain-file" "$root/plain-file"

[ "$failures" -eq 0 ] && echo "both cases end with status 1 and say why"
exit "$failures"
