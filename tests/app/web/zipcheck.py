#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and prints what a test checks, as JSON:
every entry's name, flag bits, Unix mode, time, size and whether its bytes pass
the CRC check (testzip)."""
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    entries = [{
        "name": info.filename,
        "flags": info.flag_bits,
        "creator": info.create_system,
        "mode": info.external_attr >> 16,
        "time": list(info.date_time),
        "size": info.file_size,
    } for info in archive.infolist()]
print(json.dumps({"bad": bad, "count": len(entries), "entries": entries[:50]}, ensure_ascii=False))
