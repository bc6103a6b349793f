// The server side of pairing: the device-code request, one poll and how its answer is read.
// Pure steps over fetch; the screen (ConnectorApp) drives them with its timer and abort controller.

export const DEFAULT_API_BASE: string = __TALLOWFEN_DEFAULT_API_BASE__;
export const MIN_POLL_INTERVAL_SECONDS = 3;
export const DEFAULT_POLL_INTERVAL_SECONDS = 5;
export const SLOW_DOWN_INTERVAL_SECONDS = 8;
/** The longest delay a timer holds; a longer one overflows and fires at once. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;
/**
 * Every request to the server gives up after this long, body included, and then fails like an
 * unreachable server. The build sets it (30 s); the browser tests build the page with a short one.
 */
export const REQUEST_TIMEOUT_SECONDS: number = __TALLOWFEN_REQUEST_TIMEOUT_SECONDS__;

export interface DeviceCodeInfo {
  /** The server's value, unchanged; sent back with every poll. */
  deviceCode: unknown;
  userCode?: string;
  verificationUri: string;
  verificationUriComplete?: string;
  intervalSeconds: number;
  expiresAt?: string;
}

export interface ApprovedCredentials {
  apiKey: string;
  orgId: string;
  orgName?: string;
}

export type PollOutcome =
  | { status: "pending"; nextIntervalSeconds?: number }
  | { status: "authorized"; credentials: ApprovedCredentials }
  | { status: "denied"; message: string };

type JsonObject = Record<string, unknown>;

function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function member(value: unknown, key: string): unknown {
  return isJsonObject(value) && Object.prototype.hasOwnProperty.call(value, key)
    ? value[key]
    : undefined;
}

/**
 * The first alternative whose value is neither missing nor null; a dotted path names a member
 * of an object member. Later alternatives are not consulted once one is present.
 */
function firstPresent(body: JsonObject, paths: readonly string[]): unknown {
  for (const path of paths) {
    const value = path.split(".").reduce<unknown>((node, key) => member(node, key), body);
    if (value !== undefined && value !== null) {
      return value;
    }
  }
  return undefined;
}

function isNonBlankText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

/** The standard numeric conversion, kept only when finite and above zero. */
function positiveNumber(value: unknown): number | undefined {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : undefined;
}

/**
 * The wait before a poll: at least MIN_POLL_INTERVAL_SECONDS (also for a NaN, which no caller
 * should pass), at most what a timer holds, so no interval from the server can make polls run on.
 */
export function pollDelayMs(intervalSeconds: number): number {
  const seconds =
    intervalSeconds > MIN_POLL_INTERVAL_SECONDS ? intervalSeconds : MIN_POLL_INTERVAL_SECONDS;
  return Math.min(seconds * 1000, MAX_TIMER_DELAY_MS);
}

function isSuccessStatus(status: number): boolean {
  return status >= 200 && status <= 299;
}

export function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

export function normalizeApiBase(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") {
    return DEFAULT_API_BASE;
  }
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return stripTrailingSlashes(trimmed);
  }
  if (url.hostname === "localhost") {
    url.hostname = "127.0.0.1";
  }
  return stripTrailingSlashes(url.toString());
}

export const API_BASE: string = normalizeApiBase(DEFAULT_API_BASE);

export function buildConnectUrl(base: string): string {
  try {
    return new URL("/app/connect", base).toString();
  } catch {
    return `${stripTrailingSlashes(base)}/app/connect`;
  }
}

export async function readJsonOrNull(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

export function readErrorCode(body: unknown): string | undefined {
  if (!isJsonObject(body)) {
    return undefined;
  }
  const code = firstPresent(body, ["error", "code", "status"]);
  return isNonBlankText(code) ? code : undefined;
}

export function extractCredentials(body: unknown): ApprovedCredentials | undefined {
  if (!isJsonObject(body)) {
    return undefined;
  }
  const apiKey = firstPresent(body, [
    "apiKey.token",
    "api_key.token",
    "api_key",
    "apiKey",
    "token",
    "access_token",
  ]);
  const orgId = firstPresent(body, ["org_id", "orgId", "org.id", "organization.id"]);
  const orgName = firstPresent(body, ["org_name", "orgName", "org.name", "organization.name"]);
  if (typeof apiKey !== "string" || typeof orgId !== "string") {
    return undefined;
  }
  return typeof orgName === "string" ? { apiKey, orgId, orgName } : { apiKey, orgId };
}

/** A server text from the first present of `keys`; only texts are shown, else the fallback. */
function serverText(body: unknown, keys: readonly string[], fallback: string): string {
  const text = isJsonObject(body) ? firstPresent(body, keys) : undefined;
  return typeof text === "string" ? text : fallback;
}

interface ServerAnswer {
  status: number;
  body: unknown;
}

/**
 * POSTs `body` as JSON and reads the answer, failing after REQUEST_TIMEOUT_SECONDS (the body's
 * arrival included) with a message of its own, and at once when `signal` aborts.
 */
async function postJson(url: string, body: string, signal?: AbortSignal): Promise<ServerAnswer> {
  signal?.throwIfAborted();
  const request = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    request.abort();
  }, REQUEST_TIMEOUT_SECONDS * 1000);
  const forwardAbort = () => request.abort(signal?.reason);
  signal?.addEventListener("abort", forwardAbort);
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body,
      signal: request.signal,
    });
    const parsed = await readJsonOrNull(response);
    // An abort while the body arrives reads as "no JSON"; it must fail the request instead.
    request.signal.throwIfAborted();
    return { status: response.status, body: parsed };
  } catch (error) {
    if (timedOut) {
      throw new Error(`The server did not answer within ${REQUEST_TIMEOUT_SECONDS} seconds.`);
    }
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forwardAbort);
  }
}

