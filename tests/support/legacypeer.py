"""A scripted peer of the legacy transfer protocol (data version 3), run inside
a namespace host by the namespace tests. It speaks the wire format itself, so
it can also send what our own sender never would.

  legacypeer.py mediacheck <ip> <port> <myip> <myport> <id>...
        1106 request; prints {"missing":[...]}. Also makes the harness record
        this peer (myip:myport, data version 3) in its online map.
  legacypeer.py serve <myport> <plan.json>
        accepts one offer and receives it; prints a report. plan: {"answer":
        1102|1103, "out": folder, "cancel": {"item": i, "file": f, "after": n},
        "truncate": {"path": p, "size": n} (done before answering)}
  legacypeer.py send <ip> <port> <myip> <myport> <plan.json>
        offers items and sends them; prints a report. plan: {"scrambled": b,
        "chunk": bytes, "delay": s, "items": [{"type": 3003, "name": .., "data":
        path, "size": n (announced, default the data's), "mediaId": id} |
        {"type": 3004, "name": .., "files": [{"rel": "/box/a", "data": path}]}]}
"""
import json
import socket
import struct
import sys
import time

MAGIC = b"vemt"
MAX_CHUNK = 2 * 1024 * 1024 - 12


def text(s):
    raw = s.encode("utf-8", "surrogatepass") if isinstance(s, str) else s
    return struct.pack(">i", len(raw)) + raw


def identity(ip, port):
    return (struct.pack(">i", port) + text(ip) + text("legacy") + struct.pack(">i", 1)
            + text("0123456789abcdef0123456789abcdef") + struct.pack(">iib", 3, 80, 1))


def frame(cmd, payload=b"", count=0):
    return struct.pack(">iii", cmd, count, len(payload)) + payload


def chunk_frame(code, payload=b""):
    return bytes([code]) + b"\0\0\0\0\0\0\0" + struct.pack(">i", len(payload)) + payload


def scramble(data, position):
    return bytes((((b - 1) & 0xFF) ^ ((position + i) & 0xFF)) for i, b in enumerate(data))


def unscramble(data, position):
    return bytes((((b ^ ((position + i) & 0xFF)) + 1) & 0xFF) for i, b in enumerate(data))


class Conn:
    def __init__(self, sock):
        self.sock = sock

    def exact(self, n):
        out = bytearray()
        while len(out) < n:
            got = self.sock.recv(min(n - len(out), 1 << 20))
            if not got:
                raise EOFError("closed after %d of %d bytes" % (len(out), n))
            out += got
        return bytes(out)

    def send(self, data):
        self.sock.sendall(data)

    def byte(self):
        return self.exact(1)[0]

    def rest(self, timeout=5.0):
        """Bytes that arrive until the peer closes."""
        self.sock.settimeout(timeout)
        out = b""
        try:
            while True:
                got = self.sock.recv(65536)
                if not got:
                    return out
                out += got
        except socket.timeout:
            return out + b"<open>"


class Values:
    def __init__(self, payload):
        self.p = payload
        self.at = 0

    def long(self):
        v = struct.unpack(">q", self.p[self.at:self.at + 8])[0]
        self.at += 8
        return v

    def int(self):
        v = struct.unpack(">i", self.p[self.at:self.at + 4])[0]
        self.at += 4
        return v

    def text(self):
        n = self.int()
        v = self.p[self.at:self.at + max(n, 0)].decode(errors="replace")
        self.at += max(n, 0)
        return v

    def left(self):
        return len(self.p) - self.at


def read_frame(conn):
    cmd, count, length = struct.unpack(">iii", conn.exact(12))
    return cmd, count, conn.exact(length) if length > 0 else b""


def receive_file(conn, scrambled, cancel_after=None):
    """Chunks until the end frame; acknowledges 5, or 6 once cancel_after chunks came."""
    data = bytearray()
    chunks = 0
    while True:
        header = conn.exact(12)
        code = header[0]
        length = struct.unpack(">i", header[8:12])[0]
        if code != 1:
            return bytes(data), code
        body = conn.exact(length) if length > 0 else b""
        if scrambled:
            body = unscramble(body, len(data))
        data += body
        chunks += 1
        conn.send(b"\x06" if cancel_after is not None and chunks >= cancel_after else b"\x05")


