// The built page in Debian's chromium against the stand-in server: the pairing road outside and
// inside the shell, the layout rules of the style sheet, and screenshots of the main screens.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  buildPageFor,
  launchChromium,
  listFiles,
  removeDir,
  serveStatic,
  startStandin,
  type Standin,
  type StaticSite,
} from "./support";

const ORG = { apiKey: "tfk_browser_key", orgId: "org_fenwick", orgName: "Fenwick Labs" };
const ARTIFACTS = resolve(process.env.TALLOWFEN_ARTIFACTS ?? join(import.meta.dirname, "../../test-artifacts"));
const FONT_SERVICE = /^https:\/\/fonts\.(googleapis|gstatic)\.com\//;
const WAIT = { timeout: 30_000 };
const CONNECTED_BUTTONS = ["Reconnect", "Forget credentials", "Send test session", "Test Claude ingest"];

let standin: Standin;
let pageDir: string;
let site: StaticSite;
let browser: Browser;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  standin = await startStandin([
    "--interval", "1",
    "--api-key", ORG.apiKey,
    "--org-id", ORG.orgId,
    "--org-name", ORG.orgName,
  ]);
  pageDir = await buildPageFor(standin.base);
  site = await serveStatic(pageDir);
  browser = await launchChromium();
  mkdirSync(ARTIFACTS, { recursive: true });
}, 120_000);

afterAll(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  await browser?.close();
  await site?.close();
  standin?.stop();
  if (pageDir) removeDir(pageDir);
});

beforeEach(async () => {
  await standin.control("reset", {});
});

// ---------------------------------------------------------------------------------------------
// A stand-in for the desktop shell's command bridge, put into the page before its scripts run.

interface ShellSetup {
  stored: unknown;
  /** What send_test_session answers, when it is called. */
  testAnswer?: string;
  /** The native text clear_credentials rejects with; without it the clear succeeds. */
  clearRejection?: string;
}

interface BridgeCall {
  name: string;
  args: Record<string, unknown>;
}

function installFakeShell(setup: ShellSetup) {
  const calls: BridgeCall[] = [];
  const target = window as unknown as Record<string, unknown>;
  Object.defineProperty(window, "isTallowfenShell", { value: true, writable: false });
  target.__fakeShellCalls = calls;
  target.__TALLOWFEN_BRIDGE__ = {
    invoke(name: string, args: Record<string, unknown> = {}) {
      calls.push({ name, args });
      switch (name) {
        case "load_credentials":
          return Promise.resolve(
            setup.stored ? { credentials: setup.stored, source: "secure" } : { credentials: null, source: null },
          );
        case "save_credentials":
          return Promise.resolve({ location: "secure" });
        case "clear_credentials":
          return setup.clearRejection === undefined ? Promise.resolve(null) : Promise.reject(setup.clearRejection);
        case "send_test_session":
          return setup.testAnswer === undefined
            ? Promise.reject(`Command ${name} not found`)
            : Promise.resolve(setup.testAnswer);
        case "plugin:opener|open_url":
          return Promise.resolve(null);
        default:
          return Promise.reject(`Command ${name} not found`);
      }
    },
  };
}

async function shellCalls(page: Page): Promise<BridgeCall[]> {
  return page.evaluate(() => (window as unknown as { __fakeShellCalls: BridgeCall[] }).__fakeShellCalls);
}

interface Opened {
  context: BrowserContext;
  page: Page;
  fontRequests: string[];
  pageErrors: Error[];
  consoleErrors: string[];
}

async function openPage(
  options: { shell?: ShellSetup; width?: number; height?: number; origin?: string } = {},
): Promise<Opened> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 860, height: options.height ?? 640 },
  });
  contexts.push(context);
  // The font service is out of reach here; make that certain and immediate.
  const fontRequests: string[] = [];
  await context.route(FONT_SERVICE, (route) => {
    fontRequests.push(route.request().url());
    return route.abort("internetdisconnected");
  });
  if (options.shell) {
    await context.addInitScript(installFakeShell, options.shell);
  }
  const page = await context.newPage();
  const pageErrors: Error[] = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  const consoleErrors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  await page.goto(`${options.origin ?? site.origin}/`);
  await page.locator(".status-text").waitFor();
  return { context, page, fontRequests, pageErrors, consoleErrors };
}