function completeVerificationUrl(verificationUri: string, userCode: string): string {
  const code = userCode.trim();
  try {
    const url = new URL(verificationUri);
    url.searchParams.set("user_code", code);
    return url.toString();
  } catch {
    return `${verificationUri}?user_code=${encodeURIComponent(code)}`;
  }
}

/** The moment `seconds` from now as ISO-8601 UTC text; none when the date cannot be written. */
function expiryFromNow(seconds: number): string | undefined {
  const expiry = new Date(Date.now() + seconds * 1000);
  return Number.isNaN(expiry.getTime()) ? undefined : expiry.toISOString();
}

export async function requestDeviceCode(base: string): Promise<DeviceCodeInfo> {
  const { status, body } = await postJson(`${base}/api/device/code`, "{}");
  if (!isSuccessStatus(status)) {
    throw new Error(serverText(body, ["error", "message"], `Device code request failed (${status}).`));
  }
  const fields: JsonObject = isJsonObject(body) ? body : {};
  const deviceCode = firstPresent(fields, ["device_code", "deviceCode"]);
  if (!deviceCode) {
    throw new Error("Device code response was missing required fields.");
  }
  const userCode = firstPresent(fields, ["user_code", "userCode"]);
  const receivedUri = firstPresent(fields, ["verification_uri", "verificationUri"]);
  const verificationUri = isNonBlankText(receivedUri) ? receivedUri : buildConnectUrl(base);
  const receivedComplete = firstPresent(fields, [
    "verification_uri_complete",
    "verificationUriComplete",
  ]);
  let verificationUriComplete: string | undefined;
  if (isNonBlankText(receivedComplete)) {
    verificationUriComplete = receivedComplete;
  } else if (isNonBlankText(userCode)) {
    verificationUriComplete = completeVerificationUrl(verificationUri, userCode);
  }
  const intervalSeconds =
    positiveNumber(firstPresent(fields, ["interval", "interval_seconds"])) ??
    DEFAULT_POLL_INTERVAL_SECONDS;
  const expiresIn = positiveNumber(firstPresent(fields, ["expires_in", "expiresIn"]));
  const expiresAt = expiresIn === undefined ? undefined : expiryFromNow(expiresIn);

  const info: DeviceCodeInfo = { deviceCode, verificationUri, intervalSeconds };
  if (typeof userCode === "string") info.userCode = userCode;
  if (verificationUriComplete !== undefined) info.verificationUriComplete = verificationUriComplete;
  if (expiresAt !== undefined) info.expiresAt = expiresAt;
  return info;
}

/** One poll; rejects on a network failure, a time-out or an abort instead of giving an outcome. */
export async function pollDeviceCode(
  base: string,
  deviceCode: unknown,
  signal: AbortSignal,
): Promise<PollOutcome> {
  const answer = await postJson(
    `${base}/api/device/poll`,
    JSON.stringify({ device_code: deviceCode }),
    signal,
  );
  return decidePollOutcome(answer.status, answer.body);
}

/** Reads one poll answer; the rules are tried in order and the first that applies decides. */
export function decidePollOutcome(httpStatus: number, body: unknown): PollOutcome {
  if (isSuccessStatus(httpStatus)) {
    const status = member(body, "status");
    const word = typeof status === "string" ? status.trim().toLowerCase() : undefined;
    if (word === "pending") {
      const next = positiveNumber(member(body, "interval"));
      return next === undefined ? { status: "pending" } : { status: "pending", nextIntervalSeconds: next };
    }
    if (word === "approved") {
      const credentials = extractCredentials(body);
      return credentials
        ? { status: "authorized", credentials }
        : { status: "denied", message: "Approved but missing credentials. Please retry." };
    }
  }
  const code = readErrorCode(body);
  if (code === "authorization_pending" || code === "pending") {
    return { status: "pending" };
  }
  if (code === "slow_down") {
    return { status: "pending", nextIntervalSeconds: SLOW_DOWN_INTERVAL_SECONDS };
  }
  if (code === "expired" || code === "expired_token" || httpStatus === 410) {
    return { status: "denied", message: "This device code expired. Please retry." };
  }
  if (code === "denied" || code === "access_denied" || httpStatus === 403) {
    return { status: "denied", message: "Device approval was denied." };
  }
  if (code === "consumed" || httpStatus === 409) {
    return { status: "denied", message: "This device code has already been used. Please retry." };
  }
  if (code === "invalid_device_code" || code === "invalid_grant" || httpStatus === 404) {
    return { status: "denied", message: "Invalid device code. Please restart Connect." };
  }
  const credentials = extractCredentials(body);
  if (credentials) {
    return { status: "authorized", credentials };
  }
  return {
    status: "denied",
    message: serverText(body, ["message", "error"], `Device polling failed (${httpStatus}).`),
  };
}
