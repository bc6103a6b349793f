// Builds the pairing page into dist/: index.html, one script, one style sheet and the small
// URL-opener module, all under assets/ with content-hashed names. Also configures Vitest.

import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { defaultApiBase, requestTimeoutSeconds } from "./build-settings.ts";

/**
 * The program embeds exactly these four files, so a build that emits anything else (an extra
 * chunk, a preload helper, an inlined asset) fails here rather than in the program.
 */
function expectFourAssets(): Plugin {
  return {
    name: "tallowfen-expect-four-assets",
    apply: "build",
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        const files = Object.values(bundle);
        const problems: string[] = [];
        const entries = files.filter((file) => file.type === "chunk" && file.isEntry);
        const lazy = files.filter((file) => file.type === "chunk" && file.isDynamicEntry);
        const sheets = files.filter((file) => file.fileName.endsWith(".css"));
        const html = bundle["index.html"];
        if (files.length !== 4) problems.push(`${files.length} files instead of 4`);
        if (entries.length !== 1) problems.push(`${entries.length} entry scripts instead of 1`);
        if (lazy.length !== 1) problems.push(`${lazy.length} lazy modules instead of 1`);
        if (sheets.length !== 1) problems.push(`${sheets.length} style sheets instead of 1`);
        for (const file of files) {
          if (file.fileName !== "index.html" && !/^assets\/index-[\w-]{8}\.(js|css)$/.test(file.fileName)) {
            problems.push(`unexpected file name ${file.fileName}`);
          }
        }
        if (html?.type !== "asset" || typeof html.source !== "string") {
          problems.push("no index.html");
        } else {
          for (const file of [...entries, ...sheets]) {
            const tag = html.source.split("\n").find((line) => line.includes(`/${file.fileName}"`));
            if (!tag?.includes(" crossorigin")) {
              problems.push(`index.html does not load /${file.fileName} with crossorigin`);
            }
          }
        }
        if (problems.length > 0) {
          this.error(`The page build must emit exactly four files: ${problems.join("; ")}`);
        }
      },
    },
  };
}

export default defineConfig({
  define: {
    __TALLOWFEN_DEFAULT_API_BASE__: JSON.stringify(defaultApiBase()),
    __TALLOWFEN_REQUEST_TIMEOUT_SECONDS__: JSON.stringify(requestTimeoutSeconds()),
  },
  plugins: [expectFourAssets()],
  build: {
    // One entry script and one lazy module: nothing to preload, so no preload helper either.
    modulePreload: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The URL-opener module is named like the entry script: index-<hash>.js.
      output: { chunkFileNames: "assets/index-[hash].js" },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
  },
});
