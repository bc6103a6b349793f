// Builds the pairing page into dist/: index.html, one script, one style sheet and the small
// URL-opener module, all under assets/ with content-hashed names. Also configures Vitest.

import { defineConfig } from "vitest/config";
import { defaultApiBase } from "./build-settings.ts";

export default defineConfig({
  define: {
    __TALLOWFEN_DEFAULT_API_BASE__: JSON.stringify(defaultApiBase()),
  },
  build: {
    // One entry script and one lazy module: nothing to preload, so no preload helper either.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
  },
});
