"""A hand-made UDP peer, run inside a namespace host by the namespace tests.

  scriptedpeer.py send <ip> <port> <hex>           send one datagram (hex bytes)
  scriptedpeer.py idle <ip> <port> <count> <seconds>   open count TCP connections
        that send nothing; prints {"open":n} and keeps them for that long
  scriptedpeer.py expect <port> <cmd> <seconds> [from]   wait for a datagram with
        that cmd on <port> (from that source address only, when given); prints
        {"cmd":..,"from":..,"to":..,"identity":{..}}
"""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peertools  # noqa: E402

IP_PKTINFO = 8


def main():
    if sys.argv[1] == "send":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(bytes.fromhex(sys.argv[4]), (sys.argv[2], int(sys.argv[3])))
        return 0
    if sys.argv[1] == "idle":
        import time
        ip, port, count, seconds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        held = []
        for _ in range(count):
            c = socket.create_connection((ip, port), timeout=5)
            held.append(c)
        print(json.dumps({"open": len(held)}), flush=True)
        time.sleep(seconds)
        return 0
    if sys.argv[1] == "expect":
        port, cmd, seconds = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
        only_from = sys.argv[5] if len(sys.argv) > 5 else None
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.bind(("0.0.0.0", port))
        s.settimeout(seconds)
        print(json.dumps({"listening": port}), flush=True)
        while True:
            data, ancillary, _flags, source = s.recvmsg(8192, 256)
            to = None
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    # struct in_pktinfo: ifindex, spec_dst, addr (the destination)
                    to = socket.inet_ntoa(value[8:12])
            parsed = peertools.parse_datagram(data)
            if parsed and parsed[0] == cmd and only_from in (None, source[0]):
                print(json.dumps({"cmd": parsed[0], "from": source[0], "to": to, "identity": parsed[1]}),
                      flush=True)
                return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
