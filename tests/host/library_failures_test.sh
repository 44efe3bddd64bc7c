#!/usr/bin/env bash
# A missing or broken libApp.so ends the host with a message on stderr and a non-zero code.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin/korvana" "$work/"
for lib in "$bin"/lib*.so; do
  [[ $(basename "$lib") == libApp.so ]] || cp "$lib" "$work/"
done
export QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_DATA_HOME="$work/home/data"
fail=0

expect_failure() { # name pattern
  local out code
  out=$(timeout 30 "$work/korvana" 2>&1 >/dev/null); code=$?
  if [[ $code -eq 0 || $code -eq 124 ]]; then
    echo "FAIL $1: exit code $code"; fail=1
  elif ! grep -q -- "$2" <<<"$out"; then
    echo "FAIL $1: stderr was: $out"; fail=1
  else
    echo "ok $1 (exit $code)"
  fi
}

expect_failure missing "libApp.so is missing"
echo "not a library" > "$work/libApp.so"
expect_failure broken "cannot load"
# A real library without the entry.
cp "$bin/libengine.so" "$work/libApp.so"
expect_failure no-entry "has no entry korvana_app_main"
exit $fail
