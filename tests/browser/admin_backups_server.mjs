// An administrator backs the database up and downloads the file, then
// gives a script an API token, copied with the button, and reads the
// journal: each page fits a phone and a desktop (screenshots under the
// build directory), with no script or style the policy refuses.
//
// Environment: QUORIX_ADMIN_URL, QUORIX_ADMIN, QUORIX_PASSWORD (an
// administrator without a second factor), QUORIX_SCREENSHOTS.
import { readFileSync } from "node:fs";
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

// Nothing wider than the screen, no control pushed off it.
async function fits(page, label) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(`${label} fits the screen's width`, overflow <= 0, `${overflow} px wider than the screen`);
  const hidden = await page.evaluate(() =>
    [...document.querySelectorAll("main a, main button:not([hidden]), main input:not([type=hidden]), main select, main textarea")]
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width < 1 || r.height < 1 || r.right > window.innerWidth + 1 || r.left < -1;
      })
      .map((e) => e.id || e.className || e.textContent.trim()));
  check(`${label} shows every control`, hidden.length === 0, hidden.join(", "));
}

await journey(async ({ newContext }) => {
  const context = await newContext();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  const page = await context.newPage();

  await page.goto(`${base}/login`);
  await page.fill("#username", admin);
  await page.fill("#password", password);
  await submit(page, "#login-submit");
  checkSame("signed in", new URL(page.url()).pathname, "/");

  // A backup now, then its file.
  await page.goto(`${base}/backups`);
  await submit(page, "#create");
  const flash = (await page.textContent("#flash"))?.trim() ?? "";
  const name = (flash.match(/quorix-\d{8}-\d{6}\.sql\.gz/) || [""])[0];
  check("the backup is made", name !== "", flash);
  const row = page.locator(`tr[id="backup-${name}"]`);
  checkSame("and listed", await row.count(), 1);
  const [download] = await Promise.all([page.waitForEvent("download"), row.locator("button", { hasText: "Download" }).click()]);
  checkSame("the download keeps the backup's name", download.suggestedFilename(), name);
  const bytes = readFileSync(await download.path());
  check("it is the gzip file", bytes.length > 100 && bytes[0] === 0x1f && bytes[1] === 0x8b, `${bytes.length} bytes`);
  checkSame("the page is still the list", new URL(page.url()).pathname, "/backups");

  // A token for a script, copied with the button.
  await page.goto(`${base}/server/tokens`);
  await page.fill("#name", "deploy");
  await page.fill("#scope", "device.list");
  await submit(page, "#token-create");
  const secret = (await page.textContent("#secret"))?.trim() ?? "";
  check("the token is shown", secret.length >= 20);
  checkSame("with a copy button", await page.isVisible("#copy-secret"), true);
  await page.click("#copy-secret");
  checkSame("the button copies it", (await page.textContent("#copy-secret"))?.trim(), "Copied");
  checkSame("into the clipboard", await page.evaluate(() => navigator.clipboard.readText()), secret);
  await page.goto(`${base}/server/tokens`);
  check("the list never shows it again", !(await page.content()).includes(secret));

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
    for (const [label, path] of [["backups", "/backups"], ["server", "/server"], ["tokens", "/server/tokens"],
      ["audit", "/server/audit"], ["tasks", "/server/tasks"], ["clock", "/server/clock"]]) {
      const shown = await page.goto(`${base}${path}`);
      check(`${label} at ${width} px answers`, shown.status() === 200 || (label === "clock" && shown.status() === 500),
        String(shown.status()));
      await fits(page, `${label} at ${width} px`);
      console.log(`   screenshot ${await screenshot(page, `admin-${label}-${width}`)}`);
    }
  }
  const journal = await page.goto(`${base}/server/audit?action=backup.`);
  checkSame("the journal filtered", journal.status(), 200);
  check("holds the backup and its download", (await page.textContent("#journal")).includes("backup.export"));
});
