"""A host with two adapters announces itself once per adapter: each presence
goes to that adapter's broadcast address with that adapter's address inside.

Host 1: the harness, eth0 on bridge 0 and eth1 on bridge 1; host 2 listens on
bridge 0, host 3 on bridge 1.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from peertools import Net, Peer  # noqa: E402


def listen(net, host, cmd, seconds, only_from):
    p = subprocess.Popen(net.prefix(host) + [sys.executable, os.path.join(SUPPORT, "scriptedpeer.py"),
                                             "expect", "4573", str(cmd), str(seconds), only_from],
                         stdout=subprocess.PIPE, text=True)
    p.stdout.readline()  # listening
    return p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--netns", required=True)
    args = parser.parse_args()
    net = Net(args.netns, "ta%d" % os.getpid(), 3)
    peer = None
    try:
        subprocess.run([args.netns, "attach", net.tag, "1", "1"], check=True)
        subprocess.run([args.netns, "attach", net.tag, "3", "1"], check=True)
        expected = {2: net.addr(1, 0), 3: net.addr(1, 1)}
        listeners = {host: listen(net, host, 1001, 12, expected[host]) for host in expected}
        peer = Peer(net, 1, args.harness, "twofold")
        broadcast = {2: net.addr(1, 0).rsplit(".", 1)[0] + ".255", 3: net.addr(1, 1).rsplit(".", 1)[0] + ".255"}
        for host, listener in listeners.items():
            out, _ = listener.communicate(timeout=20)
            got = json.loads(out.strip().splitlines()[-1])
            assert got["from"] == expected[host], got
            assert got["identity"]["ip"] == expected[host], got
            assert got["to"] == broadcast[host], got
            print("ok - presence on adapter %d from %s to %s" % (host - 2, got["from"], got["to"]), flush=True)
        peer.quit()
    finally:
        if peer:
            peer.kill()
        net.down()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
