"""A scripted sender of the stream protocol, run inside a namespace host by the
namespace tests, for offers that our own sender never makes (hostile names).

  streampeer.py send <ip> <port> <plan.json>
        plan: {"scrambled": b, "delay": s (after each chunk), "items": [{"name": .., "data": path} |
        {"name": .., "children": [{"name": .., "data": path}]}]}
        prints {"answer": 1102|1103, "cancels": [...]}.
"""
import json
import socket
import struct
import sys
import time

CHUNK = 1024 * 1024


def string(s):
    raw = s.encode("utf-8", "surrogatepass") if isinstance(s, str) else s
    return struct.pack(">i", len(raw)) + raw


def scramble(data, position):
    return bytes((((b - 1) & 0xFF) ^ ((position + i) & 0xFF)) for i, b in enumerate(data))


def exact(sock, n):
    out = b""
    while len(out) < n:
        got = sock.recv(n - len(out))
        if not got:
            raise EOFError
        out += got
    return out


def content(path):
    with open(path, "rb") as f:
        return f.read()


def send(ip, port, plan):
    sock = socket.create_connection((ip, port), timeout=60)
    scrambled = bool(plan.get("scrambled"))
    files = []
    for i, item in enumerate(plan["items"]):
        if "children" in item:
            children = [{"name": c["name"], "length": len(content(c["data"])), "fileType": 5}
                        for c in item["children"]]
            files.append({"fileId": "id%d" % i, "name": item["name"], "fileType": 6, "children": children,
                          "length": sum(c["length"] for c in children)})
        else:
            files.append({"fileId": "id%d" % i, "name": item["name"], "fileType": 5,
                          "length": len(content(item["data"]))})
    handshake = {"devName": "streamer", "devIp": "0.0.0.0", "devMode": 1, "devPort": 0, "dataVersion": 4,
                 "uniqueUUid": "00112233445566778899aabbccddeeff", "batteryLevel": 9, "chargeStatus": 0}
    sock.sendall(b"vemt" + struct.pack(">i", -2) + string(json.dumps(handshake)))
    sock.sendall(struct.pack(">i", 1101) + bytes([1 if scrambled else 0])
                 + string(json.dumps({"files": files}, ensure_ascii=False)))
    answer = struct.unpack(">i", exact(sock, 4))[0]
    report = {"answer": answer, "cancels": []}
    if answer == 1102:
        for item in plan["items"]:
            sources = [c["data"] for c in item["children"]] if "children" in item else [item["data"]]
            for path in sources:
                data = content(path)
                for at in range(0, len(data), CHUNK):
                    body = data[at:at + CHUNK]
                    sock.sendall(struct.pack(">i", len(body)) + (scramble(body, at) if scrambled else body))
                    if plan.get("delay"):
                        time.sleep(float(plan["delay"]))
        sock.settimeout(30)
        try:
            while True:
                n = struct.unpack(">i", exact(sock, 4))[0]
                if n <= 0:
                    break
                report["cancels"].append(exact(sock, n).decode(errors="replace"))
        except (EOFError, OSError):
            pass
    print(json.dumps(report), flush=True)


def main():
    if sys.argv[1] != "send":
        return 2
    with open(sys.argv[4]) as f:
        send(sys.argv[2], int(sys.argv[3]), json.load(f))
    return 0


if __name__ == "__main__":
    sys.exit(main())
