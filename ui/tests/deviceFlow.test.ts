import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  API_BASE,
  DEFAULT_API_BASE,
  MAX_TIMER_DELAY_MS,
  REQUEST_TIMEOUT_SECONDS,
  buildConnectUrl,
  extractCredentials,
  normalizeApiBase,
  pollDelayMs,
  pollDeviceCode,
  readErrorCode,
  readJsonOrNull,
  requestDeviceCode,
  stripTrailingSlashes,
} from "../src/deviceFlow";
import {
  installServer,
  neverAnswers,
  neverEndsBody,
  response,
  useFakeClock,
  type FakeServer,
} from "./fakes";

describe("API base", () => {
  it("derives API_BASE from the built-in default", () => {
    expect(DEFAULT_API_BASE).toMatch(/^https:\/\//);
    expect(API_BASE).toBe(normalizeApiBase(DEFAULT_API_BASE));
  });

  it.each([
    ["surrounding spaces and trailing slashes", "  https://api.example.com///  ", "https://api.example.com"],
    ["a path keeps its own slashes", "https://api.example.com/v1/", "https://api.example.com/v1"],
    ["localhost becomes 127.0.0.1", "http://localhost:8080/base/", "http://127.0.0.1:8080/base"],
    ["host names are compared after URL parsing", "HTTP://LocalHost:8080", "http://127.0.0.1:8080"],
    ["only the exact host localhost", "https://localhost.example.com/", "https://localhost.example.com"],
    ["a query is kept", "https://api.example.com/v1?x=1", "https://api.example.com/v1?x=1"],
    ["text that is no URL is only trimmed", " not a url// ", "not a url"],
    ["empty text", "", DEFAULT_API_BASE],
    ["blank text", " \t\n ", DEFAULT_API_BASE],
  ])("normalizeApiBase: %s", (_case, input, expected) => {
    expect(normalizeApiBase(input)).toBe(expected);
  });

  it.each([
    ["https://api.example.com", "https://api.example.com/app/connect"],
    ["http://127.0.0.1:4000/", "http://127.0.0.1:4000/app/connect"],
    ["https://api.example.com/base/path", "https://api.example.com/app/connect"],
    ["not a url//", "not a url/app/connect"],
  ])("buildConnectUrl(%j) is %j", (base, expected) => {
    expect(buildConnectUrl(base)).toBe(expected);
  });

  it("stripTrailingSlashes removes only the run at the end", () => {
    expect(stripTrailingSlashes("a//b///")).toBe("a//b");
    expect(stripTrailingSlashes("///")).toBe("");
  });
});

describe("poll delay", () => {
  // Whatever reaches the timer, it neither fires at once nor overflows into firing at once.
  it.each([
    [4.5, 4500],
    [0, 3000],
    [Number.NaN, 3000],
    [Number.NEGATIVE_INFINITY, 3000],
    [2147483.647, MAX_TIMER_DELAY_MS],
    [3000000, MAX_TIMER_DELAY_MS],
    [Number.POSITIVE_INFINITY, MAX_TIMER_DELAY_MS],
  ])("an interval of %s seconds waits %s ms", (seconds, ms) => {
    expect(pollDelayMs(seconds)).toBe(ms);
  });
});

describe("answer fields", () => {
  it.each([
    ["not JSON", "<html>", null],
    ["empty", "", null],
    ["JSON", '{"a":1}', { a: 1 }],
    ["a JSON string", '"text"', "text"],
  ])("readJsonOrNull: %s", async (_case, raw, expected) => {
    expect(await readJsonOrNull(response({ raw }))).toEqual(expected);
  });

  it.each([
    ["not an object", "slow_down", undefined],
    ["an array", ["slow_down"], undefined],
    ["error first", { error: "slow_down", code: "x", status: "y" }, "slow_down"],
    ["code when error is null", { error: null, code: "consumed" }, "consumed"],
    ["status last", { status: "pending" }, "pending"],
    ["kept as sent", { error: " Slow_Down " }, " Slow_Down "],
    ["a blank error hides the later keys", { error: "  ", code: "slow_down" }, undefined],
    ["a non-text error hides the later keys", { error: 7, code: "slow_down" }, undefined],
  ])("readErrorCode: %s", (_case, body, expected) => {
    expect(readErrorCode(body)).toBe(expected);
  });

  it.each([
    ["apiKey.token first", { apiKey: { token: "a" }, api_key: "b", org_id: "o" }, { apiKey: "a", orgId: "o" }],
    ["api_key.token", { api_key: { token: "a" }, token: "b", orgId: "o" }, { apiKey: "a", orgId: "o" }],
    ["api_key as text", { api_key: "k", apiKey: "other", org_id: "o" }, { apiKey: "k", orgId: "o" }],
    ["access_token last", { access_token: "t", orgId: "o" }, { apiKey: "t", orgId: "o" }],
    ["null alternatives are skipped", { api_key: null, token: "t", org_id: null, orgId: "o" }, { apiKey: "t", orgId: "o" }],
    ["org.id before organization.id", { token: "t", org: { id: "o1" }, organization: { id: "o2" } }, { apiKey: "t", orgId: "o1" }],
    [
      "organization object with a name",
      { token: "t", organization: { id: "o", name: "Org" } },
      { apiKey: "t", orgId: "o", orgName: "Org" },
    ],
    ["org_name first", { token: "t", org_id: "o", org_name: "A", orgName: "B" }, { apiKey: "t", orgId: "o", orgName: "A" }],
    ["a non-text name is dropped", { token: "t", org_id: "o", org_name: 5, orgName: "B" }, { apiKey: "t", orgId: "o" }],
    ["empty texts count", { token: "", org_id: "" }, { apiKey: "", orgId: "" }],
  ])("extractCredentials: %s", (_case, body, expected) => {
    expect(extractCredentials(body)).toStrictEqual(expected);
  });

  it.each([
    ["an api_key object without token blocks token", { api_key: { id: 1 }, token: "t", org_id: "o" }],
    ["a null token inside api_key falls to the object itself", { api_key: { token: null }, token: "t", org_id: "o" }],
    ["a non-text id", { token: "t", org_id: 5 }],
    ["no id", { token: "t", orgName: "Org" }],
    ["no key", { org_id: "o" }],
    ["null", null],
    ["an array", [{ token: "t", org_id: "o" }]],
    ["text", "token"],
  ])("extractCredentials gives none: %s", (_case, body) => {
    expect(extractCredentials(body)).toBeUndefined();
  });
});

describe("requestDeviceCode", () => {
  let server: FakeServer;
  const base = "https://api.example.com";

  beforeEach(() => {
    server = installServer();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("posts an empty JSON object to the device-code endpoint", async () => {
    await requestDeviceCode(base);
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]).toMatchObject({
      url: "https://api.example.com/api/device/code",
      method: "POST",
      headers: { "content-type": "application/json" },
      body: "{}",
    });
  });

  it("fills in the connect page, the default interval and no expiry from a bare answer", async () => {
    server.deviceCode = [{ json: { device_code: "dc" } }];
    expect(await requestDeviceCode(base)).toStrictEqual({
      deviceCode: "dc",
      verificationUri: "https://api.example.com/app/connect",
      intervalSeconds: 5,
    });
  });

  it("sets the trimmed user code on a verification URL that has a query, keeping the code as sent", async () => {
    server.deviceCode = [
      {
        json: {
          deviceCode: 42,
          userCode: "  AB 12 ",
          verificationUri: "https://id.example.com/verify?lang=en&user_code=old",
        },
      },
    ];
    const info = await requestDeviceCode(base);
    expect(info.deviceCode).toBe(42);
    expect(info.userCode).toBe("  AB 12 ");
    expect(info.verificationUri).toBe("https://id.example.com/verify?lang=en&user_code=old");
    expect(info.verificationUriComplete).toBe("https://id.example.com/verify?lang=en&user_code=AB+12");
  });

  it.each([
    [
      "the server's complete URL wins",
      { device_code: "d", user_code: "X", verification_uri_complete: "https://v.example/c?u=X" },
      "https://v.example/c?u=X",
    ],
    [
      "a blank complete URL is replaced",
      { device_code: "d", user_code: "X", verification_uri_complete: " " },
      "https://api.example.com/app/connect?user_code=X",
    ],
    [
      "a verification text that is no URL gets the code appended",
      { device_code: "d", user_code: " a b ", verification_uri: "verify here" },
      "verify here?user_code=a%20b",
    ],
    ["no complete URL without a user code", { device_code: "d", user_code: "  " }, undefined],
  ])("complete URL: %s", async (_case, json, expected) => {
    server.deviceCode = [{ json }];
    expect((await requestDeviceCode(base)).verificationUriComplete).toBe(expected);
  });

  it.each([
    ["interval", { interval: 7 }, 7],
    ["interval_seconds", { interval_seconds: 9 }, 9],
    ["interval before interval_seconds", { interval: 7, interval_seconds: 9 }, 7],
    ["null interval falls to interval_seconds", { interval: null, interval_seconds: 9 }, 9],
    ["numeric text", { interval: "4.5" }, 4.5],
    ["zero", { interval: 0 }, 5],
    ["negative", { interval: -3 }, 5],
    ["non-numeric text", { interval: "soon" }, 5],
    ["zero blocks interval_seconds", { interval: 0, interval_seconds: 9 }, 5],
  ])("interval: %s", async (_case, fields, expected) => {
    server.deviceCode = [{ json: { device_code: "d", ...fields } }];
    expect((await requestDeviceCode(base)).intervalSeconds).toBe(expected);
  });

  it.each([
    ["expires_in", { expires_in: 600 }, "2030-01-02T03:14:05.000Z"],
    ["expiresIn as text", { expiresIn: "60" }, "2030-01-02T03:05:05.000Z"],
    ["zero", { expires_in: 0 }, undefined],
    ["beyond what a date can hold", { expires_in: 1e20 }, undefined],
  ])("expiry: %s", async (_case, fields, expected) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2030-01-02T03:04:05.000Z"));
    server.deviceCode = [{ json: { device_code: "d", ...fields } }];
    expect((await requestDeviceCode(base)).expiresAt).toBe(expected);
  });

  it.each([
    ["the server's error", { status: 500, json: { error: "Server exploded", message: "m" } }, "Server exploded"],
    ["the server's message", { status: 400, json: { message: "Bad request" } }, "Bad request"],
    ["no JSON", { status: 502, raw: "<html>bad gateway</html>" }, "Device code request failed (502)."],
    ["a non-text error", { status: 500, json: { error: { detail: "x" } } }, "Device code request failed (500)."],
    ["no device code", { json: { user_code: "X" } }, "Device code response was missing required fields."],
    ["a zero device code", { json: { device_code: 0 } }, "Device code response was missing required fields."],
    ["an empty device code", { json: { device_code: "", deviceCode: "d" } }, "Device code response was missing required fields."],
    ["a false device code", { json: { device_code: false } }, "Device code response was missing required fields."],
    ["a 2xx answer that is not JSON", { raw: "ok" }, "Device code response was missing required fields."],
  ])("fails with %s", async (_case, reply, message) => {
    server.deviceCode = [reply];
    await expect(requestDeviceCode(base)).rejects.toThrow(new Error(message));
  });

  it("passes the web view's network error on", async () => {
    server.deviceCode = [() => Promise.reject(new TypeError("Failed to fetch"))];
    await expect(requestDeviceCode(base)).rejects.toThrow(new TypeError("Failed to fetch"));
  });
});

