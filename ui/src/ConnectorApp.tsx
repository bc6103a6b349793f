// The pairing screen: connection status, the device-code flow's progress, and the test buttons.
// It owns the flow's one poll timer and one abort controller, so a late answer can do no harm.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  clearFailureText,
  clearStoredCredentials,
  loadStoredCredentials,
  openExternalUrl,
  saveStoredCredentials,
  sendTestSession,
  testClaudeIngest,
} from "./commands";
import {
  API_BASE,
  pollDelayMs,
  pollDeviceCode,
  requestDeviceCode,
  type DeviceCodeInfo,
  type PollOutcome,
} from "./deviceFlow";
import { isFlowActive, statusView, type ConnectionState } from "./status";
import type { CredentialLocation, StoredCredentials, TestCommandResult } from "./types";

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

function linkOf(info: DeviceCodeInfo): string {
  return info.verificationUriComplete ?? info.verificationUri;
}

export function ConnectorApp() {
  const [connectionState, setConnectionState] = useState<ConnectionState>("idle");
  const [deviceInfo, setDeviceInfo] = useState<DeviceCodeInfo | null>(null);
  const [credentials, setCredentials] = useState<StoredCredentials | null>(null);
  const [source, setSource] = useState<CredentialLocation | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [forgetError, setForgetError] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<string | null>(null);
  const [testRunning, setTestRunning] = useState(false);

  const pollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pollController = useRef<AbortController | undefined>(undefined);
  const mounted = useRef(false);

  const cancelPending = useCallback(() => {
    if (pollTimer.current !== undefined) {
      clearTimeout(pollTimer.current);
      pollTimer.current = undefined;
    }
    if (pollController.current !== undefined) {
      pollController.current.abort();
      pollController.current = undefined;
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let active = true;
    loadStoredCredentials()
      .then((result) => {
        if (!active) return;
        setCredentials(result.credentials);
        setSource(result.credentials ? result.source : null);
        setConnectionState(result.credentials ? "connected" : "idle");
      })
      .catch((error: unknown) => console.warn("Failed to load credentials.", error));
    return () => {
      active = false;
      mounted.current = false;
      cancelPending();
    };
  }, [cancelPending]);

  const startPolling = useCallback(
    (deviceCode: unknown, intervalSeconds: number) => {
      cancelPending();
      const controller = new AbortController();
      pollController.current = controller;

      const fail = (error: unknown) => {
        if (controller.signal.aborted) return;
        setConnectionState("error");
        setErrorMessage(failureText(error, "Unable to complete device verification."));
      };

      const approve = async (approved: Extract<PollOutcome, { status: "authorized" }>) => {
        const { apiKey, orgId, orgName } = approved.credentials;
        const record: StoredCredentials = {
          apiKey,
          apiBase: API_BASE,
          orgId,
          ...(orgName === undefined ? {} : { orgName }),
          storedAt: new Date().toISOString(),
        };
        let location: CredentialLocation;
        try {
          location = await saveStoredCredentials(record);
        } catch (error) {
          fail(error);
          return;
        }
        // Once the key is stored the screen follows, even if the flow was cancelled meanwhile.
        setCredentials(record);
        setSource(location);
        setConnectionState("connected");
        setErrorMessage(null);
        setDeviceInfo(null);
      };

      const arm = (interval: number) => {
        pollTimer.current = setTimeout(() => {
          pollTimer.current = undefined;
          void poll(interval);
        }, pollDelayMs(interval));
      };

      const poll = async (interval: number) => {
        if (controller.signal.aborted) return;
        let outcome: PollOutcome;
        try {
          outcome = await pollDeviceCode(API_BASE, deviceCode, controller.signal);
        } catch (error) {
          fail(error);
          return;
        }
        // An answer that arrives after a new Connect or an unmount is dropped.
        if (controller.signal.aborted) return;
        switch (outcome.status) {
          case "authorized":
            await approve(outcome);
            return;
          case "pending": {
            setConnectionState("polling");
            arm(outcome.nextIntervalSeconds ?? interval);
            return;
          }
          case "denied":
            setConnectionState("error");
            setErrorMessage(outcome.message);
            return;
        }
      };

      arm(intervalSeconds);
    },
    [cancelPending],
  );

  const startConnect = useCallback(async () => {
    cancelPending();
    setErrorMessage(null);
    setForgetError(null);
    setDeviceInfo(null);
    setConnectionState("requesting");
    let info: DeviceCodeInfo;
    try {
      info = await requestDeviceCode(API_BASE);
    } catch (error) {
      if (!mounted.current) return;
      setConnectionState("error");
      setErrorMessage(failureText(error, "Unable to start device flow."));
      return;
    }
    if (!mounted.current) return;
    setDeviceInfo(info);
    setConnectionState("awaiting");
    try {
      await openExternalUrl(linkOf(info));
    } catch (error) {
      console.warn("Failed to open verification url.", error);
    }
    // No timer may outlive the screen.
    if (!mounted.current) return;
    startPolling(info.deviceCode, info.intervalSeconds);
  }, [cancelPending, startPolling]);

  const forgetCredentials = useCallback(async () => {
    cancelPending();
    setForgetError(null);
    try {
      await clearStoredCredentials();
    } catch (error) {
      // The record may still be stored, so the screen keeps it; the wrapper has logged the cause.
      setForgetError(clearFailureText(error));
      return;
    }
    setCredentials(null);
    setSource(null);
    setConnectionState("idle");
    setErrorMessage(null);
  }, [cancelPending]);

  const openVerificationPage = useCallback(async () => {
    if (!deviceInfo) return;
    try {
      await openExternalUrl(linkOf(deviceInfo));
    } catch (error) {
      console.warn("Failed to open verification url.", error);
    }
  }, [deviceInfo]);

  const runTest = useCallback(async (test: (base: string) => Promise<TestCommandResult>) => {
    setTestRunning(true);
    setTestResult(null);
    try {
      const result = await test(API_BASE);
      if (result.success) {
        setTestResult(result.message);
      } else {
        const detail =
          typeof result.error === "string" && result.error !== "" ? result.error : result.message;
        setTestResult(`Error: ${detail}`);
      }
    } catch (error) {
      setTestResult(`Failed: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setTestRunning(false);
    }
  }, []);

  const runTestSession = useCallback(() => runTest(sendTestSession), [runTest]);
  const runClaudeIngestTest = useCallback(() => runTest(testClaudeIngest), [runTest]);

  const flowActive = isFlowActive(connectionState);
  const verificationLink = deviceInfo ? linkOf(deviceInfo) : null;
  const status = statusView({ connectionState, credentials, source, deviceInfo, errorMessage });
  const connected = connectionState === "connected";
  const dotClass = ["status-dot", status.tone === "idle" ? "" : status.tone]
    .filter(Boolean)
    .join(" ");
  const mainLabel = connected ? "Reconnect" : flowActive ? "Connecting..." : "Connect";

  return (
    <div className="app">
      <main className="panel">
        <header className="header">
          <span className="eyebrow">Tallowfen Agent</span>
          <h1 className="title">Desktop connector</h1>
          <p className="subtitle">
            Pair this desktop with your org. Codex/Code and Claude Code sessions on this computer
            will be ingested automatically.
          </p>
        </header>

        <section className="status-card">
          <span className={dotClass} />
          <div>
            <div className="status-text">{status.title}</div>
            <div className="status-subtext">{status.message}</div>
          </div>
        </section>

        <section className="actions">
          <button className="button" disabled={flowActive} onClick={() => void startConnect()}>
            {mainLabel}
          </button>
          {credentials && (
            <button
              className="button secondary"
              disabled={flowActive}
              onClick={() => void forgetCredentials()}
            >
              Forget credentials
            </button>
          )}
          {verificationLink && (
            <button
              className="button secondary"
              disabled={flowActive}
              onClick={() => void openVerificationPage()}
            >
              Open verification page
            </button>
          )}
          {credentials && connected && (
            <>
              <button
                className="button secondary"
                disabled={testRunning}
                onClick={() => void runTestSession()}
              >
                {testRunning ? "Sending..." : "Send test session"}
              </button>
              <button
                className="button secondary"
                disabled={testRunning}
                onClick={() => void runClaudeIngestTest()}
              >
                {testRunning ? "Testing..." : "Test Claude ingest"}
              </button>
            </>
          )}
        </section>

        {deviceInfo && (
          <section className="details">
            <h2 className="details-title">Verify in browser</h2>
            {deviceInfo.userCode ? <div className="code">{deviceInfo.userCode}</div> : null}
            {verificationLink && <div className="link">{verificationLink}</div>}
            <div className="meta">
              <span>API base: {API_BASE}</span>
              {deviceInfo.expiresAt && (
                <span>Expires: {new Date(deviceInfo.expiresAt).toLocaleTimeString()}</span>
              )}
            </div>
          </section>
        )}

        {errorMessage !== null && connectionState === "error" && (
          <div className="error">{errorMessage}</div>
        )}

        {forgetError !== null && <div className="error">{forgetError}</div>}

        {testResult !== null && (
          <section className="details">
            <h2 className="details-title">Test session result</h2>
            <div
              className={
                testResult.startsWith("Error") || testResult.startsWith("Failed") ? "error" : "meta"
              }
            >
              {testResult}
            </div>
          </section>
        )}
      </main>
    </div>
  );
}
