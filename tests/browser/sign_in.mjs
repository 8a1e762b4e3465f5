// A customer signs in: a wrong password is told apart from nothing else, the
// fifth wrong one locks the account's sign-in even for the right password,
// the right one lands on the devices page with a new session id, and every
// answer carries the cookie flags and the content security policy.
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD (signs in),
// QUORIX_BRAKE_ACCOUNT, QUORIX_BRAKE_PASSWORD (an account this journey locks).
import { check, checkSame, journey, pageText, sessionCookie, settings, signIn } from "./lib.mjs";

const s = settings();
const brakeAccount = s.need("QUORIX_BRAKE_ACCOUNT");
const brakePassword = s.need("QUORIX_BRAKE_PASSWORD");

function checkCookie(label, cookie) {
  check(`${label}: the session cookie is set`, cookie !== null);
  if (!cookie) return;
  check(`${label}: the session cookie is Secure`, cookie.secure === true);
  check(`${label}: the session cookie is HttpOnly`, cookie.httpOnly === true);
  checkSame(`${label}: the session cookie is SameSite=Strict`, cookie.sameSite, "Strict");
}

function checkPolicy(label, response) {
  const headers = response?.headers() ?? {};
  const policy = headers["content-security-policy"] ?? "";
  check(`${label}: the answer carries the content security policy`,
    /(^|;)\s*default-src 'self'\s*(;|$)/.test(policy), JSON.stringify(policy));
  check(`${label}: the answer is not stored`, /(^|,)\s*no-store\s*(,|$)/.test(headers["cache-control"] ?? ""),
    JSON.stringify(headers["cache-control"]));
}

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();

  // A private page sends a stranger to sign-in.
  const first = await page.goto(`${s.base}/devices`);
  check("a stranger asking for the devices lands on sign-in",
    new URL(page.url()).pathname === "/login", page.url());
  checkPolicy("the sign-in page", first);
  const before = await sessionCookie(context, s.base);
  checkCookie("before sign-in", before);

  // Wrong password.
  let answer = await signIn(page, s.base, s.account, s.password + "x");
  checkSame("a wrong password answers 401", answer.status(), 401);
  checkPolicy("a refused sign-in", answer);
  checkSame("a wrong password shows the error", (await page.textContent("#login-error"))?.trim(),
    "Invalid username or password.");
  check("a wrong password signs nobody in", (await page.locator("#signed-in-as").count()) === 0);
  checkSame("the typed username stays in the form", await page.inputValue("#account"), s.account);

  // An unknown account reads exactly like a wrong password.
  await signIn(page, s.base, "nobody-here", s.password);
  checkSame("an unknown account shows the same error", (await page.textContent("#login-error"))?.trim(),
    "Invalid username or password.");

  // The right password.
  answer = await signIn(page, s.base, s.account, s.password);
  checkSame("the right password answers 303 See Other", answer.status(), 303);
  check("the right password lands on the devices page",
    new URL(page.url()).pathname === "/devices", page.url());
  checkSame("the page names the signed-in account", (await page.textContent("#signed-in-as"))?.trim(), s.account);
  checkSame("the devices page has its heading", (await page.textContent("h1"))?.trim(), "Your devices");
  const after = await sessionCookie(context, s.base);
  checkCookie("after sign-in", after);
  check("the session id changes at sign-in", before && after && before.value !== after.value);
  const devices = await page.reload();
  checkPolicy("the devices page", devices);
  check("the devices page answers 200 after a reload", devices.status() === 200);

  // The session id the visitor had before signing in is worth nothing now.
  const planted = await newContext();
  await planted.addCookies([{ ...before, sameSite: "Strict" }]);
  const plantedPage = await planted.newPage();
  await plantedPage.goto(`${s.base}/devices`);
  check("the id from before sign-in does not open the devices page",
    new URL(plantedPage.url()).pathname === "/login", plantedPage.url());
  await planted.close();

  // The brake: five wrong passwords lock the account's sign-in, the right
  // one included, with the message that says so.
  const locked = await newContext();
  const lockedPage = await locked.newPage();
  const statuses = [];
  for (let i = 0; i < 5; i++) {
    const r = await signIn(lockedPage, s.base, brakeAccount, `${brakePassword}-${i}`);
    statuses.push(r.status());
  }
  checkSame("five wrong passwords each answer 401", statuses.join(","), "401,401,401,401,401");
  answer = await signIn(lockedPage, s.base, brakeAccount, brakePassword);
  const message = (await lockedPage.textContent("#login-error"))?.trim() ?? "";
  check("after five wrong passwords the right one meets \"too many attempts\"",
    /too many attempts/i.test(message), JSON.stringify(message));
  checkSame("the locked sign-in answers 429", answer.status(), 429);
  check("the locked account stays signed out",
    new URL(lockedPage.url()).pathname === "/login" && (await lockedPage.locator("#signed-in-as").count()) === 0,
    lockedPage.url());
  // The lock is the account's: another account signs in meanwhile.
  check("another account is not locked with it",
    (await page.goto(`${s.base}/devices`)).status() === 200 && (await pageText(page)).includes("Your devices"));
  await locked.close();
});
