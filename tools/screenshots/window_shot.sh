#!/usr/bin/env bash
# Screenshot of the real program's window on an X server of its own (Xvfb), for comparing two
# builds pixel by pixel: the program runs from a copy in a fresh folder (first start, no
# settings), and the screen is taken after a few seconds, once the delayed start-up steps ran.
#   tools/screenshots/window_shot.sh <program> <out.png> [seconds = 5] [x,y]
# x,y: a point to click just before the shot (a navigation button, to show another view).
# Needs xvfb, imagemagick (import) and, for the click, xdotool.
set -euo pipefail
program=$(realpath "$1")
out=$2
wait_seconds=${3:-5}
click=${4:-}
work=$(mktemp -d /tmp/vq-shot-XXXXXX)
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/home"
cp "$program" "$work/program/"
cp -r "$(dirname "$program")/resources" "$work/program/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    cd "$1/program" && ./"$(basename "$2")" >/dev/null 2>&1 &
    sleep "$3"
    if [[ -n "$5" ]]; then
        xdotool mousemove "${5%,*}" "${5#*,}" click 1 mousemove 1599 999
        sleep 1
    fi
    import -window root "$4"
' _ "$work" "$program" "$wait_seconds" "$(realpath -m "$out")" "$click" &
pid=$!
wait "$pid"
