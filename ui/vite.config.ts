import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The build tool's own environment (this file runs in Node, never in the page).
const buildEnvironment: Record<string, string | undefined> =
  (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};

export default defineConfig({
  plugins: [react()],
  // Test builds of the native program point the seven sites at a loopback fixture server; a plain build keeps
  // the real addresses.
  define: {
    __PELLORA_TEST_SITE_ORIGIN__: JSON.stringify(buildEnvironment.PELLORA_TEST_SITE_ORIGIN ?? ""),
  },
  base: "/",
  clearScreen: false,
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The native side carries exactly the built files; images must stay files, never data URLs.
    assetsInlineLimit: 0,
    // One style sheet, linked from the page itself: the frame a start is served with must be painted with every
    // style before any code loads.
    cssCodeSplit: false,
  },
  test: {
    environment: "node",
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
