// An administrator signs in with the password and a code from an
// authenticator app: a wrong password and a wrong code are refused, the
// right pair lands on the dashboard under a new session id, whose cards
// fit a phone and a desktop (screenshots under the build directory).
//
// Environment: QUORIX_ADMIN_URL, QUORIX_ADMIN, QUORIX_PASSWORD,
// QUORIX_TOTP_SECRET (the administrator's), QUORIX_SCREENSHOTS.
import { createHmac } from "node:crypto";
import { check, checkSame, journey, pageText, screenshot } from "./lib.mjs";

function need(name) {
  const value = process.env[name];
  if (!value) {
    console.log(`FAIL setup: ${name} is not set`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  return value;
}

const base = need("QUORIX_ADMIN_URL").replace(/\/+$/, "");
const admin = need("QUORIX_ADMIN");
const password = need("QUORIX_PASSWORD");
const secret = need("QUORIX_TOTP_SECRET");

// The six digits an authenticator app shows, `offset` 30-second steps from now.
function code(offset = 0) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of secret.replace(/\s/g, "").toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000 / 30) + offset));
  const hash = createHmac("sha1", key).update(counter).digest();
  const at = hash[19] & 0x0f;
  return String((hash.readUInt32BE(at) & 0x7fffffff) % 1000000).padStart(6, "0");
}

function wrongCode() {
  const valid = [code(-1), code(0), code(1)];
  for (let n = 0; ; n++) {
    const candidate = String(n).padStart(6, "0");
    if (!valid.includes(candidate)) return candidate;
  }
}

async function cookie(context) {
  return (await context.cookies(base)).find((c) => c.name === "quorix_admin") || null;
}

async function submit(page, url, selector) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url() === url && r.request().method() === "POST"),
    page.click(selector),
  ]);
  await page.waitForLoadState();
  return response;
}

// What a machine can check of a layout: nothing wider than the screen, no
// control pushed off it or shrunk to nothing.
async function fits(page, label) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(`${label} fits the screen's width`, overflow <= 0, `${overflow} px wider than the screen`);
  const hidden = await page.evaluate(() =>
    [...document.querySelectorAll("main a, main button, main input:not([type=hidden]), header a, header button")]
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width < 1 || r.height < 1 || r.right > window.innerWidth + 1 || r.left < -1;
      })
      .map((e) => e.id || e.className || e.textContent.trim()));
  check(`${label} shows every control`, hidden.length === 0, hidden.join(", "));
}

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();

  await page.goto(`${base}/`);
  checkSame("a stranger lands on sign-in", new URL(page.url()).pathname, "/login");
  const before = await cookie(context);
  check("the panel's session cookie is set", before !== null);
  check("it is Secure and HttpOnly", before?.secure === true && before?.httpOnly === true);
  checkSame("it is SameSite=Strict", before?.sameSite, "Strict");

  // The password step.
  await page.fill("#username", admin);
  await page.fill("#password", `${password}x`);
  let answer = await submit(page, `${base}/login`, "#login-submit");
  checkSame("a wrong password answers 401", answer.status(), 401);
  checkSame("and says so", (await page.textContent("#login-error"))?.trim(), "Invalid username or password.");
  await page.fill("#password", password);
  answer = await submit(page, `${base}/login`, "#login-submit");
  checkSame("the right password asks for the code", new URL(page.url()).pathname, "/login/code");
  checkSame("naming the administrator", (await page.textContent("#code-for"))?.trim(), admin);
  check("nobody is signed in yet", (await page.locator("#signed-in-as").count()) === 0);

  // The code step.
  await page.fill("#code", wrongCode());
  answer = await submit(page, `${base}/login/code`, "#code-submit");
  checkSame("a wrong code answers 401", answer.status(), 401);
  checkSame("and says so", (await page.textContent("#code-error"))?.trim(), "Invalid code.");
  check("still nobody is signed in", (await page.locator("#signed-in-as").count()) === 0);
  const dashboard = `${base}/`;
  await page.fill("#code", code());
  answer = await submit(page, `${base}/login/code`, "#code-submit");
  checkSame("the right code answers 303", answer.status(), 303);
  checkSame("and lands on the dashboard", page.url(), dashboard);
  checkSame("signed in as the administrator", (await page.textContent("#signed-in-as"))?.trim(), admin);
  const after = await cookie(context);
  check("the session id changed at sign-in", before && after && before.value !== after.value);

  // The dashboard: every card answered, each linking to its page.
  for (const [card, link] of [["server", "/server"], ["wireguard", "/devices"], ["alerts", "/events"],
    ["notifications", "/events"], ["traffic", "/traffic"], ["backups", "/backups"]]) {
    const section = page.locator(`#card-${card}`);
    checkSame(`the ${card} card is shown`, await section.count(), 1);
    check(`the ${card} card answered`, !(await section.getAttribute("class"))?.includes("failed"),
      (await section.innerText().catch(() => "")).replace(/\s+/g, " "));
    checkSame(`the ${card} card links to ${link}`, await section.locator("h2 a").getAttribute("href"), link);
  }
  checkSame("wg0 is up", (await page.textContent("#wg-state"))?.trim(), "wg0 up");
  // The navigation starts at the dashboard, ends at the account page, and
  // every page it names answers.
  const nav = await page.locator("#nav a").evaluateAll((links) => links.map((a) => a.getAttribute("href")));
  check("the navigation starts at the dashboard and ends at the account page",
    nav[0] === "/" && nav[nav.length - 1] === "/account", nav.join(" "));
  for (const href of nav) {
    const answer = await page.request.get(`${base}${href}`, { maxRedirects: 0 });
    checkSame(`the navigation's ${href} answers`, answer.status(), 200);
  }

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
    for (const [name, path] of [["dashboard", "/"], ["account", "/account"]]) {
      const shown = await page.goto(`${base}${path}`);
      checkSame(`${name} at ${width} px answers 200`, shown.status(), 200);
      await fits(page, `${name} at ${width} px`);
      console.log(`   screenshot ${await screenshot(page, `admin-${name}-${width}`)}`);
    }
  }
  check("the account page lists this sign-in", (await pageText(page)).includes("this session"));

  // Signing out ends it: the dashboard is gone with the session.
  await page.goto(dashboard);
  await submit(page, `${base}/logout`, "#logout");
  await page.goto(dashboard);
  checkSame("after sign-out the dashboard sends to sign-in", new URL(page.url()).pathname, "/login");
});
