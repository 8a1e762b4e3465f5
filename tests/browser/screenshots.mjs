// The sign-in, devices and configuration pages at a phone's width (390 px)
// and a desktop's (1280 px): a screenshot of each under the build
// directory, for people to look at, and the checks a machine can make of the
// layout (nothing wider than the screen, every control reachable).
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD,
// QUORIX_DEVICE (a connected device of the account), QUORIX_SCREENSHOTS.
import { check, checkSame, journey, screenshot, settings, signIn } from "./lib.mjs";

const s = settings();
const device = s.need("QUORIX_DEVICE");

// Each page with what shows it is that page and not another.
const pages = [
  ["login", null, "#login-form"],
  ["devices", "/devices", `tr[data-device="${device}"]`],
  ["config", `/devices/config?name=${encodeURIComponent(device)}`, "#device-config"],
  ["package", "/package", "#no-package, #package"],
];

await journey(async ({ newContext }) => {
  for (const width of [390, 1280]) {
    const context = await newContext({ viewport: { width, height: width === 390 ? 844 : 900 } });
    const page = await context.newPage();
    for (const [name, path, shown] of pages) {
      if (path === null) {
        await page.goto(`${s.base}/login`);
      } else {
        if (new URL(page.url()).pathname === "/login") {
          const signedIn = await signIn(page, s.base, s.account, s.password);
          checkSame(`signing in at ${width} px answers 303`, signedIn.status(), 303);
        }
        const answer = await page.goto(`${s.base}${path}`);
        checkSame(`${name} at ${width} px answers 200`, answer.status(), 200);
      }
      checkSame(`${name} at ${width} px is that page`, await page.locator(shown).count(), 1);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(`${name} at ${width} px fits the screen's width`, overflow <= 0, `${overflow} px wider than the screen`);
      // Every button and link on the page can be seen (none pushed off or
      // shrunk to nothing).
      const hidden = await page.evaluate(() =>
        [...document.querySelectorAll("main a, main button, main input:not([type=hidden]), header a, header button")]
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width < 1 || r.height < 1 || r.right > window.innerWidth + 1 || r.left < -1;
          })
          .map((e) => e.id || e.className || e.textContent.trim()));
      check(`${name} at ${width} px shows every control`, hidden.length === 0, hidden.join(", "));
      const styled = await page.evaluate(() => getComputedStyle(document.body).fontFamily !== "" && document.styleSheets.length > 0);
      check(`${name} at ${width} px has its style sheet`, styled);
      const file = await screenshot(page, `portal-${name}-${width}`);
      console.log(`   screenshot ${file}`);
    }
    await context.close();
  }
});
