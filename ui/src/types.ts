// Records the page exchanges with the native side, as the credential commands write them.
// Kept apart so the wrappers, the flow and the screen share one definition.

/** Where credentials were found or stored; the native side may in principle name others. */
export type CredentialLocation = "secure" | "fallback";

/** The pairing record; optional keys are left out, never sent as null. */
export interface StoredCredentials {
  apiKey: string;
  apiBase?: string;
  orgId: string;
  orgName?: string;
  storedAt: string;
}

export interface LoadCredentialsResult {
  credentials: StoredCredentials | null;
  source: CredentialLocation | null;
}

export interface SaveCredentialsResult {
  location: CredentialLocation;
}

/** Outcome of a test command as the screen shows it. */
export interface TestCommandResult {
  success: boolean;
  message: string;
  error?: string;
}
