"""The stream protocol between harness instances in namespaces.

Host 1: "alpha" (scrambles what it sends), host 2: "beta" (plain), host 3:
"gamma" (asks before accepting: accept_recv_files off), host 4: the scripted
stream sender tests/support/streampeer.py. Every transfer is compared by content.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from peertools import (Net, Peer, Scratch, check, data, harness_args, hostile_names, item_end,  # noqa: E402
                       item_starts, last_json, outside_untouched, poll, read, run_support, write_tree)


def tree(root):
    """{relative path: bytes} of every file below root, and the set of folders."""
    files, folders = {}, set()
    for base, dirs, names in os.walk(root):
        for d in dirs:
            folders.add(os.path.relpath(os.path.join(base, d), root))
        for n in names:
            files[os.path.relpath(os.path.join(base, n), root)] = read(os.path.join(base, n))
    return files, folders


class World(Scratch):
    def __init__(self, net, harness):
        super().__init__("qm-stream-")
        self.net = net
        self.recv = {}
        peers = {}
        for host, name, extra in ((1, "alpha", ["--enc-data", "1"]), (2, "beta", []),
                                  (3, "gamma", ["--accept-recv-files", "0"])):
            self.recv[name] = os.path.join(self.tmp, name + "-recv")
            os.makedirs(self.recv[name])
            peers[name] = Peer(net, host, harness, name, ["--receive-folder", self.recv[name]] + extra)
        self.alpha, self.beta, self.gamma = peers["alpha"], peers["beta"], peers["gamma"]

    def peers(self):
        return [self.alpha, self.beta, self.gamma]


def announced(peer, left, names, timeout=30):
    return item_starts(peer, left, len(names), names, timeout)


def ended(peer, start, timeout=120):
    return item_end(peer, start, timeout)


def send_and_wait(w, sender, receiver, paths, timeout=120):
    names = [os.path.basename(p) for p in paths]
    sender.command("sendFile", to=receiver.key, paths=paths)
    got = announced(receiver, True, names)
    sent = announced(sender, False, names)
    for name in names:
        got[name]["end"] = ended(receiver, got[name], timeout)
        sent[name]["end"] = ended(sender, sent[name], timeout)
    return sent, got


def test_discovery(w):
    poll(lambda: all(q.key in p.devices() for p in w.peers() for q in w.peers() if p is not q), 12, step=0.3)
    check(w.alpha.devices()[w.beta.key]["dataVersion"] >= 4, "the peers see each other as stream peers")


def test_one_file(w):
    payload = data(1, 5 * 1024 * 1024 + 3)
    sent, got = send_and_wait(w, w.beta, w.alpha, [w.file("one.bin", payload)])
    check(got["one.bin"]["end"]["completed"] and sent["one.bin"]["end"]["completed"],
          "one file: both sides report success")
    check(got["one.bin"]["end"]["filePath"] == os.path.join(w.recv["alpha"], "one.bin"), "saved path reported")
    check(read(os.path.join(w.recv["alpha"], "one.bin")) == payload, "one file: same bytes")


def test_nested_folder_scrambled(w):
    root = os.path.join(w.tmp, "src", "nest")
    contents = {"top.txt": data(2, 1000), "a/b/deep.bin": data(3, 3 * 1024 * 1024 + 9), "a/empty.txt": b""}
    write_tree(root, contents)
    os.makedirs(os.path.join(root, "a", "nothing"), exist_ok=True)
    # alpha scrambles what it sends; beta unscrambles it.
    sent, got = send_and_wait(w, w.alpha, w.beta, [root])
    check(got["nest"]["end"]["completed"] and sent["nest"]["end"]["completed"] and not got["nest"]["isFile"],
          "nested folder (scrambled): both sides report success")
    files, _folders = tree(os.path.join(w.recv["beta"], "nest"))
    check(files == contents, "nested folder: every file with its path and bytes, the empty file included")


def test_existing_name(w):
    first = data(4, 20000)
    second = data(5, 30000)
    with open(os.path.join(w.recv["beta"], "dup.txt"), "wb") as f:
        f.write(first)
    sent, got = send_and_wait(w, w.alpha, w.beta, [w.file("dup.txt", second)])
    check(got["dup.txt"]["end"]["filePath"] == os.path.join(w.recv["beta"], "dup(1).txt"),
          "a taken name is de-duplicated")
    check(read(os.path.join(w.recv["beta"], "dup.txt")) == first
          and read(os.path.join(w.recv["beta"], "dup(1).txt")) == second, "the old file is kept, the new one whole")


def test_receiver_cancels(w):
    big = os.path.join(w.tmp, "src", "big.bin")
    with open(big, "wb") as f:
        f.truncate(1024 * 1024 * 1024)  # sparse: cheap to read, long to send
    small = data(6, 4321)
    w.beta.command("sendFile", to=w.alpha.key, paths=[big, w.file("small.bin", small)])
    got = announced(w.alpha, True, ["big.bin", "small.bin"])
    sent = announced(w.beta, False, ["big.bin", "small.bin"])
    w.alpha.wait_event("recviceFileProgress", lambda e: e["uuid"] == got["big.bin"]["uuid"], timeout=60)
    w.alpha.command("cancel", uuid=got["big.bin"]["uuid"])
    end_r = ended(w.alpha, got["big.bin"])
    end_s = ended(w.beta, sent["big.bin"])
    check(not end_r["completed"] and end_r["filePath"] == "", "receiver's cancel: the receiver reports failure")
    check(not end_s["completed"], "receiver's cancel: the sender stops and reports failure")
    small_end = ended(w.alpha, got["small.bin"])
    check(small_end["completed"] and read(os.path.join(w.recv["alpha"], "small.bin")) == small,
          "the next item arrives intact")
    check(not os.path.exists(os.path.join(w.recv["alpha"], "big.bin")),
          "the cancelled file does not stay under its name")


def test_asked(w):
    payload = data(7, 100000)
    path = w.file("asked.bin", payload)
    w.beta.command("sendFile", to=w.gamma.key, paths=[path])
    offer = w.gamma.wait_event("requstRecvFiles", timeout=30)
    check(offer["stream"] and offer["files"][0]["name"] == "asked.bin", "an offer waits as a stream record")
    w.gamma.command("answer", offer=offer["offer"], accept=False)
    w.beta.no_event("recviceFile", within=3)
    w.gamma.no_event("recviceFile", within=0.5)
    check(not os.path.exists(os.path.join(w.recv["gamma"], "asked.bin")),
          "a rejected offer leaves nothing on either side")
    w.beta.command("sendFile", to=w.gamma.key, paths=[path])
    offer = w.gamma.wait_event("requstRecvFiles", timeout=30)
    w.gamma.command("answer", offer=offer["offer"], accept=True)
    got = announced(w.gamma, True, ["asked.bin"])
    end = ended(w.gamma, got["asked.bin"])
    check(end["completed"] and read(os.path.join(w.recv["gamma"], "asked.bin")) == payload,
          "an accepted offer arrives")


def test_hostile_names(w):
    recv = w.recv["alpha"]
    sibling, hostile = hostile_names(recv)
    evil = w.file("evil.bin", data(8, 1500000))
    good_bytes = data(9, 3000)
    good = w.file("good.bin", good_bytes)
    items = []
    for i, name in enumerate(hostile):
        items.append({"name": name, "data": evil})
        items.append({"name": "good%d.bin" % i, "data": good})
        items.append({"name": "box%d" % i, "children": [{"name": name, "data": evil}]})
        items.append({"name": "after%d.bin" % i, "data": good})
    report = last_json(run_support(w.net, 4, "streampeer.py", "send", w.alpha.ip, w.alpha.ready["tcpPort"],
                                   w.plan({"scrambled": True, "items": items}), timeout=120))
    check(report["answer"] == 1102, "the hostile offer is accepted")
    names = [item["name"] for item in items]
    starts = announced(w.alpha, True, names)
    ends = {name: ended(w.alpha, start) for name, start in starts.items()}
    for i, name in enumerate(hostile):
        check(not ends[name]["completed"], "file %r fails" % name[:20])
        check(not ends["box%d" % i]["completed"], "child %r fails" % name[:20])
        check(ends["good%d.bin" % i]["completed"] and ends["after%d.bin" % i]["completed"]
              and read(os.path.join(recv, "good%d.bin" % i)) == good_bytes, "the items after %r arrive" % name[:20])
    check(outside_untouched(recv, sibling), "nothing written outside the receive folder")
    evil_bytes = read(evil)
    files, _ = tree(recv)
    check(all(content != evil_bytes for content in files.values()), "no hostile bytes kept inside it")


def main():
    args = harness_args()
    net = Net(args.netns, "st%d" % os.getpid(), 4)
    w = None
    try:
        w = World(net, args.harness)
        test_discovery(w)
        test_one_file(w)
        test_nested_folder_scrambled(w)
        test_existing_name(w)
        test_receiver_cancels(w)
        test_asked(w)
        test_hostile_names(w)
        for p in w.peers():
            p.quit()
    finally:
        if w:
            for p in w.peers():
                p.kill()
            w.remove()
        net.down()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
