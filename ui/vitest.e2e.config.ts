// The browser tests: Debian's chromium against the stand-in server (see e2e/support.ts).
// Run by CTest, which names the stand-in executable in TALLOWFEN_STANDIN.

import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
