"""Two harness instances and a scripted peer on one bridge in namespaces.

Host 1: peer "alpha" (receive_mute off), host 2: peer "beta" (receive_mute on),
both with an in-memory master volume of 40; host 3: hand-made datagrams.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peertools  # noqa: E402
from peertools import (Net, Peer, check, datagram, harness_args, identity, last_json, run_support,  # noqa: E402
                       start_support, text, wait_until)

UDP_PORT = 4573
DISCOVERY_PASS = 5.0


def send_raw(net, to_ip, data):
    run_support(net, 3, "scriptedpeer.py", "send", to_ip, UDP_PORT, data.hex())


def message_from(peer, sender_id, body, timeout=10):
    return peer.wait_event("newMessage", lambda e: e["message"] == body, timeout=timeout)


def test_discovery(alpha, beta):
    wait_until(lambda: beta.key in alpha.devices() and alpha.key in beta.devices(),
               "each sees the other within one discovery pass", DISCOVERY_PASS + 2)
    seen = alpha.devices()[beta.key]
    check(seen["devName"] == "beta" and seen["uniqueUUid"] == beta.id and seen["dataVersion"] == 4,
          "the map holds the peer's name, id without '-4' and data version 4")


def test_texts(alpha, beta):
    short = "hello 你好"
    alpha.command("send", to=beta.key, text=short)
    e = message_from(beta, alpha.id, short)
    # A datagram's id goes through the '-' rule; the TCP first frame keeps it whole.
    check(e["device"]["uniqueUUid"] == alpha.id and e["isLeft"] and e["device"]["devName"] == "alpha",
          "a short text arrives as a decrypted datagram")
    beta.no_event("copyText", within=0.5)

    ascii700 = "a" * 700
    alpha.command("send", to=beta.key, text=ascii700)
    e = message_from(beta, alpha.id, ascii700)
    check(e["device"]["uniqueUUid"] == alpha.id, "700 ASCII characters go as one datagram")

    ascii701 = "b" * 701
    alpha.command("send", to=beta.key, text=ascii701)
    e = message_from(beta, alpha.id, ascii701)
    check(e["device"]["uniqueUUid"] == alpha.id + "-4" and e["device"]["dataVersion"] == 3,
          "701 ASCII characters go over TCP as 1105")

    wide = "汉" * 400
    alpha.command("send", to=beta.key, text=wide)
    e = message_from(beta, alpha.id, wide)
    check(e["device"]["uniqueUUid"] == alpha.id + "-4", "400 three-byte characters go over TCP as 1105")

    alpha.command("send", to=beta.key, text="copy me", copy=True)
    message_from(beta, alpha.id, "copy me")
    e = beta.wait_event("copyText", timeout=5)
    check(e["text"] == "copy me", "the copy flag gives sigCopyText")

    alpha.command("send", to=beta.key, text="")
    alpha.wait_event("done", lambda e: e["cmd"] == "send")
    beta.no_event("newMessage", within=1.0)
    check(True, "an empty text sends nothing")

    beta.command("send", to="all", text="to everyone")
    message_from(alpha, beta.id, "to everyone")
    check(True, "a text to all online peers arrives")


def test_own_address(net, alpha, beta):
    before = beta.devices()
    for cmd in (1001, 1002, 1003, 1004, 1006):
        send_raw(net, beta.ip, datagram(cmd, identity(beta.ip, name="impostor") + text("00" * 16)))
    time.sleep(0.5)
    after = beta.devices()
    beta.no_event("newMessage", within=0.5)
    check(before.keys() == after.keys() and all(d["devName"] != "impostor" for d in after.values()),
          "a datagram naming the receiver's own address changes nothing")
    check(not beta.volume()["muted"], "... not even a mute")


def test_mute(net, alpha, beta):
    script_ip = net.addr(3)
    for peer, obeys in ((alpha, False), (beta, True)):
        send_raw(net, peer.ip, datagram(1006, identity(script_ip)))
        time.sleep(1.0)
        v = peer.volume()
        if obeys:
            check(v["muted"] and v["savedVolume"] == 40 and v["level"] == 0,
                  "receive_mute on: a mute saves 40 and sets 0")
        else:
            check(not v["muted"] and v["level"] == 40, "receive_mute off: a mute changes nothing")
        send_raw(net, peer.ip, datagram(1007, identity(script_ip)))
        time.sleep(0.5)
        v = peer.volume()
        check(not v["muted"] and v["level"] == 40,
              "receive_mute %s: the unmute leaves the level at 40" % ("on" if obeys else "off"))


def test_hostile_then_answers(net, beta):
    script_ip = net.addr(3)
    good = datagram(1002, identity(script_ip))
    hostile = [
        b"xemt" + good[4:],                # wrong magic
        b"vem",                            # 3 bytes
        b"vemt",                           # magic only
        good[:10],                         # header cut
        good[:30],                         # identity cut
        b"vemt" + peertools.scramble(peertools.frame(1004, identity(script_ip))[:12]
                                      + b"\x00\x00\x00\x7f"),  # text count beyond the frame
        b"vemt" + bytes(4996),             # 5000 bytes
    ]
    for data in hostile:
        send_raw(net, beta.ip, data)
    time.sleep(0.3)
    listener = start_support(net, 3, "scriptedpeer.py", "expect", UDP_PORT, "1002", "10")
    listener.stdout.readline()  # listening
    send_raw(net, beta.ip, datagram(1001, identity(script_ip, port=5999)))
    out, _ = listener.communicate(timeout=15)
    answer = last_json(out)
    check(answer["from"] == beta.ip and answer["to"] == script_ip and answer["identity"]["ip"] == beta.ip,
          "after hostile datagrams a 1001 is answered by a unicast 1002 from the receiver's address")
    check(answer["identity"]["id"] == beta.id + "-4" and answer["identity"]["dataVersion"] == 3,
          "the answer carries the datagram form of the identity")
    check("%s:5999" % script_ip in beta.devices(), "the scripted peer is recorded")


def test_idle_connections(net, alpha, beta):
    # More idle connections than workers: each is closed after beta's first-bytes
    # time-out (2 s here), so a peer's long text still gets through long before
    # the idle ones give up (20 s).
    idle = start_support(net, 3, "scriptedpeer.py", "idle", beta.ip, beta.ready["tcpPort"], "20", "20")
    try:
        check(json.loads(idle.stdout.readline())["open"] == 20, "20 idle connections are open")
        started = time.monotonic()
        long_text = "c" * 900
        alpha.command("send", to=beta.key, text=long_text)
        message_from(beta, alpha.id, long_text, timeout=15)
        took = time.monotonic() - started
        check(took < 10, "a long text gets through 20 idle connections (%.1f s)" % took)
    finally:
        idle.kill()
        idle.wait()


def test_offline_notice(alpha, beta):
    started = time.monotonic()
    alpha.quit()
    check(time.monotonic() - started < 5.0, "quitting ends the loops within one discovery pause")
    wait_until(lambda: alpha.key not in beta.devices(), "a quitting instance is dropped at once (offline notice)",
               2.0)


def test_silence_expiry(net, harness, beta):
    gamma = Peer(net, 1, harness, "gamma")
    wait_until(lambda: gamma.key in beta.devices(), "a restarted instance is seen again", DISCOVERY_PASS + 2)
    # Killed: no offline notice. Last seen at most one pass before now.
    gamma.kill()
    killed = time.monotonic()
    time.sleep(12)
    check(gamma.key in beta.devices(), "a silent peer stays while last seen less than 20000 ms ago")
    wait_until(lambda: gamma.key not in beta.devices(), "a silent peer is dropped after more than 20000 ms",
               max(0.0, killed + 20 + DISCOVERY_PASS + 3 - time.monotonic()))
    check(time.monotonic() - killed > 15, "... and not before 15 s of silence")


def main():
    args = harness_args()
    net = Net(args.netns, "pn%d" % os.getpid(), 3)
    peers = []
    try:
        alpha = Peer(net, 1, args.harness, "alpha", ["--fake-volume", "40", "--receive-mute", "0"])
        beta = Peer(net, 2, args.harness, "beta",
                    ["--fake-volume", "40", "--receive-mute", "1", "--first-bytes-timeout", "2000"])
        peers = [alpha, beta]
        test_discovery(alpha, beta)
        test_texts(alpha, beta)
        test_own_address(net, alpha, beta)
        test_mute(net, alpha, beta)
        test_hostile_then_answers(net, beta)
        test_idle_connections(net, alpha, beta)
        test_offline_notice(alpha, beta)
        test_silence_expiry(net, args.harness, beta)
        beta.quit()
    finally:
        for p in peers:
            p.kill()
        net.down()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
