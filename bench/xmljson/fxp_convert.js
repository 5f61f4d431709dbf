// fast-xml-parser peer: reads the XML file whole, converts it and writes one line of JSON.
// Run with NODE_PATH pointing at the node_modules folder that holds fast-xml-parser; deep
// documents need a large stack (run_bench.sh gives node one).
const fs = require("fs");
const { XMLParser } = require("fast-xml-parser");

const [input, output] = process.argv.slice(2);
const parser = new XMLParser({ ignoreAttributes: false, attributeNamePrefix: "", maxNestedTags: 100000 });
fs.writeFileSync(output, JSON.stringify(parser.parse(fs.readFileSync(input, "utf8"))) + "\n");
