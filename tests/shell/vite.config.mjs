// The shell test pages: built with the page toolchain of ui/ and embedded into a test-only asset
// table. Plain object: nothing to import from outside ui/node_modules.
import { resolve } from "node:path";

const root = resolve(import.meta.dirname, "pages");
export default {
  root,
  logLevel: "warn",
  build: {
    outDir: process.env.VARNEX_SHELL_TEST_OUT ?? resolve(import.meta.dirname, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(
        ["index", "overlay", "selection", "probe"].map((name) => [name, resolve(root, `${name}.html`)]),
      ),
    },
  },
};
