#!/bin/sh
# Runs a test inside the network and mount namespaces that `unshare -n -m`
# made, with one veth pair (10.213.251.1/24 and 10.213.251.2/24) that exists
# only there, and a fresh sysfs that shows it to the program.
set -e
mount -t sysfs sysfs /sys
ip link set lo up
ip link add qmset0 type veth peer name qmset1
ip addr add 10.213.251.1/24 broadcast 10.213.251.255 dev qmset0
ip addr add 10.213.251.2/24 broadcast 10.213.251.255 dev qmset1
ip link set qmset1 up
ip link set qmset0 up
exec "$@"
