import { StrictMode } from "react";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectorApp } from "../src/ConnectorApp";
import { API_BASE, MAX_TIMER_DELAY_MS, REQUEST_TIMEOUT_SECONDS } from "../src/deviceFlow";
import type { StoredCredentials } from "../src/types";
import {
  advance,
  deferred,
  installBridge,
  installServer,
  neverAnswers,
  rejectWith,
  response,
  useFakeClock,
  type CommandHandler,
  type FakeServer,
} from "./fakes";

const acme: StoredCredentials = {
  apiKey: "stored-key",
  apiBase: API_BASE,
  orgId: "org-1",
  orgName: "Acme",
  storedAt: "2029-12-31T00:00:00.000Z",
};
const NOW = new Date("2030-01-02T03:04:05.000Z");
const CONNECTED_BUTTONS = ["Reconnect", "Forget credentials", "Send test session", "Test Claude ingest"];
const approved = { json: { status: "approved", api_key: "key-9", org_id: "org-9", org_name: "Beta" } };

function renderApp() {
  return render(
    <StrictMode>
      <ConnectorApp />
    </StrictMode>,
  );
}

const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const disabled = (name: string) => button(name).disabled;
const hasButton = (name: string) => screen.queryByRole("button", { name }) !== null;
const buttonLabels = () => screen.queryAllByRole("button").map((element) => element.textContent);
const statusTitle = () => document.querySelector(".status-text")?.textContent;
const statusMessage = () => document.querySelector(".status-subtext")?.textContent;
const statusDot = () => document.querySelector(".status-dot")?.className;
const errorLine = () => document.querySelector(".panel > .error")?.textContent ?? null;
const errorLines = () => [...document.querySelectorAll(".error")].map((line) => line.textContent);

async function click(name: string) {
  fireEvent.click(button(name));
  await advance();
}

/** Renders, lets the start-up load answer, and presses Connect. */
async function startPairing() {
  const view = renderApp();
  await advance();
  await click("Connect");
  return view;
}

let server: FakeServer;
let consoleError: ReturnType<typeof vi.spyOn>;
let consoleWarn: ReturnType<typeof vi.spyOn>;
let windowOpen: ReturnType<typeof vi.fn>;

beforeEach(() => {
  useFakeClock();
  vi.setSystemTime(NOW);
  server = installServer();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  consoleWarn = vi.spyOn(console, "warn").mockImplementation(() => {});
  windowOpen = vi.fn();
  vi.stubGlobal("open", windowOpen);
});

describe("start-up", () => {
  it.each([
    ["secure", "Credentials stored in the secure vault."],
    ["fallback", "Credentials stored in a local fallback file."],
  ])("shows Not connected until the stored record (%s) loads", async (source, message) => {
    const load = deferred<unknown>();
    installBridge({ load_credentials: () => load.promise });
    renderApp();
    await advance();
    expect(statusTitle()).toBe("Not connected");
    expect(buttonLabels()).toStrictEqual(["Connect"]);

    load.resolve({ credentials: acme, source });
    await advance();
    expect(statusTitle()).toBe("Connected to Acme");
    expect(statusMessage()).toBe(message);
    expect(statusDot()).toBe("status-dot connected");
    expect(buttonLabels()).toStrictEqual(CONNECTED_BUTTONS);
  });

  it("shows Not connected when the load is rejected", async () => {
    installBridge({ load_credentials: rejectWith("vault locked") });
    renderApp();
    await advance();
    expect(statusTitle()).toBe("Not connected");
    expect(statusDot()).toBe("status-dot");
    expect(consoleError).toHaveBeenCalledWith("Failed to load credentials:", "vault locked");
  });
});

