#!/usr/bin/env python3
"""A browser stand-in for the namespace tests (standard library only), run in a
namespace host: webclient.py <ip> <port>. It reads one JSON command per line on
stdin and prints one JSON event per line:

  {"cmd":"http","method":"POST","path":"/initConfig","headers":{...},"body":"..."}
        -> {"event":"http","status":200,"headers":{...},"body":"..."}
  {"cmd":"upload","path":"/chatUploadFile?address=..","token":"..","name":"a.bin","file":"/path"}
        multipart body streamed from the file -> the same "http" event
  {"cmd":"wsopen","path":"/wss?token=.."}   -> {"event":"wsopen","status":101}
        then {"event":"ws","data":"<text frame>"} for every frame that arrives
  {"cmd":"wssend","data":"<text>"}          masked text frame
  {"cmd":"quit"}
"""
import base64
import http.client
import json
import os
import socket
import struct
import sys
import threading

IP, PORT = sys.argv[1], int(sys.argv[2])
out_lock = threading.Lock()
ws = None


def emit(event):
    with out_lock:
        print(json.dumps(event, ensure_ascii=False), flush=True)


def answer(response):
    body = response.read()
    emit({"event": "http", "status": response.status, "headers": dict(response.getheaders()),
          "body": body.decode("utf-8", "replace")})


def plain(cmd):
    conn = http.client.HTTPConnection(IP, PORT, timeout=60)
    body = cmd.get("body", "").encode()
    conn.request(cmd.get("method", "GET"), cmd["path"], body=body or None, headers=cmd.get("headers", {}))
    answer(conn.getresponse())
    conn.close()


def upload(cmd):
    boundary = "----quillmartest"
    head = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (boundary, cmd["name"])).encode()
    tail = ("\r\n--%s--\r\n" % boundary).encode()
    size = os.path.getsize(cmd["file"])
    conn = http.client.HTTPConnection(IP, PORT, timeout=120)
    conn.putrequest("POST", cmd["path"])
    conn.putheader("Content-Type", "multipart/form-data; boundary=" + boundary)
    conn.putheader("Content-Length", str(len(head) + size + len(tail)))
    conn.putheader("token", cmd["token"])
    conn.endheaders()
    conn.send(head)
    with open(cmd["file"], "rb") as f:
        while True:
            piece = f.read(65536)
            if not piece:
                break
            conn.send(piece)
    conn.send(tail)
    answer(conn.getresponse())
    conn.close()


def exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def reader(sock):
    try:
        while True:
            first, second = exact(sock, 2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", exact(sock, 2))[0]
            elif length == 127:
                length = struct.unpack(">Q", exact(sock, 8))[0]
            payload = exact(sock, length)
            if first & 0x0F == 1:
                emit({"event": "ws", "data": payload.decode("utf-8", "replace")})
            elif first & 0x0F == 8:
                break
    except (EOFError, OSError):
        pass
    emit({"event": "wsclosed"})


def wsopen(cmd):
    global ws
    sock = socket.create_connection((IP, PORT), timeout=60)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (cmd["path"], IP, PORT, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(1)
        if not piece:
            break
        head += piece
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
    emit({"event": "wsopen", "status": status})
    if status == 101:
        sock.settimeout(None)
        ws = sock
        threading.Thread(target=reader, args=(sock,), daemon=True).start()


def wssend(cmd):
    data = cmd["data"].encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(data) < 126:
        head += bytes([0x80 | len(data)])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
    ws.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def main():
    actions = {"http": plain, "upload": upload, "wsopen": wsopen, "wssend": wssend}
    for line in sys.stdin:
        cmd = json.loads(line)
        if cmd["cmd"] == "quit":
            break
        try:
            actions[cmd["cmd"]](cmd)
        except Exception as error:  # reported to the test, which fails on it
            emit({"event": "error", "what": repr(error)})
    emit({"event": "bye"})


main()
