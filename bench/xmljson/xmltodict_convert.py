"""xmltodict peer: reads the XML file whole, converts it and writes one line of JSON."""
import json
import sys

import xmltodict

with open(sys.argv[1], "rb") as source:
    document = xmltodict.parse(source.read())
with open(sys.argv[2], "w", encoding="utf-8") as target:
    target.write(json.dumps(document, ensure_ascii=False) + "\n")
