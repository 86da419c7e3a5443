"""A host with two adapters announces itself once per adapter: each presence
goes to that adapter's broadcast address with that adapter's address inside.

Host 1: the harness, eth0 on bridge 0 and eth1 on bridge 1; host 2 listens on
bridge 0, host 3 on bridge 1.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from peertools import Net, Peer, harness_args, last_json, start_support  # noqa: E402


def listen(net, host, cmd, seconds, only_from):
    p = start_support(net, host, "scriptedpeer.py", "expect", "4573", cmd, seconds, only_from)
    p.stdout.readline()  # listening
    return p


def main():
    args = harness_args()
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
            got = last_json(out)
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