const statusText = (page: Page) => page.locator(".status-text");

async function waitForStatus(page: Page, title: string): Promise<void> {
  await page.locator(".status-text", { hasText: title }).waitFor(WAIT);
}

async function buttonLabels(page: Page): Promise<string[]> {
  return page.locator(".actions button").allTextContents();
}

/** Approves on the stand-in's connect page, as the user does in the browser. */
async function approveIn(connectPage: Page, userCode: string): Promise<void> {
  await connectPage.waitForLoadState();
  expect(await connectPage.locator("#user_code").inputValue()).toBe(userCode);
  await connectPage.getByRole("button", { name: "Approve" }).click();
  await connectPage.locator("#result", { hasText: "Device approved." }).waitFor(WAIT);
}

async function screenshot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(ARTIFACTS, `pairing-${name}.png`), animations: "disabled" });
}

// ---------------------------------------------------------------------------------------------

describe("the built page", () => {
  it("is the document, one script, one style sheet and the opener module under /assets/", () => {
    const files = listFiles(pageDir).sort();
    expect(files).toHaveLength(4);
    expect(files).toContain("index.html");
    // The entry script and the URL-opener module are both named index-<hash>.js.
    expect(files.filter((file) => /^assets\/index-[\w-]{8}\.js$/.test(file))).toHaveLength(2);
    expect(files.filter((file) => /^assets\/index-[\w-]{8}\.css$/.test(file))).toHaveLength(1);
  });

  it("renders in the fallback fonts when the font service cannot be reached", async () => {
    const { page, fontRequests, pageErrors } = await openPage();
    expect(fontRequests.length).toBeGreaterThan(0);
    expect(fontRequests[0]).toContain("display=swap");
    expect(await statusText(page).textContent()).toBe("Not connected");
    expect(await page.locator(".title").textContent()).toBe("Desktop connector");
    expect(pageErrors).toStrictEqual([]);
    await screenshot(page, "idle");
  });
});

describe("pairing against the stand-in server", () => {
  it("outside the shell reaches approval and ends at the save", async () => {
    const { context, page, pageErrors } = await openPage();
    const browserTab = context.waitForEvent("page");
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");
    const userCode = (await page.locator(".code").textContent())!;
    expect(userCode).toMatch(/^STND-\d{4}$/);
    expect(await page.locator(".status-subtext").textContent()).toBe(`Enter ${userCode} in the browser window.`);
    await screenshot(page, "waiting");

    const connectPage = await browserTab;
    expect(connectPage.url()).toBe(`${standin.base}/app/connect?user_code=${userCode}`);
    await approveIn(connectPage, userCode);

    await waitForStatus(page, "Connection failed");
    expect(await page.locator(".panel > .error").textContent()).toBe(
      "Credential storage requires the desktop runtime.",
    );
    expect(await buttonLabels(page)).toStrictEqual(["Connect", "Open verification page"]);

    const polls = (await standin.control("requests?path=/api/device/poll")) as { body: string; headers: string[][] }[];
    expect(polls.length).toBeGreaterThanOrEqual(1);
    expect(JSON.parse(polls[0].body)).toStrictEqual({ device_code: expect.stringMatching(/^dc_/) });
    expect(polls[0].headers).toContainEqual(["Origin", site.origin]);
    expect(pageErrors).toStrictEqual([]);
  });

  it("inside the shell reaches Connected to the organisation and saves the record", async () => {
    const { context, page, pageErrors } = await openPage({ shell: { stored: null } });
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");
    const userCode = (await page.locator(".code").textContent())!;

    const connectUrl = `${standin.base}/app/connect?user_code=${userCode}`;
    // The page opens the link after showing the code, once the opener's module has arrived.
    await expect
      .poll(async () => (await shellCalls(page)).filter((call) => call.name === "plugin:opener|open_url"), WAIT)
      .toStrictEqual([{ name: "plugin:opener|open_url", args: { url: connectUrl } }]);
    const connectPage = await context.newPage();
    await connectPage.goto(connectUrl);
    await approveIn(connectPage, userCode);

    await waitForStatus(page, `Connected to ${ORG.orgName}`);
    expect(await page.locator(".status-subtext").textContent()).toBe("Credentials stored in the secure vault.");
    expect(await buttonLabels(page)).toStrictEqual(CONNECTED_BUTTONS);
    const saved = (await shellCalls(page)).filter((call) => call.name === "save_credentials");
    expect(saved).toStrictEqual([
      {
        name: "save_credentials",
        args: {
          credentials: {
            apiKey: ORG.apiKey,
            apiBase: standin.base,
            orgId: ORG.orgId,
            orgName: ORG.orgName,
            storedAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
          },
        },
      },
    ]);
    expect(pageErrors).toStrictEqual([]);
    await screenshot(page, "connected");
  });
});

