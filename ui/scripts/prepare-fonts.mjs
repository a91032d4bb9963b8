// Puts the page's fonts where the built page expects them:
//   /fonts/PelloraSans-Interface.ttf  the characters the program's own texts use (web UI and native sources), plus
//                                     ASCII, Latin-1 and the common punctuation: small, so it arrives at once;
//   /fonts/PelloraSans-Regular.ttf    the whole face, fetched only when a page shows a character the first lacks
//                                     (a node name, a file name).
// Both come from the same npm face, so every glyph looks the same whichever file it comes from. The subset is cut
// with pyftsubset (Debian package fonttools, installed by scripts/common.sh); the name table, and with it the
// font's licence, is kept whole in both files.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const uiFolder = join(dirname(fileURLToPath(import.meta.url)), "..");
const fontPackage = dirname(require.resolve("@expo-google-fonts/noto-sans-sc/package.json"));
const source = join(fontPackage, "400Regular", "NotoSansSC_400Regular.ttf");
const fontsFolder = join(uiFolder, "public", "fonts");
const wholeFace = join(fontsFolder, "PelloraSans-Regular.ttf");
const interfaceFace = join(fontsFolder, "PelloraSans-Interface.ttf");

// Where the texts a user can see are written: the web UI, and the native side whose messages reach the page.
const textFolders = ["app", "components", "native", "sites", "styles", "webviews", join("..", "src")].map((folder) =>
  join(uiFolder, folder),
);
const textFile = /\.(tsx?|json|css|html|cpp|h)$/;
const alwaysIncluded = "U+0020-007E,U+00A0-00FF,U+2000-206F,U+3000-303F,U+FF00-FFEF";

function* sourceFiles(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) {
      yield* sourceFiles(path);
    } else if (textFile.test(name) && !name.includes(".test.")) {
      yield path;
    }
  }
}

function usedCharacters() {
  const characters = new Set();
  for (const folder of textFolders) {
    for (const file of sourceFiles(folder)) {
      for (const character of readFileSync(file, "utf8")) {
        if (character.codePointAt(0) >= 0x20) characters.add(character);
      }
    }
  }
  return [...characters].sort().join("");
}

// Every UI build runs this; the files are made again only when the face or the texts changed.
const characters = usedCharacters();
const stamp = join(uiFolder, "node_modules", ".cache", "pellora-fonts.stamp");
const key = JSON.stringify([statSync(source).size, statSync(source).mtimeMs, alwaysIncluded, characters]);
const upToDate =
  existsSync(wholeFace) && existsSync(interfaceFace) && existsSync(stamp) && readFileSync(stamp, "utf8") === key;

if (!upToDate) {
  mkdirSync(fontsFolder, { recursive: true });
  copyFileSync(source, wholeFace);
  const subset = spawnSync(
    "pyftsubset",
    [
      source,
      `--text=${characters}`,
      `--unicodes=${alwaysIncluded}`,
      "--layout-features=*",
      "--name-IDs=*",
      "--name-legacy",
      "--name-languages=*",
      "--notdef-outline",
      `--output-file=${interfaceFace}`,
    ],
    { stdio: "inherit" },
  );
  if (subset.error || subset.status !== 0) {
    console.error(
      "prepare-fonts: pyftsubset failed" +
        (subset.error ? ` (${subset.error.message}); install the Debian package fonttools` : ""),
    );
    process.exit(1);
  }
  mkdirSync(dirname(stamp), { recursive: true });
  writeFileSync(stamp, key);
}
