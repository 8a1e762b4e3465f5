// What every browser journey shares: Debian's chromium driven by
// playwright-core, one check per printed line, the closing tally, and a
// line protocol to the test that started the journey for the steps that
// need the rig (a tunnel from another node, traffic, the collection).
//
// A journey prints "ok NAME" or "FAIL NAME: DETAIL" per check and ends with
// "N passed, N failed"; its exit status is 1 when anything failed, when a
// dialog fired on any page, or when the deadline passed.
import { createInterface } from "node:readline";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "../node/node_modules/playwright-core/index.mjs";

const counts = { passed: 0, failed: 0 };
const dialogs = [];
const cspViolations = [];

// A journey that hangs fails instead of holding the suite.
const deadline = Number(process.env.QUORIX_JOURNEY_DEADLINE_MS || 120000);
setTimeout(() => {
  console.log(`FAIL deadline: the journey ran longer than ${deadline} ms`);
  console.log(`${counts.passed} passed, ${counts.failed + 1} failed`);
  process.exit(1);
}, deadline).unref();

export function check(name, condition, detail = "") {
  if (condition) {
    counts.passed++;
    console.log(`ok ${name}`);
  } else {
    counts.failed++;
    console.log(`FAIL ${name}${detail ? ": " + detail : ""}`);
  }
  return Boolean(condition);
}

export function checkSame(name, actual, expected) {
  return check(name, actual === expected,
    `got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

// What the journey needs from its surroundings, from the environment.
export function settings() {
  const need = (name) => {
    const value = process.env[name];
    if (!value) {
      console.log(`FAIL setup: ${name} is not set`);
      console.log("0 passed, 1 failed");
      process.exit(1);
    }
    return value;
  };
  return {
    base: need("QUORIX_PORTAL_URL").replace(/\/+$/, ""),
    account: need("QUORIX_ACCOUNT"),
    password: need("QUORIX_PASSWORD"),
    env: (name) => process.env[name] || "",
    need,
  };
}

// One browser for the whole journey. Pages accept the self-signed
// certificate; every dialog is recorded and dismissed (none may ever fire);
// console errors naming the content security policy are recorded too.
export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.QUORIX_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox"],
    timeout: 30000,
  });
  const contexts = [];
  const newContext = async (options = {}) => {
    const context = await browser.newContext({
      ignoreHTTPSErrors: true,
      acceptDownloads: true,
      viewport: { width: 1280, height: 900 },
      ...options,
    });
    context.setDefaultTimeout(10000);
    context.setDefaultNavigationTimeout(15000);
    const watch = (page) => {
      page.on("dialog", async (dialog) => {
        dialogs.push(`${dialog.type()}: ${dialog.message()} on ${page.url()}`);
        await dialog.dismiss().catch(() => {});
      });
      page.on("console", (message) => {
        if (message.type() === "error" && /Content Security Policy/i.test(message.text()))
          cspViolations.push(`${page.url()}: ${message.text()}`);
      });
    };
    context.on("page", watch);
    contexts.push(context);
    return context;
  };
  return { browser, newContext, contexts };
}

// What each open page showed when the journey broke off: its address, the
// start of its text and a screenshot.
async function describePages(contexts) {
  let n = 0;
  for (const context of contexts) {
    for (const page of context.pages()) {
      n++;
      const text = await pageText(page).catch(() => "(no text)");
      const file = await screenshot(page, `failure-${process.pid}-${n}`).catch(() => "(no screenshot)");
      console.log(`   page ${n}: ${page.url()} | ${text.slice(0, 300)} | ${file}`);
    }
  }
}

// Closes the browser, adds the checks every journey owes, prints the tally
// and exits.
export async function finish(browser) {
  check("no dialog fired on any page", dialogs.length === 0, dialogs.join("; "));
  check("no page broke the content security policy", cspViolations.length === 0,
    cspViolations.join("; "));
  await browser?.close().catch(() => {});
  console.log(`${counts.passed} passed, ${counts.failed} failed`);
  process.exit(counts.failed === 0 ? 0 : 1);
}

// Runs the journey's body; an exception is one failed check, never a hang.
export async function journey(body) {
  let opened = null;
  try {
    opened = await openBrowser();
    await body(opened);
  } catch (error) {
    check("the journey ran to its end", false, String(error?.stack || error).split("\n").slice(0, 4).join(" | "));
    if (opened) await describePages(opened.contexts);
  }
  await finish(opened?.browser);
}

// Writes a PNG of the page under the build's screenshot directory and
// answers its path.
export async function screenshot(page, name) {
  const dir = process.env.QUORIX_SCREENSHOTS || "/tmp/quorix-screenshots";
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// Asks the test that started the journey to do something on the rig and
// waits for its answer: one line "@rig {json}" out, one line of JSON back.
let lines = null;
export async function rig(request) {
  if (!lines) lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
  console.log(`@rig ${JSON.stringify(request)}`);
  const next = await lines.next();
  if (next.done) throw new Error(`no answer from the test to ${JSON.stringify(request)}`);
  return JSON.parse(next.value);
}

// Visible text of the page's main content, white space collapsed.
export async function pageText(page) {
  return (await page.locator("body").innerText()).replace(/\s+/g, " ").trim();
}

// Signs in through the form; answers the response of the form's post.
export async function signIn(page, base, account, password) {
  await page.goto(`${base}/login`);
  await page.fill("#account", account);
  await page.fill("#password", password);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${base}/login` && r.request().method() === "POST"),
    page.click("#login-submit"),
  ]);
  await page.waitForLoadState();
  return response;
}

// The portal's session cookie as the browser holds it, or null.
export async function sessionCookie(context, base) {
  const cookies = await context.cookies(base);
  return cookies.find((c) => c.name === "quorix_portal") || null;
}

// The CSRF token of the page's first form.
export async function formToken(page) {
  return page.locator("input[name=csrf]").first().getAttribute("value");
}

// A form post from outside the page's own forms, redirects not followed,
// with the context's cookies.
export async function post(context, url, form) {
  return context.request.post(url, { form, maxRedirects: 0, failOnStatusCode: false, timeout: 15000 });
}