describe("Forget inside the shell", () => {
  it("keeps Connected to the organisation when the clear fails and shows the native reason", async () => {
    const reason = "Failed to delete credentials from keyring: the default keyring is locked";
    const { page, pageErrors, consoleErrors } = await openPage({
      shell: { stored: { ...ORG, storedAt: "2030-01-01T00:00:00.000Z" }, clearRejection: reason },
    });
    await waitForStatus(page, `Connected to ${ORG.orgName}`);
    await page.getByRole("button", { name: "Forget credentials" }).click();
    const line = page.locator(".panel > .error");
    await line.waitFor(WAIT);
    expect(await line.textContent()).toBe(`Failed to clear credentials: ${reason}`);
    expect(await line.evaluate((element) => getComputedStyle(element).color)).toBe("rgb(180, 71, 47)");
    expect(await statusText(page).textContent()).toBe(`Connected to ${ORG.orgName}`);
    expect(await page.locator(".status-subtext").textContent()).toBe("Credentials stored in the secure vault.");
    expect(await buttonLabels(page)).toStrictEqual(CONNECTED_BUTTONS);
    expect((await shellCalls(page)).filter((call) => call.name === "clear_credentials")).toHaveLength(1);
    expect(consoleErrors).toContain(`Failed to clear credentials: ${reason}`);
    expect(pageErrors).toStrictEqual([]); // the rejection is handled, not left to the window
    await screenshot(page, "forget-failed");
  });
});

describe("a server that takes requests and never answers", () => {
  const TIMEOUT_SECONDS = 2;
  let shortSite: StaticSite;
  let shortDir: string;

  beforeAll(async () => {
    shortDir = await buildPageFor(standin.base, TIMEOUT_SECONDS);
    shortSite = await serveStatic(shortDir);
  }, 120_000);

  afterAll(async () => {
    await shortSite?.close();
    if (shortDir) removeDir(shortDir);
  });

  const gaveUp = `The server did not answer within ${TIMEOUT_SECONDS} seconds.`;

  it("gives up on the device-code request, and Connect works again", async () => {
    await standin.control("script", { path: "/api/device/code", answers: [{ hang: true }] });
    const { context, page, pageErrors } = await openPage({ origin: shortSite.origin });
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Requesting device code");
    await waitForStatus(page, "Connection failed");
    expect(await page.locator(".panel > .error").textContent()).toBe(gaveUp);
    expect(await buttonLabels(page)).toStrictEqual(["Connect"]);

    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");
    expect(pageErrors).toStrictEqual([]);
    await context.close(); // its polls would mix with the next test's
  });

  it("gives up on a poll and stops polling", async () => {
    await standin.control("script", { path: "/api/device/poll", default: { hang: true } });
    const { page } = await openPage({ origin: shortSite.origin });
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");
    await waitForStatus(page, "Connection failed");
    expect(await page.locator(".panel > .error").textContent()).toBe(gaveUp);
    expect(await buttonLabels(page)).toStrictEqual(["Connect", "Open verification page"]);
    const polls = (await standin.control("requests?path=/api/device/poll")) as unknown[];
    expect(polls).toHaveLength(1);
  });
});

