// A customer changes the password and signs in with the new one; after
// signing out, neither the back button nor the old session cookie shows
// anything private.
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD,
// QUORIX_DEVICE (a device of the account, the private thing to look for).
import { check, checkSame, journey, pageText, sessionCookie, settings, signIn } from "./lib.mjs";

const s = settings();
const device = s.need("QUORIX_DEVICE");

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();
  const path = () => new URL(page.url()).pathname;
  await signIn(page, s.base, s.account, s.password);
  check("the device is listed once signed in", (await pageText(page)).includes(device));

  // A new password, shown once.
  await Promise.all([page.waitForURL(`${s.base}/password`), page.click("#nav-password")]);
  const [reset] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === "/password" && r.request().method() === "POST"),
    page.click("#password-submit"),
  ]);
  checkSame("the new password is answered in the page itself, not a redirect", reset.status(), 200);
  const fresh = (await page.textContent("#new-password"))?.trim() ?? "";
  check("a new password of 23 to 27 letters and digits is shown", /^[A-Za-z0-9]{23,27}$/.test(fresh), JSON.stringify(fresh));
  check("the new password differs from the old one", fresh !== s.password);
  await page.goto(`${s.base}/password`);
  check("coming back to the password page does not show the password again", !(await pageText(page)).includes(fresh));

  // Sign out, then the back button.
  await page.goto(`${s.base}/devices`);
  const held = await sessionCookie(context, s.base);
  await Promise.all([page.waitForURL(/\/login/), page.click("#logout")]);
  checkSame("signing out says so", (await page.textContent("#login-notice"))?.trim(), "You have signed out.");
  await page.goBack();
  check("the back button after signing out shows no device name", !(await pageText(page)).includes(device), page.url());
  checkSame("the back button after signing out lands on sign-in", path(), "/login");
  await page.goto(`${s.base}/devices`);
  check("the devices page after signing out asks to sign in", path() === "/login" && !(await pageText(page)).includes(device));

  // The cookie the browser held before signing out opens nothing.
  const replay = await newContext();
  if (held) await replay.addCookies([held]);
  const replayPage = await replay.newPage();
  await replayPage.goto(`${s.base}/devices`);
  check("the session cookie from before signing out opens nothing",
    new URL(replayPage.url()).pathname === "/login" && !(await pageText(replayPage)).includes(device), replayPage.url());
  await replay.close();

  // The old password is refused, the new one works.
  await signIn(page, s.base, s.account, s.password);
  checkSame("the old password is refused", (await page.textContent("#login-error"))?.trim(), "Invalid username or password.");
  await signIn(page, s.base, s.account, fresh);
  checkSame("the new password signs in", path(), "/devices");
  check("the device is listed again with the new password", (await pageText(page)).includes(device));
});
