// A customer adds a device, downloads its configuration and connects: the
// browser's download (NAME.conf) brings a tunnel up from the cli node, the
// devices page then shows the handshake and the traffic, and the QR code on
// the configuration page reads back as exactly the same text.
//
// Environment: QUORIX_PORTAL_URL, QUORIX_ACCOUNT, QUORIX_PASSWORD,
// QUORIX_DEVICE (the name to add), QUORIX_DOWNLOADS (where files are saved),
// QUORIX_ZBARIMG (the QR reader; the QR check is skipped, and says so, without).
// Asks the test: tunnel (from a file), traffic.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check, checkSame, journey, rig, screenshot, settings, signIn } from "./lib.mjs";

const s = settings();
const device = s.need("QUORIX_DEVICE");
const downloads = s.need("QUORIX_DOWNLOADS");
mkdirSync(downloads, { recursive: true });

await journey(async ({ newContext }) => {
  const context = await newContext();
  const page = await context.newPage();
  await signIn(page, s.base, s.account, s.password);

  await page.fill("#create-name", device);
  await Promise.all([page.waitForURL(`${s.base}/devices`), page.click("#create-submit")]);
  check("adding a device says so", (await page.textContent("#flash"))?.includes(`"${device}" created`));
  const row = page.locator(`tr[data-device="${device}"]`);
  checkSame("the new device is listed once", await row.count(), 1);
  checkSame("a device never connected shows no handshake", (await row.locator(".handshake").textContent())?.trim(), "never");
  checkSame("the new device is enabled", (await row.locator(".state").textContent())?.trim(), "enabled");

  // The configuration page and the browser's download of the file.
  await Promise.all([page.waitForURL(/\/devices\/config\?/), row.locator(".config-link").click()]);
  const shown = await page.textContent("#device-config");
  check("the configuration page shows the configuration", shown?.includes("[Interface]") && shown.includes("PrivateKey"));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#device-download")]);
  checkSame("the download is named after the device", download.suggestedFilename(), `${device}.conf`);
  const file = join(downloads, download.suggestedFilename());
  await download.saveAs(file);
  const saved = readFileSync(file, "utf8");
  checkSame("the downloaded file is the configuration the page shows", saved, shown);

  const up = await rig({ do: "tunnel", file, device });
  check("the downloaded file is exactly the device's configuration", up.same === true, up.error || "");
  check("a tunnel from the cli node with the downloaded file reaches the server", up.ping === true, up.error || "");

  // The handshake and the bytes show on the devices page.
  const moved = await rig({ do: "traffic" });
  check("the test moved bytes through the tunnel", moved.ok === true, moved.error || "");
  await page.goto(`${s.base}/devices`);
  const handshake = (await row.locator(".handshake").textContent())?.trim() ?? "";
  check("the devices page shows a recent handshake",
    /^(just now|\d+ seconds? ago|1 minute ago)$/.test(handshake), JSON.stringify(handshake));
  const received = (await row.locator(".received").textContent())?.trim() ?? "";
  const sent = (await row.locator(".sent").textContent())?.trim() ?? "";
  check("the devices page shows bytes received", received !== "" && received !== "0 B", JSON.stringify(received));
  check("the devices page shows bytes sent", sent !== "" && sent !== "0 B", JSON.stringify(sent));
  await screenshot(page, "device-connected");

  // The QR code, as the configuration page loads it.
  const [qr] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === "/devices/qr"),
    page.goto(`${s.base}/devices/config?name=${encodeURIComponent(device)}`),
  ]);
  checkSame("the QR code answers a PNG", qr.headers()["content-type"], "image/png");
  const width = await page.locator("#device-qr").evaluate((img) => img.complete ? img.naturalWidth : 0);
  check("the QR image renders on the page", width > 0, `natural width ${width}`);
  const zbarimg = s.env("QUORIX_ZBARIMG");
  if (!zbarimg) {
    console.log("skip the QR code reads back as the configuration: zbarimg is not installed");
  } else {
    const png = join(downloads, `${device}-qr.png`);
    writeFileSync(png, await qr.body());
    // Only QR codes are looked for, as a phone's WireGuard app does: zbar's
    // linear symbologies can see a stray bar code in a QR code's modules.
    const only = ["--set", "*.enable=0", "--set", "qrcode.enable=1"];
    let read = "";
    try {
      read = execFileSync(zbarimg, ["--raw", "-q", ...only, png], { encoding: "utf8", timeout: 10000 });
    } catch (error) {
      read = `zbarimg failed: ${error.message}`;
    }
    checkSame("the QR code reads back as exactly the downloaded configuration", read, saved + "\n");
  }
});
