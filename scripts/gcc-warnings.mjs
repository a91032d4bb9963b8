#!/usr/bin/env node
// GCC's view of the C++ files named on standard input (absolute paths, one a line): each is parsed with the
// build's own command from BUILD_DIR/compile_commands.json, with warnings clang-tidy does not raise added and every
// warning an error. It only parses (-fsyntax-only), so nothing is written and it costs a fraction of a build.
//   node scripts/gcc-warnings.mjs BUILD_DIR JOBS < files
// Prints GCC's findings; exits 1 when any file has one.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";

const WARNINGS = ["-Wall", "-Wextra", "-Wshadow", "-Werror"];

const [buildDir, jobsText] = process.argv.slice(2);
const jobs = Math.max(1, Number(jobsText) || 1);
const database = JSON.parse(readFileSync(path.join(buildDir, "compile_commands.json"), "utf8"));
const commands = new Map(database.map((entry) => [path.resolve(entry.directory, entry.file), entry]));
const files = readFileSync(0, "utf8")
  .split("\n")
  .filter((line) => line.length > 0);

// The build's command with GCC in the compiler's place (a ccache or clang front end alike), parsing only.
function gccCommand(entry) {
  const command = entry.command ?? entry.arguments.map((word) => `'${word.replaceAll("'", "'\\''")}'`).join(" ");
  const compiler = command.match(/^\S+/)[0];
  return `g++${command.slice(compiler.length)} -fsyntax-only ${WARNINGS.join(" ")}`;
}

function check(file) {
  const entry = commands.get(file);
  if (!entry) return Promise.resolve(true);
  return new Promise((resolve) => {
    const child = spawn("sh", ["-c", gccCommand(entry)], { cwd: entry.directory, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("close", (code) => {
      if (output) process.stdout.write(output);
      resolve(code === 0);
    });
  });
}

let failed = 0;
let next = 0;
async function worker() {
  while (next < files.length) {
    const file = files[next++];
    if (!(await check(file))) failed += 1;
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));
if (failed) console.error(`gcc: ${failed} of ${files.length} file(s) with warnings`);
process.exit(failed ? 1 : 0);
