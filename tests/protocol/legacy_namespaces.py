"""The legacy transfer protocol between a harness and a scripted legacy peer
(data version 3) in namespaces, both directions.

Host 1: harness "alpha" (accepts at once), host 2: tests/support/legacypeer.py,
host 3: harness "gamma" (asks: accept_recv_files off).
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from peertools import (Net, Peer, Scratch, check, data, harness_args, hostile_names, item_end,  # noqa: E402
                       item_starts, last_json, outside_untouched, read, run_support, start_support, write_tree)

SCRIPT_PORT = 7000


class World(Scratch):
    def __init__(self, net, harness):
        super().__init__("qm-legacy-")
        self.net = net
        self.alpha_recv = os.path.join(self.tmp, "alpha-recv")
        self.gamma_recv = os.path.join(self.tmp, "gamma-recv")
        os.makedirs(self.alpha_recv)
        os.makedirs(self.gamma_recv)
        self.alpha = Peer(net, 1, harness, "alpha", ["--receive-folder", self.alpha_recv])
        self.gamma = Peer(net, 3, harness, "gamma", ["--receive-folder", self.gamma_recv,
                                                     "--accept-recv-files", "0"])
        self.script_ip = net.addr(2)

    def script(self, *args, timeout=120):
        return last_json(run_support(self.net, 2, "legacypeer.py", *args, timeout=timeout))

    def send_to(self, peer, plan):
        return self.script("send", peer.ip, peer.ready["tcpPort"], self.script_ip, SCRIPT_PORT, self.plan(plan))

    def start_send_to(self, peer, plan):
        """send_to() in the background; its report comes from finished()."""
        return start_support(self.net, 2, "legacypeer.py", "send", peer.ip, peer.ready["tcpPort"], self.script_ip,
                             SCRIPT_PORT, self.plan(plan))

    def finished(self, proc, timeout):
        out, _ = proc.communicate(timeout=timeout)
        return last_json(out)

    def mediacheck(self, peer, ids):
        return self.script("mediacheck", peer.ip, peer.ready["tcpPort"], self.script_ip, SCRIPT_PORT, *ids)

    def serve(self, plan):
        proc = start_support(self.net, 2, "legacypeer.py", "serve", SCRIPT_PORT, self.plan(plan))
        json.loads(proc.stdout.readline())  # listening
        return proc

    def served(self, proc):
        out, _ = proc.communicate(timeout=120)
        check(proc.returncode == 0, "the scripted receiver ended cleanly")
        return last_json(out)

    def script_receives(self, peer, key, plan, paths):
        """peer sends paths to the scripted receiver serving plan at key; its report."""
        proc = self.serve(plan)
        peer.command("sendFile", to=key, paths=paths)
        return self.served(proc)

    def script_key(self, peer):
        """The scripted peer's key in peer's map, after a fresh 1106 put it there."""
        self.mediacheck(peer, [])
        return "%s:%d" % (self.script_ip, SCRIPT_PORT)

    def out_folder(self, name):
        out = os.path.join(self.tmp, name)
        os.makedirs(out)
        return out

    def ends(self, peer, count, left):
        """The next count recviceFile/recviceFileSuccess pairs of one side, by name."""
        result = item_starts(peer, left, count)
        for start in result.values():
            start["end"] = item_end(peer, start, 60)
        return result


def test_receive_from_script(w):
    a = data(1, 3 * 1024 * 1024 + 17)
    x = data(2, 5000)
    y = data(3, 2 * 1024 * 1024 + 1)
    photo = data(4, 40000)
    plan = {"scrambled": True, "items": [
        {"type": 3003, "name": "a.bin", "data": w.file("a.bin", a)},
        {"type": 3004, "name": "box", "files": [
            {"rel": "/box/x.bin", "data": w.file("x.bin", x)},
            {"rel": "/box/sub/y.bin", "data": w.file("y.bin", y)},
            {"rel": "/box/sub/empty", "data": w.file("empty", b"")}]},
        {"type": 3003, "name": "empty.txt", "data": w.file("empty.txt", b"")},
        {"type": 3004, "name": "hollow", "files": []},
        {"type": 3001, "name": "p.jpg", "data": w.file("p.jpg", photo), "mediaId": 4242}]}
    report = w.send_to(w.alpha, plan)
    check(report["answer"] == 1102 and all(i["endByte"] == 2 for i in report["items"]),
          "legacy offer accepted at once; every item ended with the end byte 2")
    check(all(ack == 5 for i in report["items"] for f in i["files"] for ack in f["acks"]),
          "every chunk acknowledged with 5")
    ends = w.ends(w.alpha, 5, True)
    check(all(e["end"]["completed"] for e in ends.values()), "every received item succeeded")
    check(ends["box"]["end"]["filePath"] == os.path.join(w.alpha_recv, "box"), "the folder's path is reported")
    check(read(os.path.join(w.alpha_recv, "a.bin")) == a, "scrambled file arrives unscrambled, same bytes")
    check(read(os.path.join(w.alpha_recv, "box/x.bin")) == x and read(os.path.join(w.alpha_recv, "box/sub/y.bin")) == y
          and read(os.path.join(w.alpha_recv, "box/sub/empty")) == b"", "folder files arrive with their paths")
    check(read(os.path.join(w.alpha_recv, "empty.txt")) == b"", "an empty file is created")
    check(read(os.path.join(w.alpha_recv, "p.jpg")) == photo, "the media item arrives")


def test_media_check(w, before):
    check(before["missing"] == [4242, 4243] and before["cmd"] == 1106 and before["closed"],
          "1106 before: both ids missing, answered as 1106 and closed")
    after = w.mediacheck(w.alpha, [4242, 4243])
    check(after["missing"] == [4243], "1106 after the media item arrived: only the other id is missing")
    empty = w.mediacheck(w.alpha, [])
    check(empty["missing"] == [], "1106 without ids: count 0")


def test_hostile_names(w):
    sibling, hostile = hostile_names(w.alpha_recv)
    evil = data(5, 70000)
    good = data(6, 3000)
    items = []
    for i, name in enumerate(hostile):
        items.append({"type": 3003, "name": name, "data": w.file("evil", evil)})
        items.append({"type": 3003, "name": "good%d.bin" % i, "data": w.file("good", good)})
        items.append({"type": 3004, "name": "box%d" % i, "files": [
            {"rel": "/" + name, "data": w.file("evil", evil)}]})
        items.append({"type": 3003, "name": "after%d.bin" % i, "data": w.file("good", good)})
    report = w.send_to(w.alpha, {"chunk": 65536, "items": items})
    check(report["answer"] == 1102 and all(i["endByte"] == 2 for i in report["items"])
          and report["trailing"] == 0, "hostile items are read to their end; the transfer stays in step")
    check(all(ack == 5 for i in report["items"] for f in i["files"] for ack in f["acks"]),
          "refused items are still acknowledged")
    ends = w.ends(w.alpha, len(items), True)
    for i, name in enumerate(hostile):
        check(not ends[name]["end"]["completed"] if name in ends else True, "file %r fails" % name[:20])
        check(not ends["box%d" % i]["end"]["completed"], "folder path %r fails" % name[:20])
        check(ends["good%d.bin" % i]["end"]["completed"] and ends["after%d.bin" % i]["end"]["completed"],
              "the items after %r arrive" % name[:20])
        check(read(os.path.join(w.alpha_recv, "good%d.bin" % i)) == good, "and are intact")
    check(outside_untouched(w.alpha_recv, sibling), "nothing written outside the receive folder")
    for root, _dirs, files in os.walk(w.alpha_recv):
        for f in files:
            check(read(os.path.join(root, f)) != evil, "no hostile bytes kept in %s" % f[:30])


def test_receiver_cancels_folder(w):
    first = data(7, 3 * 1024 * 1024)
    second = data(8, 1024 * 1024)
    after = data(9, 1000)
    plan = {"chunk": 65536, "delay": 0.02, "items": [
        {"type": 3004, "name": "slow", "files": [{"rel": "/slow/1.bin", "data": w.file("s1", first)},
                                                {"rel": "/slow/2.bin", "data": w.file("s2", second)}]},
        {"type": 3003, "name": "then.bin", "data": w.file("then", after)}]}
    proc = w.start_send_to(w.alpha, plan)
    start = w.alpha.wait_event("recviceFile", lambda e: e["message"] == "slow", timeout=30)
    w.alpha.wait_event("recviceFileProgress", lambda e: e["uuid"] == start["uuid"], timeout=30)
    w.alpha.command("cancel", uuid=start["uuid"])
    report = w.finished(proc, 120)
    slow = report["items"][0]
    check(slow["files"][0]["acks"][-1] == 6 and len(slow["files"]) == 1,
          "the receiver's cancel inside a folder answers 6; the sender stops the folder")
    check(slow["endByte"] == 2 and report["items"][1]["endByte"] == 2 and report["trailing"] == 0,
          "both sides stay in step after the cancel")
    end = item_end(w.alpha, start, 30)
    check(not end["completed"], "the cancelled folder fails")
    nxt = w.ends(w.alpha, 1, True)["then.bin"]
    check(nxt["end"]["completed"] and read(os.path.join(w.alpha_recv, "then.bin")) == after,
          "the next item arrives intact")


def test_send_to_script(w):
    key = w.script_key(w.alpha)
    check(w.alpha.devices()[key]["dataVersion"] == 3, "the scripted peer is recorded with data version 3")
    one = data(10, 5 * 1024 * 1024 + 3)
    folder = os.path.join(w.tmp, "src", "tree")
    os.makedirs(os.path.join(folder, "deep", "nothing"), exist_ok=True)
    files = {"a.txt": data(11, 100), "deep/b.bin": data(12, 2 * 1024 * 1024 + 5), "deep/zero": b""}
    write_tree(folder, files)
    out = w.out_folder("script-out1")
    report = w.script_receives(w.alpha, key, {"answer": 1102, "out": out}, [w.file("one.bin", one), folder])
    check(report["magic"] and report["cmd"] == 1101 and report["count"] == 2, "the offer head frame")
    check(report["identity"]["dataVersion"] == 3 and report["identity"]["id"] == w.alpha.id,
          "legacy identity: id unchanged, data version 3")
    check(report["offered"][1]["type"] == 3004 and report["offered"][1]["fileCount"] == 3
          and report["offered"][1]["size"] == sum(len(c) for c in files.values()), "the folder's item frame")
    check(read(os.path.join(out, "0")) == one, "a file sent by the legacy sender arrives whole")
    rels = sorted(f["rel"] for f in report["items"][1]["files"])
    check(rels == ["/tree/a.txt", "/tree/deep/b.bin", "/tree/deep/zero"], "folder paths relative to its parent")
    got = {f["rel"]: read(os.path.join(out, "1-%d" % i)) for i, f in enumerate(report["items"][1]["files"])}
    check(all(got["/tree/" + rel] == content for rel, content in files.items()), "folder files arrive whole")
    check(report["trailing"] == 0, "the sender closes after the last end byte")
    ends = w.ends(w.alpha, 2, False)
    check(all(e["end"]["completed"] for e in ends.values()), "the sender reports both items as sent")


def test_script_cancels_folder(w):
    key = w.script_key(w.alpha)
    folder = os.path.join(w.tmp, "src", "two")
    write_tree(folder, {"1.bin": data(13, 5 * 1024 * 1024), "2.bin": data(14, 5 * 1024 * 1024)})
    last = data(15, 777)
    out = w.out_folder("script-out2")
    report = w.script_receives(w.alpha, key, {"answer": 1102, "out": out, "cancel": {"item": 0, "file": 0, "after": 1}},
                               [folder, w.file("last.bin", last)])
    check(report["items"][0]["files"][0]["end"] == 3, "after the receiver's 6 the sender ends the file with 3")
    check(read(os.path.join(out, "1")) == last and report["trailing"] == 0,
          "the sender stopped the folder: the next item follows in step")
    ends = w.ends(w.alpha, 2, False)
    check(not ends["two"]["end"]["completed"] and ends["last.bin"]["end"]["completed"],
          "the sender reports the folder failed and the next item sent")


def test_source_shrinks_in_folder(w):
    key = w.script_key(w.alpha)
    folder = os.path.join(w.tmp, "src", "shrinks")
    write_tree(folder, {"1.bin": data(16, 300 * 1024), "2.bin": data(17, 300 * 1024)})
    last = data(18, 999)
    out = w.out_folder("script-out4")
    # The folder walk sorts by name: 1.bin is sent first.
    report = w.script_receives(w.alpha, key, {"answer": 1102, "out": out,
                                              "truncate": {"path": os.path.join(folder, "1.bin"), "size": 1000}},
                               [folder, w.file("shrunk-last.bin", last)])
    files = report["items"][0]["files"]
    check(len(files) == 1 and files[0]["end"] == 3 and files[0]["got"] == 1000,
          "a source that came up short ends with 3 after its bytes")
    check(read(os.path.join(out, "1")) == last and report["trailing"] == 0,
          "the sender stopped the folder at the short file: the next item follows in step")
    ends = w.ends(w.alpha, 2, False)
    check(not ends["shrinks"]["end"]["completed"] and ends["shrunk-last.bin"]["end"]["completed"],
          "the sender reports the folder failed and the next item sent")


def test_script_rejects(w):
    key = w.script_key(w.alpha)
    out = w.out_folder("script-out3")
    report = w.script_receives(w.alpha, key, {"answer": 1103, "out": out}, [w.file("nope.bin", b"nope")])
    check(report["after"] == 0, "after a reject the sender sends nothing more and closes")
    end = w.ends(w.alpha, 1, False)["nope.bin"]["end"]
    check(not end["completed"], "a rejected legacy item still ends once, failed")


def test_asked(w):
    payload = data(16, 100000)
    plan = {"items": [{"type": 3003, "name": "asked.bin", "data": w.file("asked.bin", payload)}]}
    for accept in (False, True):
        proc = w.start_send_to(w.gamma, plan)
        offer = w.gamma.wait_event("requstRecvFiles", timeout=30)
        check(not offer["stream"] and offer["device"]["dataVersion"] <= 3,
              "a legacy offer is pending as a legacy record")
        w.gamma.command("answer", offer=offer["offer"], accept=accept)
        report = w.finished(proc, 60)
        end = w.gamma.wait_event("recviceFileSuccess", timeout=30)
        if accept:
            check(report["answer"] == 1102 and end["completed"]
                  and read(os.path.join(w.gamma_recv, "asked.bin")) == payload, "accepted after asking: arrives")
        else:
            check(report["answer"] == 1103 and not end["completed"], "rejected after asking: 1103, item fails")


def main():
    args = harness_args()
    net = Net(args.netns, "lg%d" % os.getpid(), 3)
    w = None
    try:
        w = World(net, args.harness)
        before = w.mediacheck(w.alpha, [4242, 4243])
        test_receive_from_script(w)
        test_media_check(w, before)
        test_hostile_names(w)
        test_receiver_cancels_folder(w)
        test_send_to_script(w)
        test_script_cancels_folder(w)
        test_source_shrinks_in_folder(w)
        test_script_rejects(w)
        test_asked(w)
        w.alpha.quit()
        w.gamma.quit()
    finally:
        if w:
            w.alpha.kill()
            w.gamma.kill()
            w.remove()
        net.down()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
