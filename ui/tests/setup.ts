// Every test starts outside the shell, with real timers and a clean document.

import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__TALLOWFEN_BRIDGE__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
