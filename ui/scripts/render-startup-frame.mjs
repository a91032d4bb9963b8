// Draws the shell's first frame for the settings of a new home and writes it beside the built page as
// dist/startup-frame.json ({frames: [{look, html}]}). A first start has no frame kept from an earlier one; the
// native side then serves this one, so the title bar shows before the shell's code has loaded. The frame is drawn by
// the shell's own code, in jsdom, exactly as a start draws the frame it keeps.
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { createServer } from "vite";

const uiFolder = join(dirname(fileURLToPath(import.meta.url)), "..");
const distFolder = join(uiFolder, "dist");

// The page's globals, before React's modules look for a document.
const dom = new JSDOM('<!doctype html><html lang="zh-CN"><body><div id="root"></div></body></html>', {
  pretendToBeVisual: true,
  url: "http://localhost/",
});
globalThis.window = dom.window;
for (const name of Object.getOwnPropertyNames(dom.window)) {
  if (!(name in globalThis)) {
    Object.defineProperty(globalThis, name, Object.getOwnPropertyDescriptor(dom.window, name));
  }
}
// A host whose calls are all still unanswered, as when a start's first frame is drawn.
const pending = () => new Promise(() => {});
dom.window.__PELLORA_IPC__ = { invoke: pending, listen: pending, window: pending };

const server = await createServer({
  root: uiFolder,
  configFile: join(uiFolder, "vite.config.ts"),
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
});
try {
  const { newHomeConfig, renderStartupFrame, startupFrameLook } =
    await server.ssrLoadModule("/app/startupFrameRender.tsx");
  const config = newHomeConfig();
  // A shell that never draws its first frame (it failed, or took a path without one) must fail the build, not
  // hold it open.
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("the shell drew no first frame within 60 s")), 60_000);
  });
  const html = await Promise.race([renderStartupFrame(dom.window.document.getElementById("root"), config), limit]);
  clearTimeout(timer);
  // Files the frame names must be the built ones: a frame pointing at a source path would paint a hole.
  for (const [, path] of html.matchAll(/(?:src|href)="(\/[^"]*)"/g)) {
    if (!existsSync(join(distFolder, path))) {
      throw new Error(`the start-up frame names ${path}, which the build does not hold`);
    }
  }
  writeFileSync(
    join(distFolder, "startup-frame.json"),
    JSON.stringify({ frames: [{ look: startupFrameLook(config), html }] }),
  );
} finally {
  await server.close();
  dom.window.close();
}
