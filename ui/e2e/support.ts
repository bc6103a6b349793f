// What the browser tests stand on: the stand-in server as a process, a copy of the page built
// against it, a static server for that copy on loopback, and Debian's chromium.

import { spawn, execFile, type ChildProcess } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { chromium, type Browser } from "playwright-core";

const UI_DIR = resolve(import.meta.dirname, "..");

export interface Standin {
  base: string;
  control(path: string, body?: unknown): Promise<unknown>;
  stop(): void;
}

/** Starts `tallowfen-standin` on a free loopback port; it prints the port on its first line. */
export async function startStandin(args: string[]): Promise<Standin> {
  const executable = process.env.TALLOWFEN_STANDIN;
  if (!executable || !existsSync(executable)) {
    throw new Error("TALLOWFEN_STANDIN must name the built tallowfen-standin executable");
  }
  const child: ChildProcess = spawn(executable, ["--port", "0", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => ok(line.trim()));
    child.once("exit", (code) => fail(new Error(`tallowfen-standin exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    async control(path, body) {
      const answer = await fetch(`${base}/_standin/${path}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`control ${path}: ${answer.status} ${await answer.text()}`);
      return answer.json();
    },
    stop() {
      child.kill("SIGTERM");
    },
  };
}

/**
 * Builds a copy of the page whose default server is `apiBase`, leaving ui/dist alone; a request
 * time-out in seconds other than the built-in one can be given.
 */
export async function buildPageFor(apiBase: string, requestTimeoutSeconds?: number): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "tallowfen-page-"));
  const env: NodeJS.ProcessEnv = { ...process.env, TALLOWFEN_DEFAULT_API_BASE: apiBase };
  if (requestTimeoutSeconds !== undefined) {
    env.TALLOWFEN_PAGE_REQUEST_TIMEOUT_SECONDS = String(requestTimeoutSeconds);
  }
  await promisify(execFile)(
    process.execPath,
    [join(UI_DIR, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"],
    { cwd: UI_DIR, env },
  );
  return outDir;
}

export function listFiles(dir: string, prefix = ""): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? listFiles(join(dir, entry.name), `${prefix}${entry.name}/`)
      : [`${prefix}${entry.name}`],
  );
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export interface StaticSite {
  origin: string;
  close(): Promise<void>;
}

/** Serves `root` on loopback the way the shell does: unknown paths get the document. */
export async function serveStatic(root: string): Promise<StaticSite> {
  const server: Server = createServer((request, reply) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    let file = resolve(root, `.${path}`);
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(root, "index.html");
    }
    reply.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(reply);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no port");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

/**
 * Debian's chromium, never a downloaded browser. Playwright gives each launch a fresh profile
 * folder (--user-data-dir); host names other than loopback fail at once, as on a closed network.
 */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.TALLOWFEN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
}

export function removeDir(dir: string): void {
  rmSync(dir, { recursive: true, force: true });
}
