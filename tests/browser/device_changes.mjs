// A customer renames, disables, enables and deletes a connected device: the
// tunnel keeps working through the rename, stops when the device is
// disabled, passes again once enabled, and deleting asks first.
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD,
// QUORIX_DEVICE (a device of the account whose tunnel the test brought up
// from the cli node), QUORIX_RENAME_TO.
// Asks the test: ping (does the tunnel pass?), bounce (restart the client).
import { check, checkSame, journey, rig, settings, signIn } from "./lib.mjs";

const s = settings();
const device = s.need("QUORIX_DEVICE");
const renamed = s.need("QUORIX_RENAME_TO");

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();
  await signIn(page, s.base, s.account, s.password);
  const row = (name) => page.locator(`tr[data-device="${name}"]`);
  const flash = async () => (await page.textContent("#flash"))?.trim() ?? "";
  check("the connected device is listed", (await row(device).count()) === 1);
  check("the tunnel passes before any change", (await rig({ do: "ping" })).ok === true);

  // Rename.
  await Promise.all([page.waitForURL(/\/devices\/rename\?/), row(device).locator(".rename-link").click()]);
  checkSame("the rename form offers the current name", await page.inputValue("#rename-to"), device);
  await page.fill("#rename-to", renamed);
  await Promise.all([page.waitForURL(`${s.base}/devices`), page.click("#rename-submit")]);
  checkSame("renaming says so", await flash(), `Device renamed to "${renamed}".`);
  checkSame("the device is listed under its new name", await row(renamed).count(), 1);
  checkSame("the old name is gone from the list", await row(device).count(), 0);
  check("the tunnel still passes after the rename", (await rig({ do: "ping" })).ok === true);

  // Disable: the tunnel stops.
  const button = row(renamed).locator(".state-button");
  checkSame("an enabled device offers Disable", (await button.textContent())?.trim(), "Disable");
  await Promise.all([page.waitForURL(`${s.base}/devices`), button.click()]);
  checkSame("disabling says so", await flash(), `Device "${renamed}" disabled.`);
  checkSame("the device shows who disabled it", (await row(renamed).locator(".state").textContent())?.trim(), "disabled by you");
  check("a disabled device's tunnel passes nothing", (await rig({ do: "ping" })).ok === false);

  // Enable: the tunnel passes again (the client is restarted, as a phone
  // would reconnect, rather than waiting out its own timeout).
  checkSame("a device the customer disabled offers Enable", (await button.textContent())?.trim(), "Enable");
  await Promise.all([page.waitForURL(`${s.base}/devices`), button.click()]);
  checkSame("enabling says so", await flash(), `Device "${renamed}" enabled.`);
  checkSame("the device is enabled again", (await row(renamed).locator(".state").textContent())?.trim(), "enabled");
  check("the enabled device's tunnel passes again", (await rig({ do: "bounce" })).ok === true);

  // Delete asks first; cancelling keeps the device.
  await Promise.all([page.waitForURL(/\/devices\/delete\?/), row(renamed).locator(".delete-link").click()]);
  checkSame("deleting asks first", (await page.textContent("h1"))?.trim(), `Delete device “${renamed}”?`);
  await Promise.all([page.waitForURL(`${s.base}/devices`), page.click("#delete-cancel")]);
  checkSame("cancelling keeps the device", await row(renamed).count(), 1);
  check("the tunnel still passes after cancelling", (await rig({ do: "ping" })).ok === true);
  await Promise.all([page.waitForURL(/\/devices\/delete\?/), row(renamed).locator(".delete-link").click()]);
  await Promise.all([page.waitForURL(`${s.base}/devices`), page.click("#delete-submit")]);
  checkSame("deleting says so", await flash(), `Device "${renamed}" deleted.`);
  checkSame("the deleted device is gone from the list", await row(renamed).count(), 0);
  check("the page says there are no devices left", (await page.locator("#no-devices").count()) === 1);
  check("a deleted device's tunnel passes nothing", (await rig({ do: "ping" })).ok === false);
});
