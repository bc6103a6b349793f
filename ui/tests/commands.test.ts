import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearStoredCredentials,
  invokeCommand,
  isDesktopShell,
  loadStoredCredentials,
  openExternalUrl,
  saveStoredCredentials,
  sendTestSession,
  testClaudeIngest,
} from "../src/commands";
import type { StoredCredentials } from "../src/types";
import { installBridge, rejectWith } from "./fakes";

const record: StoredCredentials = {
  apiKey: "key-1",
  apiBase: "https://api.example.com",
  orgId: "org-1",
  orgName: "Acme",
  storedAt: "2030-01-02T03:04:05.000Z",
};

const testWrappers = [
  ["sendTestSession", sendTestSession, "send_test_session", "Failed to send test session"],
  ["testClaudeIngest", testClaudeIngest, "test_ingest_claude", "Failed to ingest Claude Code session"],
] as const;

describe("outside the shell", () => {
  let consoleError: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("is not the desktop shell, and invokeCommand fails", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand("load_credentials")).rejects.toThrow(Error);
  });

  it("loads nothing, refuses to save and clears nothing, quietly", async () => {
    expect(await loadStoredCredentials()).toStrictEqual({ credentials: null, source: null });
    await expect(saveStoredCredentials(record)).rejects.toThrow(
      new Error("Credential storage requires the desktop runtime."),
    );
    await expect(clearStoredCredentials()).resolves.toBeUndefined();
    expect(consoleError).not.toHaveBeenCalled();
  });

  it.each(testWrappers)("%s counts as rejected", async (_name, wrapper, _command, message) => {
    const result = await wrapper("https://api.example.com");
    expect(result.success).toBe(false);
    expect(result.message).toBe(message);
    expect(result.error).toEqual(expect.any(String));
  });

  it("opens a URL in a new browser tab", async () => {
    const open = vi.fn();
    vi.stubGlobal("open", open);
    await openExternalUrl("https://example.com/verify");
    expect(open).toHaveBeenCalledExactlyOnceWith(
      "https://example.com/verify",
      "_blank",
      "noopener,noreferrer",
    );
  });

  it("does nothing when the window cannot open URLs", async () => {
    vi.stubGlobal("open", undefined);
    await expect(openExternalUrl("https://example.com")).resolves.toBeUndefined();
  });
});