describe("pollDeviceCode", () => {
  let server: FakeServer;
  const base = "https://api.example.com";
  const poll = () => pollDeviceCode(base, { opaque: [1] }, new AbortController().signal);

  beforeEach(() => {
    server = installServer();
  });

  it("sends the device code back as received, with the abort signal", async () => {
    const controller = new AbortController();
    server.poll = [neverAnswers];
    const polled = pollDeviceCode(base, { opaque: [1] }, controller.signal);
    await vi.waitFor(() => expect(server.requests).toHaveLength(1));
    expect(server.requests[0]).toMatchObject({
      url: "https://api.example.com/api/device/poll",
      method: "POST",
      headers: { "content-type": "application/json" },
      body: '{"device_code":{"opaque":[1]}}',
    });
    expect(server.requests[0].signal?.aborted).toBe(false);
    controller.abort();
    expect(server.requests[0].signal?.aborted).toBe(true);
    await expect(polled).rejects.toMatchObject({ name: "AbortError" });
  });

  const approved = { status: "authorized", credentials: { apiKey: "k", orgId: "o" } };
  const expired = { status: "denied", message: "This device code expired. Please retry." };
  const denied = { status: "denied", message: "Device approval was denied." };
  const consumed = { status: "denied", message: "This device code has already been used. Please retry." };
  const invalid = { status: "denied", message: "Invalid device code. Please restart Connect." };

  // [row, case, HTTP status, body (JSON value, or raw text when a string starting with "raw:"), outcome]
  it.each([
    [1, "pending, trimmed and lower-cased", 200, { status: " Pending ", interval: 7 }, { status: "pending", nextIntervalSeconds: 7 }],
    [1, "pending with a text interval", 202, { status: "pending", interval: "12" }, { status: "pending", nextIntervalSeconds: 12 }],
    [1, "pending with a zero interval", 200, { status: "pending", interval: 0 }, { status: "pending" }],
    [1, "pending with a useless interval", 200, { status: "pending", interval: "soon" }, { status: "pending" }],
    [1, "pending before an error code", 200, { status: "pending", error: "slow_down" }, { status: "pending" }],
    [
      2,
      "approved with nested key and organisation",
      200,
      { status: "Approved", api_key: { token: "k" }, organization: { id: "o", name: "Org" } },
      { status: "authorized", credentials: { apiKey: "k", orgId: "o", orgName: "Org" } },
    ],
    [2, "approved without a key", 200, { status: "approved", org_id: "o" }, { status: "denied", message: "Approved but missing credentials. Please retry." }],
    [2, "approved before an error code", 200, { status: "approved", error: "expired" }, { status: "denied", message: "Approved but missing credentials. Please retry." }],
    [3, "authorization_pending before status 403", 403, { error: "authorization_pending" }, { status: "pending" }],
    [3, "a code of pending", 400, { code: "pending" }, { status: "pending" }],
    [3, "a non-2xx status word of pending", 428, { status: "pending" }, { status: "pending" }],
    [4, "slow_down", 429, { error: "slow_down", interval: 30 }, { status: "pending", nextIntervalSeconds: 8 }],
    [4, "slow_down on a 2xx answer", 200, { error: "slow_down" }, { status: "pending", nextIntervalSeconds: 8 }],
    [5, "HTTP 410 before error denied", 410, { error: "denied" }, expired],
    [5, "expired_token", 400, { error: "expired_token" }, expired],
    [5, "expired on a 2xx answer", 200, { code: "expired" }, expired],
    [5, "HTTP 410 without JSON", 410, "raw:gone", expired],
    [6, "HTTP 403", 403, {}, denied],
    [6, "access_denied", 400, { error: "access_denied" }, denied],
    [6, "denied before status 409", 409, { error: "denied" }, denied],
    [7, "HTTP 409", 409, "raw:", consumed],
    [7, "consumed before status 404", 404, { error: "consumed" }, consumed],
    [8, "HTTP 404", 404, { message: "nope" }, invalid],
    [8, "invalid_grant", 400, { error: "invalid_grant" }, invalid],
    [8, "invalid_device_code", 401, { code: "invalid_device_code" }, invalid],
    [9, "a non-2xx answer that carries credentials", 500, { api_key: "k", org_id: "o" }, approved],
    [9, "a 2xx answer without status that carries credentials", 200, { token: "k", orgId: "o" }, approved],
    [10, "codes are case-sensitive", 400, { error: "Slow_Down" }, { status: "denied", message: "Slow_Down" }],
    [10, "message before error", 400, { message: "Try later", error: "weird" }, { status: "denied", message: "Try later" }],
    [10, "an api_key object without token blocks token", 400, { api_key: {}, token: "k", org_id: "o" }, { status: "denied", message: "Device polling failed (400)." }],
    [10, "HTTP 500 without a body", 500, "raw:", { status: "denied", message: "Device polling failed (500)." }],
    [10, "an unknown 2xx status word", 200, { status: "waiting" }, { status: "denied", message: "Device polling failed (200)." }],
    [10, "a message that is not text", 400, { message: { a: 1 }, error: "e" }, { status: "denied", message: "Device polling failed (400)." }],
  ])("row %i: %s", async (_row, _case, status, body, outcome) => {
    server.poll = [
      typeof body === "string" ? { status, raw: body.slice("raw:".length) } : { status, json: body },
    ];
    expect(await poll()).toStrictEqual(outcome);
  });

  it("fails instead of giving an outcome on a network error", async () => {
    server.poll = [() => Promise.reject(new TypeError("Failed to fetch"))];
    await expect(poll()).rejects.toThrow("Failed to fetch");
  });
});

