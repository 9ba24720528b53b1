// Runs TypeScript's checker over one configuration of tests/ui and counts its
// errors. The checker also reads every module the listed ones import; while
// the page is being annotated folder by folder, the errors of an imported
// module that its configuration does not list yet are counted apart and do
// not fail the check. Any error in a listed module fails it.
//
//   node tests/ui/tools/type-check.mjs tsconfig.strict.json
//
// Prints the checker's messages of the listed modules, then one line
// "N error(s) in the checked modules" (and, when there are any, the count in
// modules not listed yet); exits 1 when N > 0 or the checker itself failed.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const configName = process.argv[2] || "tsconfig.json";
const configPath = resolve(here, configName);
const config = JSON.parse(readFileSync(configPath, "utf8"));
const repo = resolve(here, "../..");

// A listed pattern as a regular expression over repository paths: "*" is one
// path segment's characters, "**/" any number of folders.
function patternExpression(pattern) {
  const path = relative(repo, resolve(dirname(configPath), pattern)).split("\\").join("/");
  const source = path
    .replace(/[.+^${}()|[\]\\]/g, "\\$&")
    .replace(/\*\*\//g, "\u0000")
    .replace(/\*/g, "[^/]*")
    .replace(/\u0000/g, "(?:.*/)?");
  return new RegExp(`^${source}$`);
}
const listed = (config.include || []).map(patternExpression);
const isListed = (path) => listed.some((expression) => expression.test(path));

const tsc = join(here, "node_modules", "typescript", "bin", "tsc");
const run = spawnSync(process.execPath, [tsc, "-p", configPath, "--pretty", "false"], {
  cwd: here, encoding: "utf8", maxBuffer: 64 * 1024 * 1024,
});
if (run.error) {
  console.error(String(run.error));
  process.exit(1);
}
const output = `${run.stdout || ""}${run.stderr || ""}`;

// One message is its "file(line,col): error TSn: ..." line and the indented
// lines that follow it.
const messages = [];
for (const line of output.split("\n")) {
  if (/^\S.*: error TS\d+:/.test(line) || /^error TS\d+:/.test(line)) messages.push([line]);
  else if (messages.length && line.trim()) messages[messages.length - 1].push(line);
}
let inChecked = 0;
let elsewhere = 0;
for (const message of messages) {
  const match = /^(.*?)\(\d+,\d+\): error TS/.exec(message[0]);
  const file = match ? relative(repo, resolve(here, match[1])).split("\\").join("/") : "";
  if (!match || isListed(file)) {
    inChecked += 1;
    console.log(message.join("\n"));
  } else {
    elsewhere += 1;
  }
}
// The checker failing without a message of its own (a bad configuration).
const unexplained = run.status !== 0 && messages.length === 0;
if (unexplained) console.log(output.trim() || `tsc exited with status ${run.status}`);
console.log(`${inChecked} error(s) in the checked modules`
  + (elsewhere ? ` (${elsewhere} more in imported modules not listed yet in ${configName})` : ""));
process.exit(inChecked > 0 || unexplained ? 1 : 0);
