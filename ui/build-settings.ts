// The page build's settings. The default server base: CMake passes its cache value in the
// environment; a build or test run outside CMake reads the same default from the top-level
// CMakeLists.txt. The request time-out: 30 s, shortened only by the browser tests' own builds.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const API_BASE_VARIABLE = "TALLOWFEN_DEFAULT_API_BASE";

export function defaultApiBase(): string {
  const fromBuild = process.env[API_BASE_VARIABLE];
  if (fromBuild !== undefined && fromBuild.trim() !== "") {
    return fromBuild;
  }
  const cmakeLists = readFileSync(
    fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)),
    "utf8",
  );
  const match = new RegExp(`set\\(\\s*${API_BASE_VARIABLE}\\s+"([^"]+)"`).exec(cmakeLists);
  if (!match) {
    throw new Error(`${API_BASE_VARIABLE} is neither set nor found in CMakeLists.txt`);
  }
  return match[1];
}

export const REQUEST_TIMEOUT_VARIABLE = "TALLOWFEN_PAGE_REQUEST_TIMEOUT_SECONDS";
export const DEFAULT_REQUEST_TIMEOUT_SECONDS = 30;

export function requestTimeoutSeconds(): number {
  const fromBuild = process.env[REQUEST_TIMEOUT_VARIABLE];
  if (fromBuild === undefined || fromBuild.trim() === "") {
    return DEFAULT_REQUEST_TIMEOUT_SECONDS;
  }
  const seconds = Number(fromBuild);
  if (!Number.isFinite(seconds) || seconds <= 0) {
    throw new Error(`${REQUEST_TIMEOUT_VARIABLE} must be a number of seconds above zero`);
  }
  return seconds;
}
