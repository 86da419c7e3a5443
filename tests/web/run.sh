#!/usr/bin/env bash
# One browser test file inside two network-namespace hosts on one bridge:
# node, chromium and the desktop under test run in host 1, a peer may run in
# host 2. Nothing reaches the machine's own network.
#   run.sh <harness> <netns.sh> <file.test.js>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=${1:?harness}
netns=${2:?netns.sh}
test=${3:?test file}
[ -d "$here/node_modules/playwright-core" ] ||
    { echo "web tests: playwright-core is missing; run scripts/setup.sh web" >&2; exit 1; }
command -v chromium >/dev/null || { echo "web tests: chromium is missing; run scripts/setup.sh web" >&2; exit 1; }

word=w$(basename "$test" .test.js | tr -cd 'a-z' | cut -c1-5)
# Hosts that a run killed by a time-out left behind (its pid is gone).
for stale in $(ip netns list | sed -n "s/^qm-\($word[0-9]*\)-sw.*/\1/p"); do
    [ -d "/proc/${stale#"$word"}" ] || "$netns" down "$stale"
done
tag=$word$$
"$netns" up "$tag" 2
trap '"$netns" down "$tag"' EXIT

QUILLMAR_HARNESS=$harness QUILLMAR_NETNS=$netns QM_TAG=$tag NODE_PATH="$here/node_modules" \
    "$netns" exec "$tag" 1 node --test --test-concurrency=1 --test-reporter=spec "$here/$test"
