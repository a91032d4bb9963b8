// Builds the scripts the native side runs inside pages (page-scripts/*.ts, one bundle each) into the folder
// given as the only argument. Each bundle is one self-contained function call that runs the file's default
// export with the values the native side passes, one JSON object named __PELLORA_PAGE_CONFIG__:
//   ((__PELLORA_PAGE_CONFIG__) => { <bundle> })({...});
// Code the scripts share lives in page-scripts/shared/ and is bundled into each of them.
import { readdir, rm } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
// The scripts read the names and times both halves share; the native build may run this before the web build.
import "./generate-native-contract.mjs";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const sources = path.join(ui, "page-scripts");
const output = process.argv[2];
if (!output) {
  console.error("usage: build-page-scripts.mjs <output folder>");
  process.exit(2);
}

const entryId = "\0page-script-entry";
const names = (await readdir(sources))
  .filter((file) => file.endsWith(".ts") && !file.endsWith(".test.ts") && !file.endsWith(".d.ts"))
  .map((file) => file.slice(0, -".ts".length))
  .sort();

await rm(output, { recursive: true, force: true });
for (const name of names) {
  const entry =
    `import run from ${JSON.stringify(path.join(sources, `${name}.ts`))};\n` + "run(__PELLORA_PAGE_CONFIG__);\n";
  await build({
    configFile: false,
    root: ui,
    logLevel: "warn",
    plugins: [
      {
        name: "page-script-entry",
        resolveId: (id) => (id === entryId ? id : null),
        load: (id) => (id === entryId ? entry : null),
      },
    ],
    build: {
      outDir: output,
      emptyOutDir: false,
      copyPublicDir: false,
      target: "es2022",
      // Kept readable: a page's console then points at code one can recognise.
      minify: false,
      rollupOptions: { input: entryId, output: { format: "iife", entryFileNames: `${name}.js` } },
    },
  });
}
