// What a hostile visitor tries is refused and changes nothing: forms posted
// without the session's CSRF token or with another session's, another
// account's device names in every URL and form, a device name that is
// markup, a made-up session cookie, a session whose token the server no
// longer accepts (withdrawn key, expired token).
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD,
// QUORIX_DEVICE (a device of the account), QUORIX_OTHER_ACCOUNT,
// QUORIX_OTHER_PASSWORD, QUORIX_OTHER_DEVICE (a device of the other account).
// Asks the test: expire (puts an expired token into the visitor's session),
// rekey (replaces the session key).
import { check, checkSame, formToken, journey, pageText, post, rig, sessionCookie, settings, signIn } from "./lib.mjs";

const s = settings();
const mine = s.need("QUORIX_DEVICE");
const otherAccount = s.need("QUORIX_OTHER_ACCOUNT");
const otherPassword = s.need("QUORIX_OTHER_PASSWORD");
const theirs = s.need("QUORIX_OTHER_DEVICE");
const markup = "<img src=x onerror=alert(1)>";

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();
  const path = () => new URL(page.url()).pathname;
  const listed = async () => page.locator("tr[data-device]").evaluateAll((rows) => rows.map((r) => r.dataset.device).join(","));
  const flash = async () => (await page.locator("#flash").count()) ? (await page.textContent("#flash")).trim() : "";
  await signIn(page, s.base, s.account, s.password);
  const token = await formToken(page);
  const before = await listed();
  checkSame("the account's own device is listed, nothing else", before, mine);

  // Another session (the other account's) and its token.
  const other = await newContext();
  const otherPage = await other.newPage();
  await signIn(otherPage, s.base, otherAccount, otherPassword);
  const otherToken = await formToken(otherPage);
  check("the two sessions hold different form tokens", token && otherToken && token !== otherToken);

  // Forms without this session's token.
  const forged = [
    ["/devices/create", { name: "sneaky" }],
    ["/devices/delete", { name: mine }],
    ["/devices/state", { name: mine, state: "disable" }],
    ["/devices/rename", { name: mine, to: "renamed" }],
    ["/password", {}],
    ["/logout", {}],
  ];
  for (const [where, form] of forged) {
    for (const [how, csrf] of [["without a token", undefined], ["with another session's token", otherToken], ["with an empty token", ""]]) {
      const r = await post(context, `${s.base}${where}`, csrf === undefined ? form : { ...form, csrf });
      checkSame(`POST ${where} ${how} is refused`, r.status(), 403);
    }
  }
  await page.goto(`${s.base}/devices`);
  checkSame("the refused forms changed nothing", await listed(), before);
  checkSame("the device is still enabled", (await page.locator(`tr[data-device="${mine}"] .state`).textContent())?.trim(), "enabled");
  checkSame("the session survived the refused sign-out", path(), "/devices");

  // Another account's device: every URL and form answers "not found", just
  // like a name nobody has.
  for (const where of ["/devices/config", "/devices/config/download", "/devices/qr"]) {
    const r = await context.request.get(`${s.base}${where}?name=${encodeURIComponent(theirs)}`, { failOnStatusCode: false });
    checkSame(`GET ${where} of another account's device answers 404`, r.status(), 404);
    const body = await r.text();
    check(`GET ${where} of another account's device says "No such device"`, body.includes("No such device"));
    check(`GET ${where} of another account's device shows no key`, !/PrivateKey|PublicKey/.test(body));
  }
  for (const where of ["/devices/rename", "/devices/delete"]) {
    const theirsPage = await (await context.request.get(`${s.base}${where}?name=${encodeURIComponent(theirs)}`)).text();
    const nobodys = await (await context.request.get(`${s.base}${where}?name=no-such-device`)).text();
    check(`GET ${where} of another account's device reads like a name nobody has`,
      theirsPage.replaceAll(theirs, "NAME").replace(/value="[0-9a-f]{64}"/g, "") ===
        nobodys.replaceAll("no-such-device", "NAME").replace(/value="[0-9a-f]{64}"/g, ""));
  }
  const foreign = [
    ["/devices/delete", { name: theirs }],
    ["/devices/state", { name: theirs, state: "disable" }],
    ["/devices/rename", { name: theirs, to: "stolen" }],
  ];
  for (const [where, form] of foreign) {
    const r = await post(context, `${s.base}${where}`, { ...form, csrf: token });
    // The message shows on the page the answer sends the visitor to.
    await page.goto(new URL(r.headers().location ?? "/devices", s.base).href);
    checkSame(`POST ${where} of another account's device says "No such device."`, await flash(), "No such device.");
  }
  await page.goto(`${s.base}/devices`);
  checkSame("another account's device never shows in the list", await listed(), before);
  const theirList = await otherPage.goto(`${s.base}/devices`).then(() =>
    otherPage.locator("tr[data-device]").evaluateAll((rows) => rows.map((r) => `${r.dataset.device}:${r.className}`).join(",")));
  checkSame("the other account still has its device, enabled", theirList, `${theirs}:on`);

  // A device name that is markup: refused, shown as text wherever it is
  // echoed, and nothing runs (a dialog would fail the journey).
  await page.goto(`${s.base}/devices`);
  // The form's own pattern would stop it in the browser; the server must
  // refuse it too.
  await page.locator("#create-name").evaluate((input) => { input.removeAttribute("pattern"); input.removeAttribute("maxlength"); });
  await page.fill("#create-name", markup);
  await Promise.all([page.waitForURL(`${s.base}/devices`), page.click("#create-submit")]);
  check("a device name that is markup is refused", (await flash()).startsWith("Invalid device name"), await flash());
  checkSame("the refused name added nothing", await listed(), before);
  const echoes = [
    `/devices/rename?name=${encodeURIComponent(markup)}`,
    `/devices/delete?name=${encodeURIComponent(markup)}`,
    `/devices/config?name=${encodeURIComponent(markup)}`,
  ];
  for (const where of echoes) {
    await page.goto(`${s.base}${where}`);
    checkSame(`${where.split("?")[0]} shows no element made of the name`, await page.locator('img[src="x"]').count(), 0);
  }
  await page.goto(`${s.base}/devices/rename?name=${encodeURIComponent(markup)}`);
  checkSame("the rename form shows the name as text", (await page.textContent("h1"))?.trim(), `Rename device “${markup}”`);
  await page.goto(`${s.base}/devices/rename?name=${encodeURIComponent(mine)}`);
  await page.locator("#rename-to").evaluate((input) => input.removeAttribute("maxlength"));
  await page.fill("#rename-to", markup);
  await Promise.all([page.waitForURL(/\/devices\/rename\?/), page.click("#rename-submit")]);
  check("renaming to markup is refused", (await flash()).startsWith("Invalid device name"), await flash());
  checkSame("the refused rename shows no element made of the name", await page.locator('img[src="x"]').count(), 0);
  const stranger = await newContext();
  const strangerPage = await stranger.newPage();
  await signIn(strangerPage, s.base, markup, "whatever");
  checkSame("a username that is markup is refused", (await strangerPage.textContent("#login-error"))?.trim(), "Invalid username or password.");
  checkSame("the sign-in form gives the markup back as text", await strangerPage.inputValue("#account"), markup);
  checkSame("the sign-in page shows no element made of the username", await strangerPage.locator('img[src="x"]').count(), 0);

  // A session cookie nobody was given.
  await stranger.clearCookies();
  await stranger.addCookies([{ name: "quorix_portal", value: "a".repeat(32), url: s.base, secure: true, httpOnly: true, sameSite: "Strict" }]);
  await strangerPage.goto(`${s.base}/devices`);
  check("a made-up session cookie lands on sign-in", new URL(strangerPage.url()).pathname === "/login", strangerPage.url());
  const given = await sessionCookie(stranger, s.base);
  check("a made-up session id is replaced, not adopted", given && given.value !== "a".repeat(32), given?.value);
  await stranger.close();

  // An expired token in the other account's session: the server refuses it
  // and the visitor is back at sign-in.
  const expired = await newContext();
  const expiredPage = await expired.newPage();
  await signIn(expiredPage, s.base, otherAccount, otherPassword);
  const answer = await rig({ do: "expire", session: (await sessionCookie(expired, s.base))?.value ?? "" });
  check("the test put an expired token into the session", answer.ok === true, answer.error || "");
  await expiredPage.goto(`${s.base}/devices`);
  check("a session whose token expired lands on sign-in", new URL(expiredPage.url()).pathname === "/login", expiredPage.url());
  check("the expired session shows none of the account's devices", !(await pageText(expiredPage)).includes(theirs));
  checkSame("sign-in says the session ended", (await expiredPage.textContent("#login-notice"))?.trim().slice(0, 24), "Your session has ended (");
  await expired.close();

  // A withdrawn key: every token it signed stops working.
  const rekeyed = await rig({ do: "rekey" });
  check("the test replaced the session key", rekeyed.ok === true, rekeyed.error || "");
  await page.goto(`${s.base}/devices`);
  checkSame("a session signed with the old key lands on sign-in", path(), "/login");
  check("the withdrawn session shows no device", !(await pageText(page)).includes(mine));
  await signIn(page, s.base, s.account, s.password);
  checkSame("signing in again works with the new key", path(), "/devices");
  checkSame("and lists the account's device", await listed(), before);
});

