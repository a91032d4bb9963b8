// Checks the running Node.js against every `engines.node` range that the web UI's locked packages declare.
// Written for old Node.js releases too (no dependencies, no newer syntax), since those are what it must catch.
// Usage: node scripts/node-version.mjs ui/package-lock.json [VERSION]  (VERSION: judge that one instead)
import { readFileSync } from "node:fs";

function parse(text) {
  const parts = text.replace(/^v/, "").split(".");
  return parts.map((part) => (part === "x" || part === "*" ? undefined : Number(part)));
}

function compare(a, b) {
  for (let i = 0; i < 3; i += 1) {
    if (a[i] !== b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

function full(parts) {
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}

// One comparator ("^20.19.0", ">=14", "20", "<24.0.0") as the bounds it sets: [lower, lowerIncluded, upper].
function bounds(comparator) {
  const match = /^(\^|~|>=|<=|>|<|=)?\s*(.+)$/.exec(comparator);
  const operator = match[1] ?? "";
  const parts = parse(match[2]);
  const known = parts.filter((part) => part !== undefined).length;
  const base = full(parts);
  const next = (index) => base.map((value, i) => (i < index ? value : i === index ? value + 1 : 0));
  switch (operator) {
    case ">=":
      return { low: base, lowIncluded: true };
    case ">":
      return known === 3 ? { low: base, lowIncluded: false } : { low: next(known - 1), lowIncluded: true };
    case "<":
      return { high: base };
    case "<=":
      return known === 3 ? { high: next(2) } : { high: next(known - 1) };
    case "^": {
      const first = base[0] > 0 || known === 1 ? 0 : base[1] > 0 || known === 2 ? 1 : 2;
      return { low: base, lowIncluded: true, high: next(first) };
    }
    case "~":
      return { low: base, lowIncluded: true, high: next(known > 1 ? 1 : 0) };
    default:
      return known === 3 ? { low: base, lowIncluded: true, high: next(2) } : { low: base, lowIncluded: true, high: next(known - 1) };
  }
}

function satisfies(version, range) {
  return range.split("||").some((alternative) => {
    const comparators = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1").split(/\s+/).filter(Boolean);
    return comparators.every((comparator) => {
      if (comparator === "*" || comparator === "x") {
        return true;
      }
      const { low, lowIncluded, high } = bounds(comparator);
      if (low && (lowIncluded ? compare(version, low) < 0 : compare(version, low) <= 0)) {
        return false;
      }
      return !(high && compare(version, high) >= 0);
    });
  });
}

const lock = JSON.parse(readFileSync(process.argv[2], "utf8"));
const running = process.argv[3] ?? process.versions.node;
const version = full(parse(running));
const unmet = [];
for (const [path, entry] of Object.entries(lock.packages ?? {})) {
  const range = entry.engines && typeof entry.engines === "object" ? entry.engines.node : undefined;
  // An optional package that does not fit is left out by npm itself.
  if (typeof range === "string" && !entry.optional && !satisfies(version, range)) {
    unmet.push(`  ${path.replace(/^.*node_modules\//, "") || "the web UI"}: node ${range}`);
  }
}
if (unmet.length > 0) {
  console.error(`Node.js ${running} does not fit the web UI's toolchain, which declares:`);
  console.error(unmet.join("\n"));
  console.error(
    "Install Node.js 20.19+ (20 line), 22.13+ (22 line) or 24+: Debian 13 packages a fitting nodejs; on\n" +
      "Debian 12, whose own nodejs is 18, install a current release from nodejs.org. Then run this again.",
  );
  process.exit(1);
}
