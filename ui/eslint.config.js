import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  globalIgnores(["dist/", "public/"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    rules: {
      // A missed dependency is a stale value at run time, not a matter of taste.
      "react-hooks/exhaustive-deps": "error",
      // These four judge whether React Compiler could memoise a component. The UI is not compiled with it, and
      // what they flag is deliberate here: a ref that holds the latest handler (`useStableHandler`), read by
      // objects made once without remaking them; a clock read when a memo or ref is first made; local state reset
      // in an effect when the record it edits changes.
      "react-hooks/refs": "error",
      "react-hooks/purity": "error",
      "react-hooks/set-state-in-effect": "error",
      "react-hooks/preserve-manual-memoization": "error",
      // Parameters a signature must carry are named with a leading underscore.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The App composes the components, the shared models and hooks; they never reach back up into it.
    files: ["components/**/*.{ts,tsx}", "model/**/*.ts", "hooks/**/*.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: ["**/app", "**/app/**"], message: "Only ui/app may import from ui/app." }] },
      ],
    },
  },
  {
    // Build scripts and the Vite config run in Node.
    files: ["scripts/**/*.mjs", "vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: globals.node },
  },
]);
