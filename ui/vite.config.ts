import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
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
