// An administrator opens an account for a new customer, gives it a device
// and hands out its configuration (file and QR code), then switches the
// device off and deletes it; the devices, accounts and packages pages fit a
// phone and a desktop (screenshots under the build directory).
//
// Environment: QUORIX_ADMIN_URL, QUORIX_ADMIN, QUORIX_PASSWORD (an
// administrator without a second factor), QUORIX_SCREENSHOTS.
import { readFile } from "node:fs/promises";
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

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// Nothing wider than the screen, no control pushed off it or shrunk to nothing.
async function fits(page, label) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(`${label} fits the screen's width`, overflow <= 0, `${overflow} px wider than the screen`);
  const hidden = await page.evaluate(() =>
    [...document.querySelectorAll("main a, main button, main input:not([type=hidden]), main select")]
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

  await page.goto(`${base}/login`);
  await page.fill("#username", admin);
  await page.fill("#password", password);
  await submit(page, "#login-submit");
  checkSame("signed in", (await page.textContent("#signed-in-as"))?.trim(), admin);

  // A new customer, on the package "default".
  await page.click("#nav-accounts");
  await page.waitForLoadState();
  await page.fill("#create-username", "zoe");
  await page.fill("#create-email", "zoe@example.net");
  await submit(page, "#create-submit");
  checkSame("the account is made", (await page.textContent("#password-heading"))?.trim(), "Account “zoe” created");
  check("its password is shown once", ((await page.textContent("#account-password")) ?? "").trim().length >= 12);
  checkSame("with the default package", (await page.textContent("#account-package"))?.trim(), "default");

  // Its device.
  await page.click("#nav-devices");
  await page.waitForLoadState();
  await page.fill("#create-name", "laptop");
  await page.selectOption("#create-account", "zoe");
  await submit(page, "#create-submit");
  checkSame("the device's page", new URL(page.url()).pathname + new URL(page.url()).search, "/devices/show?name=laptop");
  check("says it was created", ((await page.textContent("#flash")) ?? "").startsWith("Device “laptop” created with address "));
  const qrWidth = await page.evaluate(async () => {
    const img = document.querySelector("#config-qr");
    if (!img.complete) await new Promise((done) => img.addEventListener("load", done, { once: true }));
    return img.naturalWidth;
  });
  check("the QR code of its configuration is shown", qrWidth > 0, `natural width ${qrWidth}`);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#config-download")]);
  checkSame("the configuration is named after the device", download.suggestedFilename(), "laptop.conf");
  const saved = await readFile(await download.path(), "utf8");
  check("it is a WireGuard configuration", saved.includes("[Interface]") && saved.includes("[Peer]"));

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
    for (const [name, path] of [["devices", "/devices"], ["device", "/devices/show?name=laptop"],
      ["accounts", "/accounts"], ["packages", "/packages"], ["package", "/packages/show?name=default"]]) {
      const shown = await page.goto(`${base}${path}`);
      checkSame(`${name} at ${width} px answers 200`, shown.status(), 200);
      await fits(page, `${name} at ${width} px`);
      console.log(`   screenshot ${await screenshot(page, `admin-${name}-${width}`)}`);
    }
  }

  // Off, then gone, after a question.
  await page.goto(`${base}/devices/show?name=laptop`);
  await submit(page, "#state-submit");
  checkSame("switched off by the administrator", (await page.textContent("#device-state"))?.trim(), "disabled by admin");
  await submit(page, "#delete-link");
  checkSame("deleting asks first", (await page.textContent("h1"))?.trim(), "Delete device “laptop”?");
  await submit(page, "#delete-submit");
  checkSame("back on the list", new URL(page.url()).pathname, "/devices");
  checkSame("without the device", await page.locator("#device-laptop").count(), 0);
});