describe("inside the shell", () => {
  let consoleError: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("invokeCommand passes name, arguments (empty by default) and options through", async () => {
    const bridge = installBridge({ echo: (args) => args });
    expect(isDesktopShell()).toBe(true);
    expect(await invokeCommand("echo")).toStrictEqual({});
    await invokeCommand("echo", { a: 1 }, { headers: {} });
    expect(bridge.calls).toStrictEqual([
      { name: "echo", args: {}, options: undefined },
      { name: "echo", args: { a: 1 }, options: { headers: {} } },
    ]);
  });

  it.each([
    ["nothing stored", { credentials: null, source: null }],
    ["a record in the vault", { credentials: record, source: "secure" }],
    ["a record in the fallback file", { credentials: record, source: "fallback" }],
  ])("loadStoredCredentials gives the answer unchanged: %s", async (_case, answer) => {
    const bridge = installBridge({ load_credentials: () => answer });
    expect(await loadStoredCredentials()).toStrictEqual(answer);
    expect(bridge.calls).toStrictEqual([{ name: "load_credentials", args: {}, options: undefined }]);
  });

  it("loadStoredCredentials reads a rejection as nothing stored, after a console error", async () => {
    installBridge({ load_credentials: rejectWith("vault exploded") });
    expect(await loadStoredCredentials()).toStrictEqual({ credentials: null, source: null });
    expect(consoleError).toHaveBeenCalledWith("Failed to load credentials:", "vault exploded");
  });

  it("saveStoredCredentials sends the record and gives the location", async () => {
    const bridge = installBridge({ save_credentials: () => ({ location: "fallback" }) });
    expect(await saveStoredCredentials(record)).toBe("fallback");
    expect(bridge.callsOf("save_credentials")[0].args).toStrictEqual({ credentials: record });
  });

  it("saveStoredCredentials sends a record without orgName without that key", async () => {
    const bridge = installBridge({ save_credentials: () => ({ location: "secure" }) });
    const { orgName: _dropped, ...withoutName } = record;
    await saveStoredCredentials(withoutName);
    const sent = bridge.callsOf("save_credentials")[0].args.credentials as object;
    expect(Object.keys(sent)).toStrictEqual(["apiKey", "apiBase", "orgId", "storedAt"]);
    expect(JSON.stringify(sent)).not.toContain("orgName");
  });

  it.each([
    ["a native text", rejectWith("Failed to write credential file: disk full"), "Failed to save credentials", "Failed to write credential file: disk full"],
    ["an error object", () => Promise.reject(new Error("bridge broke")), "bridge broke", new Error("bridge broke")],
  ])("saveStoredCredentials fails on %s", async (_case, handler, shown, logged) => {
    installBridge({ save_credentials: handler });
    await expect(saveStoredCredentials(record)).rejects.toThrow(new Error(shown));
    expect(consoleError).toHaveBeenCalledWith("Failed to save credentials:", logged);
  });

  it("saveStoredCredentials counts an answer without a location as a failed save", async () => {
    installBridge({ save_credentials: () => ({}) });
    await expect(saveStoredCredentials(record)).rejects.toThrow(
      new Error("Failed to save credentials"),
    );
    expect(consoleError).toHaveBeenCalledWith("Failed to save credentials:", {});
  });

  it("clearStoredCredentials calls clear_credentials without arguments", async () => {
    const bridge = installBridge({ clear_credentials: () => null });
    await expect(clearStoredCredentials()).resolves.toBeUndefined();
    expect(bridge.calls).toStrictEqual([{ name: "clear_credentials", args: {}, options: undefined }]);
  });

  it.each([
    ["a native text", rejectWith("nope"), "Failed to clear credentials", "nope"],
    ["an error object", () => Promise.reject(new Error("gone")), "gone", new Error("gone")],
  ])("clearStoredCredentials fails on %s", async (_case, handler, shown, logged) => {
    installBridge({ clear_credentials: handler });
    await expect(clearStoredCredentials()).rejects.toThrow(new Error(shown));
    expect(consoleError).toHaveBeenCalledWith("Failed to clear credentials:", logged);
  });

  it.each(testWrappers)("%s sends apiBase and gives the answer text", async (_name, wrapper, command) => {
    const bridge = installBridge({ [command]: () => "✓ Sent test session s to project p (1 events)" });
    expect(await wrapper("https://api.example.com")).toStrictEqual({
      success: true,
      message: "✓ Sent test session s to project p (1 events)",
    });
    expect(bridge.calls).toStrictEqual([
      { name: command, args: { apiBase: "https://api.example.com" }, options: undefined },
    ]);
  });

  it.each(testWrappers)("%s keeps the native error text", async (_name, wrapper, command, message) => {
    installBridge({ [command]: rejectWith("No credentials stored. Please connect first.") });
    expect(await wrapper("https://api.example.com")).toStrictEqual({
      success: false,
      message,
      error: "No credentials stored. Please connect first.",
    });
  });

  it("opens a URL through the shell's URL opener, not the window", async () => {
    const open = vi.fn();
    vi.stubGlobal("open", open);
    const bridge = installBridge();
    await openExternalUrl("https://example.com/a");
    await openExternalUrl("https://example.com/b");
    expect(bridge.calls).toStrictEqual([
      { name: "plugin:opener|open_url", args: { url: "https://example.com/a" }, options: undefined },
      { name: "plugin:opener|open_url", args: { url: "https://example.com/b" }, options: undefined },
    ]);
    expect(open).not.toHaveBeenCalled();
  });

  it("passes a refusal of the URL opener on", async () => {
    installBridge({ "plugin:opener|open_url": rejectWith("Not allowed to open url file:///etc") });
    await expect(openExternalUrl("file:///etc")).rejects.toBe("Not allowed to open url file:///etc");
  });
});
