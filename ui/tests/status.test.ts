import { describe, expect, it } from "vitest";
import type { DeviceCodeInfo } from "../src/deviceFlow";
import { isFlowActive, statusView, type ConnectionState, type StatusInputs } from "../src/status";
import type { StoredCredentials } from "../src/types";

const acme: StoredCredentials = { apiKey: "k", orgId: "org-1", orgName: "Acme", storedAt: "t" };
const info = (userCode?: string): DeviceCodeInfo => ({
  deviceCode: "d",
  verificationUri: "https://v.example",
  intervalSeconds: 5,
  ...(userCode === undefined ? {} : { userCode }),
});
const none: StatusInputs = {
  connectionState: "idle",
  credentials: null,
  source: null,
  deviceInfo: null,
  errorMessage: null,
};

describe("StatusView", () => {
  it.each<[string, Partial<StatusInputs>, string, string, string]>([
    ["connected, vault", { connectionState: "connected", credentials: acme, source: "secure" },
      "Connected to Acme", "Credentials stored in the secure vault.", "connected"],
    ["connected, fallback file", { connectionState: "connected", credentials: acme, source: "fallback" },
      "Connected to Acme", "Credentials stored in a local fallback file.", "connected"],
    ["connected, no source", { connectionState: "connected", credentials: acme, source: null },
      "Connected to Acme", "Credentials loaded locally.", "connected"],
    ["connected, an empty name", { connectionState: "connected", credentials: { ...acme, orgName: "" }, source: "secure" },
      "Connected to ", "Credentials stored in the secure vault.", "connected"],
    ["connected, no name", { connectionState: "connected", credentials: { apiKey: "k", orgId: "org-1", storedAt: "t" } },
      "Connected to org-1", "Credentials loaded locally.", "connected"],
    ["connected without credentials", { connectionState: "connected" },
      "Not connected", "Connect this device to your org to enable background ingestion.", "idle"],
    ["requesting", { connectionState: "requesting", credentials: acme },
      "Requesting device code", "Talking to the Corvane API to start device verification.", "pending"],
    ["awaiting with a user code", { connectionState: "awaiting", deviceInfo: info(" AB-12 ") },
      "Waiting for verification", "Enter  AB-12  in the browser window.", "pending"],
    ["polling without a user code", { connectionState: "polling", deviceInfo: info() },
      "Waiting for verification", "Approve the request in the browser window.", "pending"],
    ["polling with an empty user code", { connectionState: "polling", deviceInfo: info("") },
      "Waiting for verification", "Approve the request in the browser window.", "pending"],
    ["error with a message", { connectionState: "error", errorMessage: "Device approval was denied." },
      "Connection failed", "Device approval was denied.", "idle"],
    ["error without a message", { connectionState: "error" },
      "Connection failed", "The device flow failed. Try again.", "idle"],
    ["idle with credentials", { connectionState: "idle", credentials: acme },
      "Not connected", "Connect this device to your org to enable background ingestion.", "idle"],
  ])("%s", (_case, inputs, title, message, tone) => {
    expect(statusView({ ...none, ...inputs })).toStrictEqual({ title, message, tone });
  });

  it.each<[ConnectionState, boolean]>([
    ["idle", false],
    ["requesting", true],
    ["awaiting", true],
    ["polling", true],
    ["connected", false],
    ["error", false],
  ])("a flow is active in %s: %s", (state, active) => {
    expect(isFlowActive(state)).toBe(active);
  });
});
