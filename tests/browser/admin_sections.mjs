// An administrator reads a device's traffic as a chart, keeps the firewall
// from locking them out, and adds a webhook whose token is never shown back;
// the traffic, firewall and events pages fit a phone and a desktop
// (screenshots under the build directory).
//
// Environment: QUORIX_ADMIN_URL, QUORIX_ADMIN, QUORIX_PASSWORD (an
// administrator without a second factor), QUORIX_OWN_IP (the address the
// server sees the browser at), QUORIX_SCREENSHOTS.
import { check, checkSame, journey, screenshot } from "./lib.mjs";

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
const ownIp = need("QUORIX_OWN_IP");

async function submit(page, url, selector) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url() === url && r.request().method() === "POST"),
    page.click(selector),
  ]);
  await page.waitForLoadState();
  return response;
}

// Nothing wider than the screen, no control pushed off it or shrunk to nothing.
async function fits(page, label) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(`${label} fits the screen's width`, overflow <= 0, `${overflow} px wider than the screen`);
  const hidden = await page.evaluate(() =>
    [...document.querySelectorAll("main a, main button, main input:not([type=hidden]), main select, header a, header button")]
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width < 1 || r.height < 1 || r.right > window.innerWidth + 1 || r.left < -1;
      })
      .map((e) => e.id || e.name || e.textContent.trim()));
  check(`${label} shows every control`, hidden.length === 0, hidden.join(", "));
}

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();
  const blocked = [];
  page.on("console", (m) => { if (/Content Security Policy/i.test(m.text())) blocked.push(m.text()); });

  await page.goto(`${base}/login`);
  await page.fill("#username", admin);
  await page.fill("#password", password);
  await submit(page, `${base}/login`, "#login-submit");
  checkSame("signed in", (await page.textContent("#signed-in-as"))?.trim(), admin);

  // The chart is drawn by the server and shown under the page's CSP.
  let answer = await page.goto(`${base}/traffic/device?name=laptop&days=7`);
  checkSame("the device's traffic answers 200", answer.status(), 200);
  const bars = page.locator("#daily-chart rect");
  checkSame("today's bar, both ways", await bars.count(), 2);
  const box = await bars.first().boundingBox();
  check("the bar is drawn", box !== null && box.height > 20 && box.width > 5, JSON.stringify(box));
  check("the numbers are beside it", (await page.textContent("#daily-traffic")).includes("40 MB"));

  // The firewall refuses a deny rule over the browser's own address.
  await page.goto(`${base}/firewall`);
  await page.fill("#ip-add-ip", ownIp);
  await page.selectOption("#ip-add-action", "deny");
  answer = await submit(page, `${base}/firewall/ips/add`, "#ip-add");
  checkSame("denying oneself answers 400", answer.status(), 400);
  check("the refusal is beside the form", (await page.textContent("#ip-add-form #ip-add-error"))?.includes("would block your own current connection"));
  checkSame("what was typed is kept", await page.inputValue("#ip-add-action"), "deny");
  await page.fill("#ip-add-ip", "203.0.113.0/24");
  await page.selectOption("#ip-add-action", "allow");
  await page.fill("#ip-add-note", "lab");
  await submit(page, `${base}/firewall/ips/add`, "#ip-add");
  checkSame("an allow rule lands back on the list", new URL(page.url()).pathname, "/firewall");
  check("and is listed", (await page.textContent("#ip-list")).includes("203.0.113.0/24"));

  // A webhook's token goes in, and never comes back out.
  await page.goto(`${base}/events`);
  await page.fill("#new-webhook-name", "ops");
  await page.check("input[name='eventTypes[]'][value=backup_failed]");
  await page.fill("#new-webhook-url", "https://hooks.example.net/in");
  await page.fill("#new-webhook-h1k", "Authorization");
  await page.fill("#new-webhook-h1v", "Bearer tok-7f3a");
  await submit(page, `${base}/events/webhooks/create`, "#webhook-create");
  check("the webhook is listed", (await page.textContent("#webhook-list")).includes("ops"));
  check("its token is nowhere in the page", !(await page.content()).includes("tok-7f3a"));

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
    for (const [name, path] of [["traffic", "/traffic"], ["traffic-device", "/traffic/device?name=laptop&days=30"],
      ["firewall", "/firewall"], ["events", "/events"]]) {
      const shown = await page.goto(`${base}${path}`);
      checkSame(`${name} at ${width} px answers 200`, shown.status(), 200);
      await fits(page, `${name} at ${width} px`);
      console.log(`   screenshot ${await screenshot(page, `admin-${name}-${width}`)}`);
    }
  }
  checkSame("nothing was blocked by the CSP", blocked.join(" | "), "");
});
