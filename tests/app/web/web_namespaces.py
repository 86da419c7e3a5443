"""The web service between a browser stand-in and peers, in namespaces.

Host 1: "alpha", the desktop whose web service the browser uses; host 2:
"beta", a peer of the stream protocol; host 3: a scripted peer of the legacy
protocol; host 4: the browser (webclient.py).
"""
import json
import os
import queue
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from peertools import (Net, Peer, Scratch, check, data, harness_args, last_json, read, run_support,  # noqa: E402
                       start_support, wait_until)

LEGACY_PORT = 5900


class Browser:
    def __init__(self, net, host, ip, port):
        self.proc = subprocess.Popen(net.prefix(host) + [sys.executable, os.path.join(HERE, "webclient.py"), ip,
                                                         str(port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def command(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()

    def next(self, kind, pred=lambda e: True, timeout=30):
        while True:
            e = self.events.get(timeout=timeout)
            if e["event"] == "error":
                raise AssertionError("browser: %s" % e["what"])
            if e["event"] == kind and pred(e):
                return e

    def http(self, method, path, headers=None, body=""):
        self.command(cmd="http", method=method, path=path, headers=headers or {}, body=body)
        return self.next("http")

    def quit(self):
        if self.proc.poll() is None:
            self.command(cmd="quit")
            self.proc.wait(timeout=10)


def test_approval(alpha, browser, browser_ip):
    first = browser.http("POST", "/initConfig", {"Content-Type": "application/json"}, '{"test":1}')
    config = json.loads(first["body"])
    token = config["token"]
    check(not config["pass"] and first["headers"].get("token") == token, "a first visit gets a token, not approved")
    asked = alpha.wait_event("newWebClient")
    check(asked["token"] == token and asked["ip"] == browser_ip, "the desktop is asked about the browser's address")
    denied = browser.http("GET", "/files")
    check(denied["status"] == 302, "protected routes answer 302 before approval")
    alpha.command("approveWebClient", token=token, ip=browser_ip)
    alpha.wait_event("approved")
    passed = json.loads(browser.http("POST", "/checkPass", {"token": token})["body"])
    check(passed == {"pass": True}, "after approval /checkPass answers true")
    return token


def test_chat(alpha, beta, browser, browser_ip, token):
    browser.command(cmd="wsopen", path="/wss?token=" + token)
    check(browser.next("wsopen")["status"] == 101, "the page's WebSocket opens")
    devices = json.loads(browser.next("ws")["data"])
    check(devices["cmd"] == 2 and beta.key in [d["address"] for d in devices["data"]],
          "the page gets the device list with beta at once")

    browser.command(cmd="wssend", data=json.dumps({"cmd": 1, "message": "to everyone", "selectedDevice": "",
                                                   "isClip": False}))
    got = beta.wait_event("newMessage", lambda e: e["message"] == "to everyone")
    check(got["device"]["devName"] == "alpha", "a text to all devices reaches beta (1004)")
    beta.no_event("copyText", within=0.5)
    shown = alpha.wait_event("newMessage", lambda e: e["message"] == "to everyone")
    check(shown["device"]["devName"] == "全部设备 <- " + browser_ip and not shown["isLeft"],
          "the desktop shows it as 全部设备 <- the page's address")

    browser.command(cmd="wssend", data=json.dumps({"cmd": 1, "message": "copy this", "selectedDevice": beta.key,
                                                   "isClip": True}))
    beta.wait_event("newMessage", lambda e: e["message"] == "copy this")
    check(beta.wait_event("copyText")["text"] == "copy this", "with the copy flag beta copies it (1005)")
    shown = alpha.wait_event("newMessage", lambda e: e["message"] == "copy this")
    check(shown["device"]["devName"] == "beta <- " + browser_ip, "a text to one device is shown under its name")

    beta.command("send", to=alpha.key, text="from beta")
    pushed = browser.next("ws", lambda e: json.loads(e["data"]).get("message") == "from beta")
    item = json.loads(pushed["data"])
    check(item["cmd"] == 1 and item["isLeft"] and item["devName"] == "beta", "a peer's text reaches the page")


def test_relay(net, alpha, beta, browser, token, scratch, beta_recv):
    payload = data(7, 3 * 1024 * 1024 + 17)
    source = scratch.file("relay.bin", payload)
    browser.command(cmd="upload", path="/chatUploadFile?address=" + beta.key, token=token, name="relay.bin",
                    file=source)
    answer = browser.next("http", timeout=120)
    check(answer["status"] == 200 and answer["body"] == "文件上传成功，大小: 3.0MB",
          "a relayed upload answers the success text")
    start = beta.wait_event("recviceFile", lambda e: e["left"] and e["message"] == "relay.bin", timeout=60)
    end = beta.wait_event("recviceFileSuccess", lambda e: e["uuid"] == start["uuid"], timeout=60)
    check(end["completed"] and read(end["filePath"]) == payload, "beta (stream protocol) receives it intact")

    # The legacy peer: recorded in alpha's map by a media check, then it serves one offer.
    legacy_ip = net.addr(3)
    out = os.path.join(scratch.tmp, "legacy-out")
    os.makedirs(out)
    server = start_support(net, 3, "legacypeer.py", "serve", LEGACY_PORT, scratch.plan({"answer": 1102, "out": out}))
    check(json.loads(server.stdout.readline()).get("listening") == LEGACY_PORT, "the legacy peer listens")
    run_support(net, 3, "legacypeer.py", "mediacheck", alpha.ip, alpha.ready["tcpPort"], legacy_ip, LEGACY_PORT, 1)
    address = "%s:%d" % (legacy_ip, LEGACY_PORT)
    wait_until(lambda: address in alpha.devices(), "alpha has the legacy peer in its map", 10)
    browser.command(cmd="upload", path="/chatUploadFile?address=" + address, token=token, name="legacy.bin",
                    file=source)
    answer = browser.next("http", timeout=120)
    report = json.loads(server.communicate(timeout=60)[0].strip().splitlines()[-1])
    check(answer["status"] == 200 and report["offered"][0]["name"] == "legacy.bin"
          and report["offered"][0]["size"] == len(payload), "the legacy peer is offered the upload")
    check(read(os.path.join(out, "0")) == payload, "the legacy peer receives it intact")

    # A relay that delivered nothing is no success. The body is small, so the
    # browser has sent it all by the time the answer comes.
    small = scratch.file("refused.bin", data(8, 100 * 1024))
    for plan, what in (({"answer": 1103}, "a peer that refuses the file"),
                       ({"answer": 1102, "cancel": {"item": 0, "after": 1}}, "a peer that stops it midway")):
        plan["out"] = out
        server = start_support(net, 3, "legacypeer.py", "serve", LEGACY_PORT, scratch.plan(plan))
        check(json.loads(server.stdout.readline()).get("listening") == LEGACY_PORT, "the legacy peer listens")
        # Refreshes the peer in alpha's map, which drops peers silent for 20 s.
        run_support(net, 3, "legacypeer.py", "mediacheck", alpha.ip, alpha.ready["tcpPort"], legacy_ip, LEGACY_PORT,
                    1)
        browser.command(cmd="upload", path="/chatUploadFile?address=" + address, token=token, name="no.bin",
                        file=small)
        answer = browser.next("http", timeout=60)
        report = json.loads(server.communicate(timeout=60)[0].strip().splitlines()[-1])
        check(report["offered"][0]["name"] == "no.bin", "the legacy peer is offered the file (%s)" % what)
        check(answer["status"] == 500 and answer["body"] == "文件上传失败", "%s answers 文件上传失败" % what)
    # Still in the map, but nothing listens there any more.
    run_support(net, 3, "legacypeer.py", "mediacheck", alpha.ip, alpha.ready["tcpPort"], legacy_ip, LEGACY_PORT, 1)
    browser.command(cmd="upload", path="/chatUploadFile?address=" + address, token=token, name="no.bin", file=small)
    gone = browser.next("http", timeout=60)
    check(gone["status"] == 500 and gone["body"] == "文件上传失败", "a peer that cannot be reached answers 文件上传失败")

    # The answer comes before the body is read: a small file is all in the socket by then.
    browser.command(cmd="upload", path="/chatUploadFile?address=10.250.250.250:5856", token=token, name="x.bin",
                    file=scratch.file("small.bin", b"small"))
    offline = browser.next("http", timeout=60)
    check(offline["status"] == 500 and offline["body"] == "文件上传失败", "an offline target answers 文件上传失败")


def main():
    args = harness_args()
    net = Net(args.netns, "wb%d" % os.getpid(), 4)
    scratch = Scratch("qm-web-")
    beta_recv = os.path.join(scratch.tmp, "beta-recv") + "/"
    os.makedirs(beta_recv)
    alpha = Peer(net, 1, args.harness, "alpha")
    beta = Peer(net, 2, args.harness, "beta", ["--receive-folder", beta_recv])
    browser = Browser(net, 4, alpha.ip, alpha.ready["tcpPort"])
    try:
        wait_until(lambda: beta.key in alpha.devices() and alpha.key in beta.devices(), "alpha and beta see each other",
                   12)
        token = test_approval(alpha, browser, net.addr(4))
        test_chat(alpha, beta, browser, net.addr(4), token)
        test_relay(net, alpha, beta, browser, token, scratch, beta_recv)
    finally:
        browser.quit()
        alpha.quit()
        beta.quit()
        scratch.remove()


main()
