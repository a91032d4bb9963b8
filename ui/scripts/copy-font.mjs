// Puts the page's font where the built page expects it (/fonts/PelloraSans-Regular.ttf).
// The font is large and comes from npm, so it is copied at build time instead of being kept in git.
// Its own name table carries the font's licence, so the renamed file still ships with it.
import { copyFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const uiFolder = join(dirname(fileURLToPath(import.meta.url)), "..");
const fontPackage = dirname(require.resolve("@expo-google-fonts/noto-sans-sc/package.json"));
const source = join(fontPackage, "400Regular", "NotoSansSC_400Regular.ttf");
const target = join(uiFolder, "public", "fonts", "PelloraSans-Regular.ttf");

mkdirSync(dirname(target), { recursive: true });
copyFileSync(source, target);