describe("layout", () => {
  const stored = { apiKey: "k", orgId: ORG.orgId, orgName: ORG.orgName, storedAt: "2030-01-01T00:00:00.000Z" };

  async function buttonBoxes(page: Page) {
    return page.locator(".actions button").evaluateAll((buttons) =>
      buttons.map((button) => {
        const box = button.getBoundingClientRect();
        const actions = button.parentElement!.getBoundingClientRect();
        return { left: box.left, top: box.top, width: box.width, actionsLeft: actions.left, actionsWidth: actions.width };
      }),
    );
  }

  it("stacks the buttons at 640 pixels, full width", async () => {
    const { page } = await openPage({ shell: { stored }, width: 640, height: 900 });
    await waitForStatus(page, "Connected to");
    const boxes = await buttonBoxes(page);
    expect(boxes).toHaveLength(4);
    for (const [i, box] of boxes.entries()) {
      expect(box.left).toBe(box.actionsLeft);
      expect(box.width).toBe(box.actionsWidth);
      if (i > 0) expect(box.top).toBeGreaterThan(boxes[i - 1].top);
    }
    expect(await page.locator(".panel").evaluate((panel) => getComputedStyle(panel).padding)).toBe("28px");
  });

  it("puts the buttons in a wrapping row at 641 pixels", async () => {
    const { page } = await openPage({ shell: { stored }, width: 641, height: 900 });
    await waitForStatus(page, "Connected to");
    const boxes = await buttonBoxes(page);
    expect(boxes).toHaveLength(4);
    expect(boxes[1].top).toBe(boxes[0].top);
    expect(boxes[1].left).toBeGreaterThan(boxes[0].left + boxes[0].width);
    expect(boxes[0].width).toBeLessThan(boxes[0].actionsWidth / 2);
    expect(await page.locator(".panel").evaluate((panel) => getComputedStyle(panel).padding)).toBe("40px");
  });

  it("pulses the dot while pairing and keeps it still once connected", async () => {
    const { page } = await openPage({ shell: { stored: null } });
    const dot = page.locator(".status-dot");
    expect(await dot.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe("rgb(111, 106, 99)");
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");

    const pulse = await dot.evaluate((element) => {
      const [animation] = element.getAnimations() as CSSAnimation[];
      const scaleAt = (ms: number) => {
        animation.pause();
        animation.currentTime = ms;
        return getComputedStyle(element).transform;
      };
      const timing = animation.effect!.getComputedTiming();
      const result = {
        count: element.getAnimations().length,
        name: animation.animationName,
        duration: timing.duration,
        iterations: timing.iterations,
        colour: getComputedStyle(element).backgroundColor,
        start: scaleAt(0),
        half: scaleAt(800),
      };
      animation.play();
      return result;
    });
    expect(pulse).toStrictEqual({
      count: 1,
      name: "pulse",
      duration: 1600,
      iterations: Infinity,
      colour: "rgb(209, 120, 36)",
      start: "matrix(1, 0, 0, 1, 0, 0)",
      half: "matrix(1.15, 0, 0, 1.15, 0, 0)",
    });

    await standin.control("device/approve", {});
    await waitForStatus(page, `Connected to ${ORG.orgName}`);
    expect(
      await dot.evaluate((element) => ({
        animations: element.getAnimations().length,
        colour: getComputedStyle(element).backgroundColor,
      })),
    ).toStrictEqual({ animations: 0, colour: "rgb(27, 141, 126)" });
  });

  it("wraps a long verification link inside the card", async () => {
    const longLink = `${standin.base}/app/connect/${"a1b2c3d4e5".repeat(60)}`;
    await standin.control("script", {
      path: "/api/device/code",
      answers: [
        {
          status: 200,
          body: JSON.stringify({ device_code: "dc_long", user_code: "LONG-0001", verification_uri_complete: longLink }),
        },
      ],
    });
    const { page } = await openPage();
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Waiting for verification");
    const sizes = await page.locator(".link").evaluate((link) => {
      const details = link.closest(".details")!.getBoundingClientRect();
      const panel = link.closest(".panel")!.getBoundingClientRect();
      const box = link.getBoundingClientRect();
      return {
        text: link.textContent,
        linkInside: box.left >= details.left && box.right <= details.right,
        detailsInside: details.left >= panel.left && details.right <= panel.right,
        panelWidth: panel.width,
        height: box.height,
        pageScrollWidth: document.documentElement.scrollWidth,
      };
    });
    expect(sizes.text).toBe(longLink);
    expect(sizes.linkInside).toBe(true);
    expect(sizes.detailsInside).toBe(true);
    expect(sizes.panelWidth).toBe(720);
    expect(sizes.height).toBeGreaterThan(4 * 13); // several lines of 13-pixel text
    expect(sizes.pageScrollWidth).toBe(860);
  });

  // A long word (an organisation id shown in place of its name, a server's message, a test
  // result) wraps inside the card instead of widening the page, at the narrowest window.
  async function overflowAt520(page: Page, selectors: string[]) {
    return page.evaluate((list) => {
      const panel = document.querySelector(".panel")!.getBoundingClientRect();
      return {
        pageScrollWidth: document.documentElement.scrollWidth,
        outside: list.filter((selector) => {
          const element = document.querySelector(selector);
          if (element === null) return true;
          const box = element.getBoundingClientRect();
          return box.left < panel.left || box.right > panel.right;
        }),
      };
    }, selectors);
  }
  const longWord = `org_${"7f3a9c2e1b".repeat(6)}x000`;

  it("wraps a long organisation id and a long test result inside the card", async () => {
    expect(longWord).toHaveLength(68);
    const { page } = await openPage({
      shell: {
        stored: { apiKey: "k", orgId: longWord, storedAt: "2030-01-01T00:00:00.000Z" },
        testAnswer: `Sent test session ${longWord}${longWord}`,
      },
      width: 520,
      height: 900,
    });
    await waitForStatus(page, `Connected to ${longWord}`);
    await page.getByRole("button", { name: "Send test session" }).click();
    await page.locator(".details .meta", { hasText: "Sent test session" }).waitFor(WAIT);
    expect(await overflowAt520(page, [".status-text", ".status-subtext", ".details .meta"])).toStrictEqual({
      pageScrollWidth: 520,
      outside: [],
    });
  });

  it("wraps a long server message inside the card", async () => {
    await standin.control("script", {
      path: "/api/device/code",
      answers: [{ status: 400, body: JSON.stringify({ error: longWord.repeat(2) }) }],
    });
    const { page } = await openPage({ width: 520, height: 900 });
    await page.getByRole("button", { name: "Connect" }).click();
    await waitForStatus(page, "Connection failed");
    expect(await page.locator(".panel > .error").textContent()).toBe(longWord.repeat(2));
    expect(await overflowAt520(page, [".status-subtext", ".panel > .error"])).toStrictEqual({
      pageScrollWidth: 520,
      outside: [],
    });
  });

  it("wraps a long user code and a long verification link inside the details box", async () => {
    const longCode = `CODE-${"7F3A9C2E1B".repeat(6)}X0000`;
    expect(longCode).toHaveLength(70);
    const longLink = `${standin.base}/app/connect/${"a1b2c3d4e5".repeat(20)}`;
    await standin.control("script", {
      path: "/api/device/code",
      answers: [
        {
          status: 200,
          body: JSON.stringify({ device_code: "dc_long", user_code: longCode, verification_uri_complete: longLink }),
        },
      ],
    });
    const { page } = await openPage({ width: 520, height: 900 });
    await page.getByRole("button", { name: "Connect" }).click();
    await page.locator(".details .code").waitFor(WAIT);
    const layout = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      const within = (inner: string, outer: string) =>
        box(inner).left >= box(outer).left && box(inner).right <= box(outer).right;
      return {
        code: document.querySelector(".code")!.textContent,
        link: document.querySelector(".link")!.textContent,
        codeInside: within(".code", ".details"),
        linkInside: within(".link", ".details"),
        detailsInside: within(".details", ".panel"),
        pageScrollWidth: document.documentElement.scrollWidth,
      };
    });
    expect(layout).toStrictEqual({
      code: longCode,
      link: longLink,
      codeInside: true,
      linkInside: true,
      detailsInside: true,
      pageScrollWidth: 520,
    });
    await screenshot(page, "long-code");
  });

  it("lifts and lights only the filled button on hover", async () => {
    const { page } = await openPage({ shell: { stored } });
    await waitForStatus(page, "Connected to");
    const hovered = async (name: string) => {
      const target = page.getByRole("button", { name });
      await target.hover();
      await page.waitForTimeout(400); // the 0.15 s transition ends
      return target.evaluate((element) => {
        const style = getComputedStyle(element);
        return { shadow: style.boxShadow, transform: style.transform };
      });
    };
    expect(await hovered("Reconnect")).toStrictEqual({
      shadow: "rgba(27, 141, 126, 0.3) 0px 14px 36px 0px",
      transform: "matrix(1, 0, 0, 1, 0, -1)",
    });
    for (const name of ["Forget credentials", "Send test session"]) {
      expect(await hovered(name)).toStrictEqual({ shadow: "none", transform: "none" });
    }
  });
});