describe("pairing", () => {
  it("inside the shell: device code, browser, polls, save, connected", async () => {
    const bridge = installBridge({ save_credentials: () => ({ location: "secure" }) });
    server.deviceCode = [
      { json: { device_code: "dev-1", user_code: "ABCD-1234", interval: 5, expires_in: 600 } },
    ];
    server.poll = [{ json: { status: "pending" } }, approved];
    await startPairing();

    expect(statusTitle()).toBe("Waiting for verification");
    expect(statusMessage()).toBe("Enter ABCD-1234 in the browser window.");
    expect(statusDot()).toBe("status-dot pending");
    expect(buttonLabels()).toStrictEqual(["Connecting...", "Open verification page"]);
    expect(disabled("Connecting...")).toBe(true);
    expect(disabled("Open verification page")).toBe(true);
    const link = `${API_BASE}/app/connect?user_code=ABCD-1234`;
    expect(document.querySelector(".details-title")?.textContent).toBe("Verify in browser");
    expect(document.querySelector(".code")?.textContent).toBe("ABCD-1234");
    expect(document.querySelector(".link")?.textContent).toBe(link);
    expect([...document.querySelectorAll(".meta span")].map((e) => e.textContent)).toStrictEqual([
      `API base: ${API_BASE}`,
      `Expires: ${new Date(NOW.getTime() + 600_000).toLocaleTimeString()}`,
    ]);
    expect(bridge.callsOf("plugin:opener|open_url").map((call) => call.args)).toStrictEqual([
      { url: link },
    ]);
    expect(windowOpen).not.toHaveBeenCalled();

    await advance(5000);
    expect(server.polls().map((poll) => poll.body)).toStrictEqual(['{"device_code":"dev-1"}']);
    expect(statusTitle()).toBe("Waiting for verification");

    await advance(5000);
    expect(bridge.callsOf("save_credentials").map((call) => call.args)).toStrictEqual([
      {
        credentials: {
          apiKey: "key-9",
          apiBase: API_BASE,
          orgId: "org-9",
          orgName: "Beta",
          storedAt: "2030-01-02T03:04:15.000Z",
        },
      },
    ]);
    expect(statusTitle()).toBe("Connected to Beta");
    expect(statusMessage()).toBe("Credentials stored in the secure vault.");
    expect(document.querySelector(".details")).toBeNull();
    expect(buttonLabels()).toStrictEqual(CONNECTED_BUTTONS);

    await advance(60_000);
    expect(server.polls()).toHaveLength(2);
  });

  it("saves a record without orgName when the server names no organisation", async () => {
    const bridge = installBridge({ save_credentials: () => ({ location: "fallback" }) });
    server.poll = [{ json: { status: "approved", token: "t", orgId: "org-7" } }];
    await startPairing();
    await advance(5000);
    const sent = bridge.callsOf("save_credentials")[0].args.credentials as object;
    expect(Object.keys(sent)).toStrictEqual(["apiKey", "apiBase", "orgId", "storedAt"]);
    expect(statusTitle()).toBe("Connected to org-7");
  });

  it("outside the shell: reaches approval, then fails at the save", async () => {
    server.deviceCode = [{ json: { device_code: "dev-1", verification_uri: "https://id.example/v" } }];
    server.poll = [approved];
    await startPairing();
    expect(windowOpen).toHaveBeenCalledExactlyOnceWith(
      "https://id.example/v",
      "_blank",
      "noopener,noreferrer",
    );
    expect(statusMessage()).toBe("Approve the request in the browser window.");

    await advance(5000);
    expect(statusTitle()).toBe("Connection failed");
    expect(statusMessage()).toBe("Credential storage requires the desktop runtime.");
    expect(errorLine()).toBe("Credential storage requires the desktop runtime.");
    expect(statusDot()).toBe("status-dot");
    expect(buttonLabels()).toStrictEqual(["Connect", "Open verification page"]);
    expect(document.querySelector(".link")?.textContent).toBe("https://id.example/v");

    await click("Open verification page");
    expect(windowOpen).toHaveBeenCalledTimes(2);
    expect(windowOpen).toHaveBeenLastCalledWith("https://id.example/v", "_blank", "noopener,noreferrer");
    await advance(60_000);
    expect(server.polls()).toHaveLength(1);
  });

  it("shows the generic text when the native save fails, and the native text only in the console", async () => {
    installBridge({ save_credentials: rejectWith("Failed to write credential file: disk full") });
    server.poll = [approved];
    await startPairing();
    await advance(5000);
    expect(errorLine()).toBe("Failed to save credentials");
    expect(consoleError).toHaveBeenCalledWith(
      "Failed to save credentials:",
      "Failed to write credential file: disk full",
    );
  });

  it.each([
    ["a refusal", { status: 403, json: {} }, "Device approval was denied."],
    ["an expired code", { status: 410, json: { error: "denied" } }, "This device code expired. Please retry."],
    ["a 500 without a body", { status: 500 }, "Device polling failed (500)."],
    ["approved without a key", { json: { status: "approved" } }, "Approved but missing credentials. Please retry."],
  ])("stops polling after %s", async (_case, reply, message) => {
    installBridge();
    server.poll = [reply];
    await startPairing();
    await advance(5000);
    expect(statusTitle()).toBe("Connection failed");
    expect(errorLine()).toBe(message);
    expect(disabled("Connect")).toBe(false);
    expect(disabled("Open verification page")).toBe(false);
    expect(document.querySelector(".code")?.textContent).toBe("ABCD-1234");
    await advance(60_000);
    expect(server.polls()).toHaveLength(1);
  });

  it.each([
    ["a network error", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
    ["a failure that is no error object", () => Promise.reject("boom"), "Unable to complete device verification."],
  ])("a poll that fails with %s ends the flow", async (_case, reply, message) => {
    server.poll = [reply];
    await startPairing();
    await advance(5000);
    expect(errorLine()).toBe(message);
    await advance(60_000);
    expect(server.polls()).toHaveLength(1);
  });

  it.each([
    ["the server's status", [{ status: 503, raw: "down" }], "Device code request failed (503)."],
    ["a network error", [() => Promise.reject(new TypeError("Failed to fetch"))], "Failed to fetch"],
    ["a failure that is no error object", [() => Promise.reject("boom")], "Unable to start device flow."],
  ])("a device-code request that fails with %s shows it", async (_case, replies, message) => {
    server.deviceCode = replies;
    await startPairing();
    expect(statusTitle()).toBe("Connection failed");
    expect(errorLine()).toBe(message);
    expect(document.querySelector(".details")).toBeNull();
    expect(server.polls()).toHaveLength(0);
  });

  // A server that takes a request and never answers cannot hold the screen: the request gives
  // up and fails like an unreachable server, and Connect can be pressed again.
  it.each([
    ["the device-code request", "deviceCode", 0],
    ["a poll", "poll", 5000],
  ] as const)("%s that is never answered fails after the time-out", async (_case, which, wait) => {
    installBridge();
    server[which] = [neverAnswers];
    await startPairing();
    await advance(wait + REQUEST_TIMEOUT_SECONDS * 1000 - 1);
    expect(statusDot()).toBe("status-dot pending");
    expect(disabled("Connecting...")).toBe(true);
    await advance(1);
    expect(statusTitle()).toBe("Connection failed");
    expect(errorLine()).toBe(`The server did not answer within ${REQUEST_TIMEOUT_SECONDS} seconds.`);
    expect(disabled("Connect")).toBe(false);
    const requests = server.requests.length;
    await advance(60_000);
    expect(server.requests).toHaveLength(requests);
  });

  it("shows the requesting state while the device code is on its way", async () => {
    const code = deferred<Response>();
    server.deviceCode = [() => code.promise];
    await startPairing();
    expect(statusTitle()).toBe("Requesting device code");
    expect(statusMessage()).toBe("Talking to the Corvane API to start device verification.");
    expect(statusDot()).toBe("status-dot pending");
    expect(disabled("Connecting...")).toBe(true);

    code.resolve(response({ json: { device_code: "d" } }));
    await advance();
    expect(statusTitle()).toBe("Waiting for verification");
  });

  it("goes on polling when the browser cannot be opened", async () => {
    installBridge({ "plugin:opener|open_url": rejectWith("Not allowed") });
    await startPairing();
    expect(consoleWarn).toHaveBeenCalledWith("Failed to open verification url.", "Not allowed");
    await advance(5000);
    expect(server.polls()).toHaveLength(1);
  });
});

describe("poll intervals", () => {
  // [case, device-code interval, first pending answer's interval, expected waits in ms]
  it.each<[string, unknown, unknown, number[]]>([
    ["zero gives the default", 0, undefined, [5000, 5000]],
    ["negative gives the default", -4, undefined, [5000, 5000]],
    ["non-numeric text gives the default", "soon", undefined, [5000, 5000]],
    ["1 waits the minimum", 1, undefined, [3000, 3000]],
    ["2.5 waits the minimum", "2.5", undefined, [3000, 3000]],
    ["4.5 keeps its fraction", "4.5", undefined, [4500, 4500]],
    ["a pending interval replaces the old one", 5, 10, [5000, 10000, 10000]],
    ["a pending interval of 1 waits the minimum", 5, 1, [5000, 3000, 3000]],
    // A timer cannot hold more than 2^31-1 ms; a longer delay would fire at once, again and again.
    ["3000000 waits the timer's longest delay", 3000000, undefined, [MAX_TIMER_DELAY_MS, MAX_TIMER_DELAY_MS]],
    ["1e300 waits the timer's longest delay", 1e300, undefined, [MAX_TIMER_DELAY_MS, MAX_TIMER_DELAY_MS]],
    ["an infinite interval gives the default", "Infinity", undefined, [5000, 5000]],
    ["a pending interval of 3000000 waits the timer's longest delay", 5, 3000000, [5000, MAX_TIMER_DELAY_MS, MAX_TIMER_DELAY_MS]],
    ["an infinite pending interval keeps the old one", 5, "1e400", [5000, 5000, 5000]],
  ])("%s", async (_case, interval, pendingInterval, waits) => {
    server.deviceCode = [{ json: { device_code: "d", interval } }];
    server.poll = [{ json: { status: "pending", interval: pendingInterval } }, { json: { status: "pending" } }];
    await startPairing();
    let polls = 0;
    for (const wait of waits) {
      await advance(wait - 1);
      expect(server.polls()).toHaveLength(polls);
      await advance(1);
      expect(server.polls()).toHaveLength(++polls);
    }
  });

  it("an interval carries on until a pending answer changes it; slow_down sets 8 seconds", async () => {
    server.deviceCode = [{ json: { device_code: "d", interval: 5 } }];
    server.poll = [
      { json: { status: "pending", interval: 10 } },
      { json: { status: "pending" } },
      { status: 400, json: { error: "slow_down" } },
      { status: 400, json: { error: "authorization_pending" } },
      { json: { status: "pending", interval: "4.5" } },
      { json: { status: "pending" } },
    ];
    await startPairing();
    const start = Date.now();
    await advance(60_000);
    const times = server.polls().map((poll) => poll.at - start);
    const waits = times.map((time, i) => time - (i === 0 ? 0 : times[i - 1]));
    expect(waits.slice(0, 7)).toStrictEqual([5000, 10000, 10000, 8000, 8000, 4500, 4500]);
    expect(statusTitle()).toBe("Waiting for verification");
  });
});

describe("late answers", () => {
  it("an answer that arrives after unmount changes nothing and arms nothing", async () => {
    const bridge = installBridge({ save_credentials: () => ({ location: "secure" }) });
    const late = deferred<Response>();
    server.poll = [() => late.promise];
    const view = await startPairing();
    await advance(5000);
    expect(server.polls()).toHaveLength(1);
    expect(server.polls()[0].signal?.aborted).toBe(false);

    view.unmount();
    expect(server.polls()[0].signal?.aborted).toBe(true);
    late.resolve(response(approved));
    await advance(60_000);
    expect(bridge.callsOf("save_credentials")).toHaveLength(0);
    expect(server.polls()).toHaveLength(1);
  });

  it("no poll follows an unmount while the timer or the device-code request is pending", async () => {
    const code = deferred<Response>();
    server.deviceCode = [{ json: { device_code: "d" } }, () => code.promise];
    const first = await startPairing();
    first.unmount();
    const second = await startPairing();
    second.unmount();
    code.resolve(response({ json: { device_code: "d2" } }));
    await advance(60_000);
    expect(server.polls()).toHaveLength(0);
  });

  it("a new Connect makes the old flow's late answer harmless", async () => {
    const load = deferred<unknown>();
    const bridge = installBridge({
      load_credentials: () => load.promise,
      save_credentials: () => ({ location: "secure" }),
    });
    const late = deferred<Response>();
    server.deviceCode = [
      { json: { device_code: "old", user_code: "OLD" } },
      { json: { device_code: "new", user_code: "NEW" } },
    ];
    server.poll = [() => late.promise, { json: { status: "pending" } }];
    await startPairing();
    await advance(5000);
    expect(server.polls()).toHaveLength(1);

    // The start-up load is applied whenever it answers, which enables Reconnect mid-flow.
    load.resolve({ credentials: acme, source: "secure" });
    await advance();
    expect(statusTitle()).toBe("Connected to Acme");
    await click("Reconnect");
    expect(server.polls()[0].signal?.aborted).toBe(true);
    expect(statusMessage()).toBe("Enter NEW in the browser window.");

    late.resolve(response({ status: 403, json: {} }));
    await advance();
    expect(statusTitle()).toBe("Waiting for verification");
    expect(errorLine()).toBeNull();

    await advance(5000);
    expect(server.polls().map((poll) => poll.body)).toStrictEqual([
      '{"device_code":"old"}',
      '{"device_code":"new"}',
    ]);
    expect(bridge.callsOf("save_credentials")).toHaveLength(0);
  });
});

describe("buttons", () => {
  it("Reconnect keeps Forget visible but disabled and hides the tests until connected again", async () => {
    const bridge = installBridge({
      load_credentials: () => ({ credentials: acme, source: "secure" }),
      save_credentials: () => ({ location: "secure" }),
    });
    server.poll = [approved];
    renderApp();
    await advance();
    await click("Reconnect");
    expect(buttonLabels()).toStrictEqual([
      "Connecting...",
      "Forget credentials",
      "Open verification page",
    ]);
    expect(disabled("Forget credentials")).toBe(true);
    expect(bridge.callsOf("clear_credentials")).toHaveLength(0);

    await advance(5000);
    expect(statusTitle()).toBe("Connected to Beta");
    expect(hasButton("Send test session")).toBe(true);
  });

  it("Forget clears the record but leaves an earlier pairing's details and the last test result", async () => {
    const bridge = installBridge({
      load_credentials: () => ({ credentials: acme, source: "fallback" }),
      send_test_session: () => "✓ Sent test session s to project p (1 events)",
      clear_credentials: () => null,
    });
    server.poll = [{ status: 403, json: {} }];
    renderApp();
    await advance();
    await click("Send test session");
    await click("Reconnect");
    await advance(5000);
    expect(statusTitle()).toBe("Connection failed");
    expect(disabled("Forget credentials")).toBe(false);

    await click("Forget credentials");
    expect(bridge.callsOf("clear_credentials")).toHaveLength(1);
    expect(statusTitle()).toBe("Not connected");
    expect(errorLine()).toBeNull();
    expect(buttonLabels()).toStrictEqual(["Connect", "Open verification page"]);
    expect(document.querySelector(".code")?.textContent).toBe("ABCD-1234");
    expect(screen.queryByText("✓ Sent test session s to project p (1 events)")).not.toBeNull();
  });

  const keyringLocked = "Failed to delete credentials from keyring: the default keyring is locked";

  /** Connected to Acme, then Forget, whose clear answers with `clear`. */
  async function forgetWith(clear: CommandHandler) {
    installBridge({ load_credentials: () => ({ credentials: acme, source: "secure" }), clear_credentials: clear });
    renderApp();
    await advance();
    await click("Forget credentials");
  }

  it.each<[string, unknown, string]>([
    ["a native text", keyringLocked, `Failed to clear credentials: ${keyringLocked}`],
    ["an empty text", "", "Failed to clear credentials"],
    ["an object", { code: 13 }, "Failed to clear credentials"],
    ["an error object", new Error("bridge gone"), "Failed to clear credentials"],
  ])("a failed Forget keeps the pairing and says so; rejected with %s", async (_case, rejection, shown) => {
    await forgetWith(() => Promise.reject(rejection));
    expect(statusTitle()).toBe("Connected to Acme");
    expect(statusMessage()).toBe("Credentials stored in the secure vault.");
    expect(statusDot()).toBe("status-dot connected");
    expect(buttonLabels()).toStrictEqual(CONNECTED_BUTTONS);
    expect(errorLines()).toStrictEqual([shown]);
    expect(consoleError).toHaveBeenCalledWith("Failed to clear credentials:", rejection);
  });

  it("a later Forget that succeeds removes the failure line", async () => {
    const answers = [rejectWith("vault locked"), () => null];
    await forgetWith((args) => answers.shift()!(args));
    expect(errorLines()).toStrictEqual(["Failed to clear credentials: vault locked"]);

    await click("Forget credentials");
    expect(statusTitle()).toBe("Not connected");
    expect(errorLines()).toStrictEqual([]);
  });

  it("a new Connect removes the failure line; a failed pairing shows only its own error", async () => {
    server.poll = [{ status: 403, json: {} }];
    await forgetWith(rejectWith("vault locked"));
    expect(errorLines()).toStrictEqual(["Failed to clear credentials: vault locked"]);

    await click("Reconnect");
    expect(statusTitle()).toBe("Waiting for verification");
    expect(errorLines()).toStrictEqual([]);
    await advance(5000);
    expect(statusTitle()).toBe("Connection failed");
    expect(errorLines()).toStrictEqual(["Device approval was denied."]);

    // Forget fails again after the failed pairing: both lines stand, each with its own text.
    await click("Forget credentials");
    expect(errorLines()).toStrictEqual([
      "Device approval was denied.",
      "Failed to clear credentials: vault locked",
    ]);
    expect(hasButton("Forget credentials")).toBe(true);
  });

  it("both test buttons show their busy labels and are disabled while one test runs", async () => {
    const answer = deferred<string>();
    installBridge({
      load_credentials: () => ({ credentials: acme, source: "secure" }),
      test_ingest_claude: () => answer.promise,
    });
    renderApp();
    await advance();
    await click("Test Claude ingest");
    expect(disabled("Sending...")).toBe(true);
    expect(disabled("Testing...")).toBe(true);
    expect(disabled("Reconnect")).toBe(false);

    answer.resolve("✓ Ingested 3 events");
    await advance();
    expect(disabled("Send test session")).toBe(false);
    expect(disabled("Test Claude ingest")).toBe(false);
  });

  it.each([
    ["Send test session", "send_test_session", () => "✓ Sent test session s to project p (2 events)", "✓ Sent test session s to project p (2 events)", "meta"],
    ["Send test session", "send_test_session", rejectWith("No credentials stored. Please connect first."), "Error: No credentials stored. Please connect first.", "error"],
    ["Send test session", "send_test_session", rejectWith(""), "Error: Failed to send test session", "error"],
    ["Test Claude ingest", "test_ingest_claude", rejectWith("No Claude Code transcripts found"), "Error: No Claude Code transcripts found", "error"],
    ["Test Claude ingest", "test_ingest_claude", () => "Failed to read transcript", "Failed to read transcript", "error"],
    ["Test Claude ingest", "test_ingest_claude", () => "Errors: none", "Errors: none", "error"],
  ])("%s shows its result: %s", async (label, command, handler, text, style) => {
    installBridge({ load_credentials: () => ({ credentials: acme, source: "secure" }), [command]: handler });
    renderApp();
    await advance();
    await click(label);
    const result = screen.getByText(text);
    expect(result.className).toBe(style);
    expect(result.closest(".details")?.querySelector(".details-title")?.textContent).toBe(
      "Test session result",
    );
  });

  it("a new test clears the previous result while it runs", async () => {
    const second = deferred<string>();
    const answers = [() => "first", () => second.promise];
    installBridge({
      load_credentials: () => ({ credentials: acme, source: "secure" }),
      send_test_session: () => answers.shift()!(),
    });
    renderApp();
    await advance();
    await click("Send test session");
    expect(screen.queryByText("first")).not.toBeNull();
    await click("Send test session");
    expect(screen.queryByText("first")).toBeNull();
    expect(screen.queryByText("Test session result")).toBeNull();
    await act(async () => second.resolve("second"));
    expect(screen.queryByText("second")).not.toBeNull();
  });
});
