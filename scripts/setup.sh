#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those.
# Usage: scripts/setup.sh [group...]   groups: build (default), bench, screenshots
set -euo pipefail

build=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
    qt6-l10n-tools qt6-qpa-plugins qt6-websockets-dev libgl-dev
    libssl-dev libminizip-dev zlib1g-dev libasound2-dev
    libjs-jquery libjs-bootstrap fonts-noto-cjk
    iproute2 python3 curl clang dbus-daemon unzip zip
)
bench=(libbenchmark-dev nginx-light wrk socat)
screenshots=(xvfb xauth)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)

wanted=()
for g in "${groups[@]}"; do
    case "$g" in
        build) wanted+=("${build[@]}") ;;
        bench) wanted+=("${bench[@]}") ;;
        screenshots) wanted+=("${screenshots[@]}") ;;
        *) echo "setup.sh: unknown group $g" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# A fresh machine's package lists may be empty: refresh them only now.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
