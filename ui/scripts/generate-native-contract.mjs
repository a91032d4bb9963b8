// Writes native/generated/nativeContract.ts from native/native-contract.json, the file the native build also
// generates its copy of the site ids, the command names, the event names and the download card's arming time from.
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const contract = JSON.parse(await readFile(path.join(ui, "native", "native-contract.json"), "utf8"));

const record = (entries) =>
  `{\n${Object.entries(entries)
    .map(([key, name]) => `  ${key}: ${JSON.stringify(name)},\n`)
    .join("")}} as const`;
const list = (names) => `[\n${names.map((name) => `  ${JSON.stringify(name)},\n`).join("")}] as const`;
const text = `// Generated from native-contract.json by scripts/generate-native-contract.mjs; do not edit.

/** The AI sites' ids, in the order the native side's reading errors list them. */
export const AI_SITE_IDS = ${list(contract.siteIds)};
export type AiSiteId = (typeof AI_SITE_IDS)[number];

/** The commands the native side answers. */
export const NATIVE_COMMAND_NAMES = ${list(contract.commands)};
export type NativeCommand = (typeof NATIVE_COMMAND_NAMES)[number];

/** The events the native side sends the web UI, by the name both sides' code gives them. */
export const NATIVE_EVENTS = ${record(contract.events)};
export type NativeEventName = (typeof NATIVE_EVENTS)[keyof typeof NATIVE_EVENTS];

/** How long after it is shown the download card's buttons start to count. */
export const DOWNLOAD_CARD_ARMING_MS = ${Number(contract.downloadCardArmingMs)};
`;

const output = path.join(ui, "native", "generated", "nativeContract.ts");
await mkdir(path.dirname(output), { recursive: true });
const previous = await readFile(output, "utf8").catch(() => null);
if (previous !== text) {
  await writeFile(output, text);
}
