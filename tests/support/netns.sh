#!/usr/bin/env bash
# Network-namespace hosts for tests: N hosts on one bridge. The bridge lives in
# a "switch" namespace of its own and every veth is created there, so nothing
# of a test ever appears in the machine's own namespace or reaches its network.
#
#   netns.sh up <tag> <N>        hosts <tag>-h1..hN with eth0 = 10.213.X.i/24
#   netns.sh exec <tag> <i> cmd  run cmd in host i
#   netns.sh addr <tag> <i> [b]  print host i's address (on bridge b, default 0)
#   netns.sh attach <tag> <i> <b> give host i an interface eth<b> on bridge b
#                                 (b >= 1), address 10.(213+b).X.i/24
#   netns.sh down <tag>          remove the hosts and the switch
#
# <tag> must be unique per test run (include the test name and $$); X is
# derived from it. Namespaces are named qm-<tag>-sw and qm-<tag>-h<i>.
set -euo pipefail

subnet_of() {
    # 1..250 from the tag, so two runs rarely share a subnet (they could not
    # reach each other anyway: each has its own switch).
    local sum
    sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
    echo $(( sum % 250 + 1 ))
}

host_ns() { echo "qm-$1-h$2"; }
switch_ns() { echo "qm-$1-sw"; }

up() {
    local tag=$1 count=$2 x sw i ns
    x=$(subnet_of "$tag")
    sw=$(switch_ns "$tag")
    ip netns add "$sw"
    ip -n "$sw" link set lo up
    ip -n "$sw" link add br0 type bridge
    ip -n "$sw" link set br0 up
    for i in $(seq 1 "$count"); do
        ns=$(host_ns "$tag" "$i")
        ip netns add "$ns"
        ip -n "$ns" link set lo up
        ip -n "$sw" link add "p$i" type veth peer name eth0 netns "$ns"
        ip -n "$sw" link set "p$i" master br0
        ip -n "$sw" link set "p$i" up
        ip -n "$ns" addr add "10.213.$x.$i/24" broadcast "10.213.$x.255" dev eth0
        ip -n "$ns" link set eth0 up
    done
}

attach() {
    local tag=$1 i=$2 b=$3 x sw ns
    x=$(subnet_of "$tag")
    sw=$(switch_ns "$tag")
    ns=$(host_ns "$tag" "$i")
    if ! ip -n "$sw" link show "br$b" >/dev/null 2>&1; then
        ip -n "$sw" link add "br$b" type bridge
        ip -n "$sw" link set "br$b" up
    fi
    ip -n "$sw" link add "p$i-$b" type veth peer name "eth$b" netns "$ns"
    ip -n "$sw" link set "p$i-$b" master "br$b"
    ip -n "$sw" link set "p$i-$b" up
    ip -n "$ns" addr add "10.$((213 + b)).$x.$i/24" broadcast "10.$((213 + b)).$x.255" dev "eth$b"
    ip -n "$ns" link set "eth$b" up
}

down() {
    local tag=$1 ns
    for ns in $(ip netns list | awk '{print $1}' | grep -E "^qm-$tag-(h[0-9]+|sw)$" || true); do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        ip netns del "$ns" || true
    done
}

cmd=${1:-}
case "$cmd" in
    up) up "$2" "$3" ;;
    down) down "$2" ;;
    exec) tag=$2 i=$3; shift 3; exec ip netns exec "$(host_ns "$tag" "$i")" "$@" ;;
    attach) attach "$2" "$3" "$4" ;;
    addr) echo "10.$((213 + ${4:-0})).$(subnet_of "$2").$3" ;;
    *) echo "usage: netns.sh up|down|exec|addr <tag> ..." >&2; exit 2 ;;
esac
