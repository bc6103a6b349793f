// What the desktop shell puts into every page of its window, and what the build defines.
// The page never touches these directly outside src/commands.ts.

interface TallowfenBridge {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>, options?: unknown): Promise<T>;
}

interface Window {
  __TALLOWFEN_BRIDGE__?: TallowfenBridge;
  readonly isTallowfenShell?: boolean;
}

/** The default server base, set by the build from the same setting as the program's. */
declare const __TALLOWFEN_DEFAULT_API_BASE__: string;

/** How long the page waits for the server's answer to one request, set by the build. */
declare const __TALLOWFEN_REQUEST_TIMEOUT_SECONDS__: number;
