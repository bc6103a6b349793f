// The page's only road to the native side: thin wrappers over the shell's command bridge.
// They decide whether the page runs inside the shell and turn native answers into screen values.

import type {
  CredentialLocation,
  LoadCredentialsResult,
  SaveCredentialsResult,
  StoredCredentials,
  TestCommandResult,
} from "./types";

const NO_BRIDGE = "The desktop command bridge is not available.";

function bridge(): TallowfenBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TALLOWFEN_BRIDGE__;
}

/** True when the page runs inside the desktop shell, i.e. its command bridge is present. */
export function isDesktopShell(): boolean {
  return bridge() != null;
}

export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  const commandBridge = bridge();
  if (commandBridge == null) {
    return Promise.reject(new Error(NO_BRIDGE));
  }
  return commandBridge.invoke<T>(name, args, options);
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Never fails: a rejected or malformed answer reads as "nothing stored". */
export async function loadStoredCredentials(): Promise<LoadCredentialsResult> {
  if (!isDesktopShell()) {
    return { credentials: null, source: null };
  }
  try {
    const answer = await invokeCommand<LoadCredentialsResult | null>("load_credentials");
    return { credentials: answer?.credentials ?? null, source: answer?.source ?? null };
  } catch (error) {
    console.error("Failed to load credentials:", error);
    return { credentials: null, source: null };
  }
}

export async function saveStoredCredentials(
  credentials: StoredCredentials,
): Promise<CredentialLocation> {
  if (!isDesktopShell()) {
    throw new Error("Credential storage requires the desktop runtime.");
  }
  let answer: SaveCredentialsResult | null;
  try {
    answer = await invokeCommand<SaveCredentialsResult | null>("save_credentials", {
      credentials,
    });
  } catch (error) {
    // Native commands reject with plain text, so the user sees the generic line.
    console.error("Failed to save credentials:", error);
    throw new Error(error instanceof Error ? error.message : "Failed to save credentials");
  }
  const location: unknown = answer?.location;
  if (typeof location !== "string" || location === "") {
    // An answer without a location would leave the flow waiting forever; count it as a failure.
    console.error("Failed to save credentials:", answer);
    throw new Error("Failed to save credentials");
  }
  return location as CredentialLocation;
}

const CLEAR_FAILED = "Failed to clear credentials";

/**
 * Fails with the rejection's message when it is an error object, else with CLEAR_FAILED and the
 * rejection as the failure's `cause`: the native side's reason, a text that never holds the key.
 */
export async function clearStoredCredentials(): Promise<void> {
  if (!isDesktopShell()) {
    return;
  }
  try {
    await invokeCommand("clear_credentials");
  } catch (error) {
    console.error("Failed to clear credentials:", error);
    if (error instanceof Error) {
      throw new Error(error.message);
    }
    throw new Error(CLEAR_FAILED, { cause: error });
  }
}

/** What the screen says about a failed clear: the native reason when there is one. */
export function clearFailureText(error: unknown): string {
  const reason = error instanceof Error ? error.cause : undefined;
  return typeof reason === "string" && reason !== "" ? `${CLEAR_FAILED}: ${reason}` : CLEAR_FAILED;
}

async function runTestCommand(
  name: string,
  apiBase: string,
  failureMessage: string,
): Promise<TestCommandResult> {
  try {
    const answer = await invokeCommand<unknown>(name, { apiBase });
    return {
      success: true,
      message: typeof answer === "string" ? answer : JSON.stringify(answer),
    };
  } catch (error) {
    return { success: false, message: failureMessage, error: errorText(error) };
  }
}

export function sendTestSession(apiBase: string): Promise<TestCommandResult> {
  return runTestCommand("send_test_session", apiBase, "Failed to send test session");
}

export function testClaudeIngest(apiBase: string): Promise<TestCommandResult> {
  return runTestCommand("test_ingest_claude", apiBase, "Failed to ingest Claude Code session");
}

// The opener lives in its own small module, fetched the first time a URL is opened.
let openerModule: Promise<typeof import("./opener")> | undefined;

function loadOpener(): Promise<typeof import("./opener")> {
  openerModule ??= import("./opener").catch((error: unknown) => {
    openerModule = undefined; // let a later call try again
    throw error;
  });
  return openerModule;
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    const { openUrl } = await loadOpener();
    await openUrl(url);
    return;
  }
  if (typeof window !== "undefined" && typeof window.open === "function") {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}
