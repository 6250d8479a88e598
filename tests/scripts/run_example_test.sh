#!/bin/sh
# scripts/run-example removes only a directory it made itself:
#   run_example_test.sh SOURCE_DIR BUILD_DIR
set -u
top=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
run() { "$top/scripts/run-example" "$build" "$1" >/dev/null 2>&1; }

# A directory of someone else's: refused, and every file in it kept.
mkdir "$scratch/theirs"
echo keep > "$scratch/theirs/precious"
run "$scratch/theirs" && fail "a foreign directory was used"
[ "$(cat "$scratch/theirs/precious" 2>/dev/null)" = keep ] || fail "a foreign file was removed"

# A file where the directory should be: refused and kept.
echo keep > "$scratch/afile"
run "$scratch/afile" && fail "a file was replaced"
[ "$(cat "$scratch/afile" 2>/dev/null)" = keep ] || fail "a file was removed"

# A link to a directory of someone else's: refused, the directory kept.
ln -s "$scratch/theirs" "$scratch/link"
run "$scratch/link" && fail "a link was followed"
[ -f "$scratch/theirs/precious" ] || fail "a file behind a link was removed"

# A new directory, then the same one again, and an empty one: the example
# runs in each.
for work in "$scratch/new" "$scratch/new" "$scratch/empty"; do
  [ "$work" = "$scratch/empty" ] && mkdir -p "$work"
  run "$work" || fail "the example did not run in $work"
  [ -s "$work/PLAVEN.BIN" ] || fail "no result file in $work"
done

# No directory named: a new one each time, made by mktemp in TMPDIR.
first=$(TMPDIR=$scratch "$top/scripts/run-example" "$build" 2>/dev/null | sed -n 's/^result file: \(.*\)\/PLAVEN.BIN .*/\1/p')
second=$(TMPDIR=$scratch "$top/scripts/run-example" "$build" 2>/dev/null | sed -n 's/^result file: \(.*\)\/PLAVEN.BIN .*/\1/p')
case $first in "$scratch"/plaven-example.*) ;; *) fail "no new directory in TMPDIR: '$first'" ;; esac
[ -n "$second" ] && [ "$first" != "$second" ] || fail "two runs shared '$first'"
[ -s "$first/PLAVEN.BIN" ] && [ -s "$second/PLAVEN.BIN" ] || fail "no result file in '$first' or '$second'"

# The bundled example has square pixels and nothing else to warn about.
"$build/plaven-inp" --check "$top/example" >/dev/null 2>&1 || fail "plaven-inp --check example warns"

[ "$failures" -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