def serve(port, plan):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", port))
    listener.listen(1)
    listener.settimeout(60)
    print(json.dumps({"listening": port}), flush=True)
    sock, _ = listener.accept()
    sock.settimeout(60)
    conn = Conn(sock)
    report = {"magic": conn.exact(4) == MAGIC, "items": []}
    cmd, count, payload = read_frame(conn)
    head = Values(payload)
    who = {"port": head.int(), "ip": head.text(), "name": head.text(), "mode": head.int(), "id": head.text(),
           "dataVersion": head.int()}
    head.int()  # battery level
    head.at += 1  # charging state
    scrambled = payload[head.at] != 0
    report.update({"cmd": cmd, "count": count, "identity": who, "scrambled": scrambled})
    offered = []
    for _ in range(count):
        _c, _n, item = read_frame(conn)
        v = Values(item)
        entry = {"size": v.long(), "name": v.text(), "type": v.int()}
        v.text()
        if entry["type"] == 3004:
            entry["fileCount"] = v.int()
        offered.append(entry)
    report["offered"] = offered
    shrink = plan.get("truncate")
    if shrink:
        # The source gets shorter after the sender walked it: it comes up short.
        with open(shrink["path"], "r+b") as source:
            source.truncate(shrink["size"])
    conn.send(frame(plan.get("answer", 1102)))
    if plan.get("answer", 1102) == 1103:
        report["after"] = len(conn.rest())
        print(json.dumps(report), flush=True)
        return
    cancel = plan.get("cancel") or {}
    out = plan["out"]
    for index, entry in enumerate(offered):
        got = {"name": entry["name"], "files": []}
        if entry["type"] == 3004:
            for f in range(entry["fileCount"]):
                _c, _n, header = read_frame(conn)
                hv = Values(header)
                size, rel = hv.long(), hv.text()
                after = cancel.get("after") if cancel.get("item") == index and cancel.get("file") == f else None
                data, code = receive_file(conn, scrambled, after)
                got["files"].append({"rel": rel, "size": size, "got": len(data), "end": code})
                with open("%s/%s-%d" % (out, index, f), "wb") as target:
                    target.write(data)
                if code != 2:
                    break  # the folder stops at a file that did not end well
        else:
            after = cancel.get("after") if cancel.get("item") == index else None
            data, code = receive_file(conn, scrambled, after)
            got["files"].append({"got": len(data), "end": code})
            with open("%s/%d" % (out, index), "wb") as target:
                target.write(data)
        conn.send(b"\x02")
        report["items"].append(got)
    # A sender in step has nothing more to say: it closes.
    report["trailing"] = len(conn.rest())
    print(json.dumps(report), flush=True)


def send(ip, port, myip, myport, plan):
    sock = socket.create_connection((ip, port), timeout=60)
    conn = Conn(sock)
    items = plan["items"]
    scrambled = bool(plan.get("scrambled"))
    chunk = int(plan.get("chunk", MAX_CHUNK))
    delay = float(plan.get("delay", 0))
    conn.send(MAGIC + frame(1101, identity(myip, myport) + bytes([1 if scrambled else 0]), len(items)))

    def content(item):
        with open(item["data"], "rb") as f:
            return f.read()

    for item in items:
        if item["type"] == 3004:
            total = sum(len(content(f)) for f in item["files"])
            payload = struct.pack(">q", item.get("size", total)) + text(item["name"]) + struct.pack(">i", 3004)
            payload += text("") + struct.pack(">i", len(item["files"]))
        else:
            payload = struct.pack(">q", item.get("size", len(content(item)))) + text(item["name"])
            payload += struct.pack(">i", item["type"]) + text("")
            if "mediaId" in item:
                payload += struct.pack(">q", item["mediaId"])
        conn.send(frame(1101, payload, len(items)))
    answer = struct.unpack(">iii", conn.exact(12))[0]
    report = {"answer": answer, "items": []}
    if answer == 1103:
        report["after"] = len(conn.rest())
        print(json.dumps(report), flush=True)
        return

    def send_data(data):
        acks = []
        for at in range(0, len(data), chunk):
            body = data[at:at + chunk]
            conn.send(chunk_frame(1, scramble(body, at) if scrambled else body))
            acks.append(conn.byte())
            if acks[-1] != 5:
                conn.send(chunk_frame(3))
                return acks, False
            if delay:
                time.sleep(delay)
        conn.send(chunk_frame(2))
        return acks, True

    for item in items:
        sent = {"name": item["name"], "files": []}
        if item["type"] == 3004:
            for f in item["files"]:
                data = content(f)
                conn.send(frame(0, struct.pack(">q", len(data)) + text(f["rel"])))
                acks, ok = send_data(data)
                sent["files"].append({"acks": acks, "ok": ok})
                if not ok:
                    break  # stop the folder, as a sender of this protocol does
        else:
            acks, ok = send_data(content(item))
            sent["files"].append({"acks": acks, "ok": ok})
        sent["endByte"] = conn.byte()
        report["items"].append(sent)
    sock.shutdown(socket.SHUT_WR)
    report["trailing"] = len(conn.rest())
    print(json.dumps(report), flush=True)


def mediacheck(ip, port, myip, myport, ids):
    sock = socket.create_connection((ip, port), timeout=30)
    conn = Conn(sock)
    payload = identity(myip, myport) + b"".join(struct.pack(">q", i) for i in ids)
    conn.send(MAGIC + frame(1106, payload, len(ids)))
    cmd, count, body = read_frame(conn)
    missing = [struct.unpack(">q", body[i * 8:i * 8 + 8])[0] for i in range(count)]
    print(json.dumps({"cmd": cmd, "missing": missing, "closed": conn.rest() == b""}), flush=True)


def main():
    what = sys.argv[1]
    if what == "mediacheck":
        mediacheck(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), [int(x) for x in sys.argv[6:]])
    elif what == "serve":
        with open(sys.argv[3]) as f:
            serve(int(sys.argv[2]), json.load(f))
    elif what == "send":
        with open(sys.argv[6]) as f:
            send(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), json.load(f))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
