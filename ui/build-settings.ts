// The default server base for the page build. CMake passes its cache value in the environment;
// a build or test run outside CMake reads the same default from the top-level CMakeLists.txt.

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
