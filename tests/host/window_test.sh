#!/usr/bin/env bash
# Starts the built host under Xvfb with a small window manager: the window is titled
# "Korvana" and maximised, and closing it ends the process with exit code 0.
set -u
bin=$1
out_dir=$2
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"
unset QT_QPA_PLATFORM
display=""
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=:$n; break; fi
done
[[ -n $display ]] || { echo "no free display"; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null
  [[ -n ${wm:-} ]] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

"$bin/korvana" >"$work/stdout" 2>"$work/stderr" &
app=$!
id=""
for _ in $(seq 100); do
  id=$(wmctrl -l 2>/dev/null | awk '$NF == "Korvana" {print $1; exit}')
  [[ -n $id ]] && break
  sleep 0.1
done
fail=0
if [[ -z $id ]]; then
  echo "FAIL: no window titled Korvana"; cat "$work/stderr"; exit 1
fi
maximised=0
for _ in $(seq 50); do
  state=$(xprop -id "$id" _NET_WM_STATE 2>/dev/null)
  if grep -q _NET_WM_STATE_MAXIMIZED_VERT <<<"$state" && grep -q _NET_WM_STATE_MAXIMIZED_HORZ <<<"$state"; then
    maximised=1; break
  fi
  sleep 0.1
done
if [[ $maximised -eq 1 ]]; then echo "ok maximised"; else echo "FAIL: not maximised: $state"; fail=1; fi
sleep 1
if command -v import >/dev/null; then import -window root "$out_dir/korvana_window.png" 2>/dev/null; fi

# A second Korvana on the same data directory cannot open the database: it shows the reason
# and ends with a failure code when its window is closed.
"$bin/korvana" >"$work/stdout2" 2>"$work/stderr2" &
second=$!
id2=""
for _ in $(seq 100); do
  id2=$(wmctrl -l 2>/dev/null | awk -v first="$id" '$NF == "Korvana" && $1 != first {print $1; exit}')
  [[ -n $id2 ]] && break
  sleep 0.1
done
if [[ -z $id2 ]]; then
  echo "FAIL: the second instance shows no window"; fail=1; kill "$second" 2>/dev/null
else
  sleep 0.5
  wmctrl -i -c "$id2"
  code2=""
  for _ in $(seq 100); do
    if ! kill -0 "$second" 2>/dev/null; then wait "$second"; code2=$?; break; fi
    sleep 0.1
  done
  if [[ -n "$code2" && "$code2" != "0" ]]; then echo "ok second instance refused (exit $code2)"
  else echo "FAIL: second instance exit code '${code2}'"; kill "$second" 2>/dev/null; fail=1; fi
fi

wmctrl -i -c "$id"
code=""
for _ in $(seq 100); do
  if ! kill -0 "$app" 2>/dev/null; then wait "$app"; code=$?; break; fi
  sleep 0.1
done
app=""
if [[ "$code" == "0" ]]; then echo "ok exit code 0 on close"; else echo "FAIL: exit code '${code}' on close"; cat "$work/stderr"; fail=1; fi
exit $fail
