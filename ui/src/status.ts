// What the status card says for each screen state: a title, a line below it and the dot's tone.
// A pure function of the screen's state so every row can be checked on its own.

import type { DeviceCodeInfo } from "./deviceFlow";
import type { CredentialLocation, StoredCredentials } from "./types";

export type ConnectionState =
  | "idle"
  | "requesting"
  | "awaiting"
  | "polling"
  | "connected"
  | "error";

export interface StatusView {
  title: string;
  message: string;
  tone: "connected" | "pending" | "idle";
}

export interface StatusInputs {
  connectionState: ConnectionState;
  credentials: StoredCredentials | null;
  source: CredentialLocation | null;
  deviceInfo: DeviceCodeInfo | null;
  errorMessage: string | null;
}

export function isFlowActive(state: ConnectionState): boolean {
  return state === "requesting" || state === "awaiting" || state === "polling";
}

function sourceMessage(source: CredentialLocation | null): string {
  switch (source) {
    case "secure":
      return "Credentials stored in the secure vault.";
    case "fallback":
      return "Credentials stored in a local fallback file.";
    default:
      return "Credentials loaded locally.";
  }
}

export function statusView(inputs: StatusInputs): StatusView {
  const { connectionState, credentials, source, deviceInfo, errorMessage } = inputs;
  if (connectionState === "connected" && credentials) {
    return {
      title: `Connected to ${credentials.orgName ?? credentials.orgId}`,
      message: sourceMessage(source),
      tone: "connected",
    };
  }
  if (connectionState === "requesting") {
    return {
      title: "Requesting device code",
      message: "Talking to the Corvane API to start device verification.",
      tone: "pending",
    };
  }
  if (connectionState === "awaiting" || connectionState === "polling") {
    return {
      title: "Waiting for verification",
      message: deviceInfo?.userCode
        ? `Enter ${deviceInfo.userCode} in the browser window.`
        : "Approve the request in the browser window.",
      tone: "pending",
    };
  }
  if (connectionState === "error") {
    return {
      title: "Connection failed",
      message: errorMessage ?? "The device flow failed. Try again.",
      tone: "idle",
    };
  }
  return {
    title: "Not connected",
    message: "Connect this device to your org to enable background ingestion.",
    tone: "idle",
  };
}
