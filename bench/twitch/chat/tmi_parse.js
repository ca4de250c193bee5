// Times tmi.js's IRC line parser over the lines of a file (one a line) and
// prints the median nanoseconds per line of several passes.
// Usage: node tmi_parse.js LINES_FILE TMI_JS_PREFIX
"use strict";
const fs = require("fs");
const path = require("path");

const [linesFile, prefix] = process.argv.slice(2);
const parser = require(path.resolve(prefix, "node_modules", "tmi.js", "lib", "parser.js"));
const lines = fs.readFileSync(linesFile, "utf8").split("\n").filter((l) => l.length > 0);

let sink = 0;
function pass() {
  const start = process.hrtime.bigint();
  for (const line of lines) {
    const m = parser.msg(line);
    if (m && m.command) sink += m.command.length;
  }
  return Number(process.hrtime.bigint() - start) / lines.length;
}

// Warm up the JIT, then keep the median of the timed passes.
const deadline = Date.now() + 1500;
while (Date.now() < deadline) pass();
const times = [];
for (let i = 0; i < 15; i++) times.push(pass());
times.sort((a, b) => a - b);
if (sink === 0) throw new Error("nothing parsed");
console.log(times[Math.floor(times.length / 2)].toFixed(1));
