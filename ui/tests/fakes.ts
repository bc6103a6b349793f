// Test doubles for the page's two outside parties: the shell's command bridge and the server.
// Both record what they receive so tests can check the exact calls and requests.

import { act } from "@testing-library/react";
import { vi } from "vitest";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// ---------------------------------------------------------------------------------------------
// The command bridge

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface BridgeCall {
  name: string;
  args: Record<string, unknown>;
  options: unknown;
}

export interface FakeBridge {
  calls: BridgeCall[];
  callsOf(name: string): BridgeCall[];
  handlers: Record<string, CommandHandler>;
}

/** Native commands reject with plain text, never with an error object. */
export function rejectWith(text: string): CommandHandler {
  return () => Promise.reject(text);
}

export function installBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const bridge: FakeBridge = {
    calls: [],
    callsOf: (name) => bridge.calls.filter((call) => call.name === name),
    handlers: {
      load_credentials: () => ({ credentials: null, source: null }),
      "plugin:opener|open_url": () => null,
      ...handlers,
    },
  };
  window.__TALLOWFEN_BRIDGE__ = {
    invoke: <T>(name: string, args: Record<string, unknown> = {}, options?: unknown) => {
      bridge.calls.push({ name, args, options });
      const handler = bridge.handlers[name];
      if (!handler) {
        return Promise.reject(`Command ${name} not found`);
      }
      return Promise.resolve().then(() => handler(args) as T);
    },
  };
  return bridge;
}

// ---------------------------------------------------------------------------------------------
// The server, behind a fake fetch

/**
 * An answer: a status with a JSON body or raw body text, or a function for late answers, given
 * the request's abort signal.
 */
export type Reply =
  | { status?: number; json?: unknown; raw?: string }
  | ((signal: AbortSignal | undefined) => Promise<Response>);

export interface ServerRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string;
  signal: AbortSignal | undefined;
  at: number;
}

export interface FakeServer {
  requests: ServerRequest[];
  polls(): ServerRequest[];
  /** Answers for POST /api/device/code, in order; the last one repeats. */
  deviceCode: Reply[];
  /** Answers for POST /api/device/poll, in order; the last one repeats. */
  poll: Reply[];
}

export function response(reply: Exclude<Reply, (signal: AbortSignal | undefined) => Promise<Response>>): Response {
  const text = reply.raw ?? (reply.json === undefined ? "" : JSON.stringify(reply.json));
  return new Response(text === "" ? null : text, { status: reply.status ?? 200 });
}

function answer(replies: Reply[], index: number, signal: AbortSignal | undefined): Promise<Response> {
  const reply = replies[Math.min(index, replies.length - 1)];
  if (reply === undefined) {
    return Promise.reject(new TypeError("Failed to fetch"));
  }
  return typeof reply === "function" ? reply(signal) : Promise.resolve(response(reply));
}

function whenAborted(signal: AbortSignal | undefined, then: (reason: unknown) => void): void {
  signal?.addEventListener("abort", () => then(signal.reason), { once: true });
}

/** A server that takes the request and never answers; like fetch, it gives up on an abort. */
export const neverAnswers: Reply = (signal) =>
  new Promise((_resolve, reject) => whenAborted(signal, reject));

/** A server that sends its status line and headers, then never the end of the body. */
export const neverEndsBody: Reply = (signal) => {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('{"device_code":'));
      whenAborted(signal, (reason) => controller.error(reason));
    },
  });
  return Promise.resolve(new Response(body, { status: 200 }));
};

export function installServer(): FakeServer {
  const server: FakeServer = {
    requests: [],
    polls: () => server.requests.filter((request) => request.url.endsWith("/api/device/poll")),
    deviceCode: [{ json: { device_code: "dev-1", user_code: "ABCD-1234", interval: 5 } }],
    poll: [{ json: { status: "pending" } }],
  };
  let codeCount = 0;
  let pollCount = 0;
  const fetch = (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    server.requests.push({
      url,
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string>) },
      body: typeof init.body === "string" ? init.body : "",
      signal: init.signal ?? undefined,
      at: Date.now(),
    });
    const signal = init.signal ?? undefined;
    if (url.endsWith("/api/device/code")) return answer(server.deviceCode, codeCount++, signal);
    if (url.endsWith("/api/device/poll")) return answer(server.poll, pollCount++, signal);
    return Promise.reject(new TypeError("Failed to fetch"));
  };
  vi.stubGlobal("fetch", vi.fn(fetch));
  return server;
}

// ---------------------------------------------------------------------------------------------
// Time

/** Only the clocks are faked: response bodies are read with the real event loop. */
export function useFakeClock(): void {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
}

/** Lets time pass (zero by default) and every answer and render that it releases settle. */
export async function advance(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  // Body reads settle on the real event loop; give them a turn, then let React render.
  await act(async () => {
    await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(0);
  });
}