describe("request time-out", () => {
  const base = "https://api.example.com";
  const timeoutMs = REQUEST_TIMEOUT_SECONDS * 1000;
  const message = `The server did not answer within ${REQUEST_TIMEOUT_SECONDS} seconds.`;
  let server: FakeServer;

  beforeEach(() => {
    server = installServer();
    useFakeClock();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("is 30 seconds in the page as built", () => {
    expect(REQUEST_TIMEOUT_SECONDS).toBe(30);
  });

  // [request, what the server does, how the request is made]
  it.each([
    ["the device-code request", "never answers", "code", neverAnswers],
    ["the device-code request", "never ends the body", "code", neverEndsBody],
    ["a poll", "never answers", "poll", neverAnswers],
    ["a poll", "never ends the body", "poll", neverEndsBody],
  ] as const)("%s fails when the server %s", async (_request, _case, which, reply) => {
    server.deviceCode = [reply];
    server.poll = [reply];
    const request =
      which === "code"
        ? requestDeviceCode(base)
        : pollDeviceCode(base, "dev-1", new AbortController().signal);
    const outcome = request.then(
      () => "answered",
      (error: unknown) => (error instanceof Error ? error.message : String(error)),
    );
    await vi.advanceTimersByTimeAsync(timeoutMs - 1);
    expect(server.requests[0].signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.requests[0].signal?.aborted).toBe(true);
    expect(await outcome).toBe(message);
  });

  it("an answer in time leaves no timer behind", async () => {
    server.poll = [{ json: { status: "pending" } }];
    await pollDeviceCode(base, "dev-1", new AbortController().signal);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a poll aborted by the screen fails as an abort, not as a time-out", async () => {
    server.poll = [neverAnswers];
    const controller = new AbortController();
    const polled = pollDeviceCode(base, "dev-1", controller.signal);
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    await expect(polled).rejects.toMatchObject({ name: "AbortError" });
    expect(vi.getTimerCount()).toBe(0);
  });
});
