"""Connections that hold a server's resources for as long as it lets them, run
inside a namespace host by the slow-connection tests and benchmark.

  slowclients.py hold <ip> <port> <sources> <silent> <http> <peer> <downloads> <seconds>
        sources: comma-separated local addresses, used in turn. Opens <silent>
        connections that send nothing, <http> that send a request head one
        byte a second, <peer> that send a peer frame one byte a second, and
        <downloads> that ask for /download and read one byte a second. Prints
        {"open": n} once all are connected, then after <seconds> (or SIGTERM) a
        report: for each kind the seconds after which the server closed each
        connection, and how many it left open.
"""
import json
import selectors
import signal
import socket
import struct
import sys
import time

KINDS = ("silent", "http", "peer", "downloads")


def head_bytes(kind, ip):
    if kind == "http":
        return b"GET /hello HTTP/1.1\r\nHost: " + ip.encode() + b"\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"
    if kind == "peer":
        return b"vemt" + struct.pack(">iii", 1105, 0, 4000) + b"\x00" * 4000
    return b""


def hold(ip, port, sources, counts, seconds):
    stop = [False]
    signal.signal(signal.SIGTERM, lambda *_: stop.__setitem__(0, True))
    conns = []
    for kind, count in zip(KINDS, counts):
        for i in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if kind == "downloads":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            s.bind((sources[len(conns) % len(sources)], 0))
            s.connect((ip, port))
            if kind == "downloads":
                s.sendall(b"GET /download HTTP/1.1\r\nHost: " + ip.encode() + b"\r\n\r\n")
            s.setblocking(False)
            conns.append({"kind": kind, "sock": s, "sent": 0, "opened": time.monotonic(), "closed": None,
                          "data": head_bytes(kind, ip), "got": 0})
    print(json.dumps({"open": len(conns)}), flush=True)
    sel = selectors.DefaultSelector()
    for c in conns:
        sel.register(c["sock"], selectors.EVENT_READ, c)
    started = time.monotonic()
    next_tick = started
    while not stop[0] and time.monotonic() - started < seconds:
        now = time.monotonic()
        if now >= next_tick:
            next_tick = now + 1.0
            for c in conns:
                if c["closed"] is not None:
                    continue
                try:
                    if c["kind"] in ("http", "peer") and c["sent"] < len(c["data"]):
                        c["sock"].send(c["data"][c["sent"]:c["sent"] + 1])
                        c["sent"] += 1
                    elif c["kind"] == "downloads":
                        got = c["sock"].recv(1)
                        if got == b"":
                            raise ConnectionError
                        c["got"] += len(got)
                except BlockingIOError:
                    pass
                except OSError:
                    c["closed"] = time.monotonic() - c["opened"]
                    sel.unregister(c["sock"])
        for key, _ in sel.select(timeout=max(0.0, min(0.2, next_tick - time.monotonic()))):
            c = key.data
            if c["kind"] == "downloads":
                continue  # read one byte a second, above
            try:
                if c["sock"].recv(1, socket.MSG_PEEK) == b"":
                    raise ConnectionError
            except BlockingIOError:
                continue
            except OSError:
                pass
            c["closed"] = time.monotonic() - c["opened"]
            sel.unregister(c["sock"])
    report = {"closed": {k: [] for k in KINDS}, "open": {k: 0 for k in KINDS}, "downloaded": 0}
    for c in conns:
        report["downloaded"] += c["got"]
        if c["closed"] is None:
            report["open"][c["kind"]] += 1
        else:
            report["closed"][c["kind"]].append(round(c["closed"], 2))
        c["sock"].close()
    print(json.dumps(report), flush=True)


def main():
    if sys.argv[1] != "hold":
        raise SystemExit("usage: slowclients.py hold ...")
    ip, port, sources = sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
    counts = [int(x) for x in sys.argv[5:9]]
    hold(ip, port, sources, counts, float(sys.argv[9]))


if __name__ == "__main__":
    main()
