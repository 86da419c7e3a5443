#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those.
# Usage: scripts/setup.sh [group...]   groups: build (default), bench, screenshots, web
# The web group also installs the browser tests' npm packages from their lock file.
set -euo pipefail

build=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
    qt6-l10n-tools qt6-qpa-plugins qt6-websockets-dev libgl-dev
    libssl-dev libminizip-dev zlib1g-dev libasound2-dev
    libjs-jquery libjs-bootstrap fonts-noto-cjk fonts-noto-color-emoji
    iproute2 python3 curl clang libclang-rt-dev dbus-daemon unzip zip
    ca-certificates
)
bench=(libbenchmark-dev nginx-light wrk socat)
screenshots=(xvfb xauth)
web=(chromium)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)

wanted=()
npm_tests=0
for g in "${groups[@]}"; do
    case "$g" in
        build) wanted+=("${build[@]}") ;;
        bench) wanted+=("${bench[@]}") ;;
        screenshots) wanted+=("${screenshots[@]}") ;;
        web) wanted+=("${web[@]}"); npm_tests=1 ;;
        *) echo "setup.sh: unknown group $g" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine's package lists may be empty: refresh them only now.
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests, exactly as locked; it drives the
# system's chromium and downloads no browser. Reinstalled when the lock changes.
if [ "$npm_tests" -eq 1 ]; then
    web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
    stamp="$web_tests/node_modules/.quillmar-lock"
    if ! cmp -s "$web_tests/package-lock.json" "$stamp"; then
        echo "setup: npm ci in tests/web"
        (cd "$web_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
        cp "$web_tests/package-lock.json" "$stamp"
    fi
fi
