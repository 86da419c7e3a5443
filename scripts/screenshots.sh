#!/usr/bin/env bash
# Screenshots of the main window in the light, dark and emerald themes, with a
# few messages and file items, then the device picker, the window after a send
# and, taller, with transfers running, under a virtual X server; then the
# dialogs, menus and message boxes of each theme drawn off screen.
#   scripts/screenshots.sh <build dir>     (make screenshots passes build/release)
# The program runs in a network namespace of its own (unshare -n, needs root)
# with a veth pair that lives only there, so it shows a web address but never
# reaches the machine's network. Pictures go to <build dir>/screenshots/.
# The web client's pages follow at the end (web_*.png).
set -euo pipefail

build=${1:?usage: screenshots.sh <build dir>}
program="$build/app/quillmar"
tool="$build/app/quillmar_screenshot_tool"
out="$build/screenshots"
[ -x "$program" ] && [ -x "$tool" ] || { echo "screenshots: build $build first" >&2; exit 2; }
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display_number=$(( 90 + $$ % 100 ))
Xvfb ":$display_number" -screen 0 1024x1280x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display_number" ] && break
    sleep 0.1
done
kill -0 "$xvfb_pid" 2>/dev/null || { echo "screenshots: Xvfb did not start on $DISPLAY" >&2; exit 1; }
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Runs a command in a network namespace of its own with one veth address; a
# fresh sysfs in a mount namespace of its own shows it the new interfaces.
# It replaces the calling shell, so call it in a subshell (or with &, where
# its pid is then the command's).
in_namespace() {
    exec unshare -n -m sh -c '
        mount -t sysfs sysfs /sys
        ip link set lo up
        ip link add qmshot0 type veth peer name qmshot1
        ip link set qmshot1 up
        ip addr add 10.213.250.1/24 broadcast 10.213.250.255 dev qmshot0
        ip link set qmshot0 up
        exec "$@"' sh "$@"
}

for theme in light dark emerald; do
    home="$work/$theme"
    mkdir -p "$home/.Quillmar" "$home/run"
    chmod 700 "$home/run"
    printf '[General]\ntheme=%s\nuserName=me\nallow_background_running=false\ncontextMenu=false\n' "$theme" \
        > "$home/.Quillmar/config.ini"
    HOME="$home" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen "$tool" fill

    HOME="$home" XDG_RUNTIME_DIR="$home/run" in_namespace "$program" >"$work/$theme.log" 2>&1 &
    pid=$!
    sleep 3
    "$tool" grab "$out/main_$theme.png"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "screenshots: $out/main_$theme.png"

    # The device picker, then the window after a send and with transfers
    # running (the tool builds the window and a hub itself, in a namespace of
    # its own like the program).
    (HOME="$home" XDG_RUNTIME_DIR="$home/run" in_namespace "$tool" send "$out/picker_$theme.png" \
        "$out/sent_$theme.png" "$out/chat_$theme.png") >"$work/$theme-send.log" 2>&1 ||
        echo "screenshots: the send screens failed ($theme)" >&2
    echo "screenshots: $out/picker_$theme.png $out/sent_$theme.png $out/chat_$theme.png"

    # No update check leaves the machine for a picture.
    HOME="$home" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen QUILLMAR_UPDATE_BASE_URL= \
        "$tool" dialogs "$out" "$theme"
    for shot in settings_basic settings_function settings_language about copy textmenu traymenu offer warning; do
        echo "screenshots: $out/${shot}_$theme.png"
    done
done

# The web client's screens (see scripts/webscreenshots.js) in its three themes,
# at desktop and phone size: the program with a demo home and an approved token
# runs in a network namespace of its own with only loopback; chromium is started
# inside that namespace (nsenter) by scripts/webscreenshots.js.
here=$(cd "$(dirname "$0")" && pwd)
for theme in light dark emerald; do
    home="$work/web-$theme"
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    node "$here/webscreenshots.js" prepare "$home" "$theme"
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
        unshare -n sh -c 'ip link set lo up; exec "$0"' "$program" >"$work/web-$theme.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
        nsenter -t "$pid" -n curl -s -o /dev/null http://127.0.0.1:5856/hello && break
        sleep 0.2
    done
    nsenter -t "$pid" -n node "$here/webscreenshots.js" shoot "$home" "$theme" "$out" http://127.0.0.1:5856/ ||
        { kill -TERM "$pid" 2>/dev/null; cat "$work/web-$theme.log" >&2; exit 1; }
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
