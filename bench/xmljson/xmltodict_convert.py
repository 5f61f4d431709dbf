"""xmltodict peer: reads the XML file whole, converts it and writes one line of JSON.

json.dumps recurses once per level of nesting, so deep documents need a deep stack: the work runs
on a thread with a large one and a recursion limit to match.
"""
import json
import sys
import threading

import xmltodict


def convert():
    with open(sys.argv[1], "rb") as source:
        document = xmltodict.parse(source.read())
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write(json.dumps(document, ensure_ascii=False) + "\n")


sys.setrecursionlimit(1_000_000)
threading.stack_size(1024 * 1024 * 1024)
worker = threading.Thread(target=convert)
worker.start()
worker.join()
