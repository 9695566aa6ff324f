// Opens report.html pages in headless Chromium (Debian's, driven by
// puppeteer-core) and checks them as a person would use them:
//   node report_browser.js <puppeteer folder> <chromium> <screenshot folder> <run folder>...
// Each run folder holds report.html and log.txt (the decoded wire log). For
// each page: no script error and no request that leaves the page; as many
// frames as the log has refreshes; clicking a refresh on the timeline shows
// its frame; the window outlined on the frame is the one the log's RAM writes
// cover, and it is drawn; the changed-pixels toggle marks pixels; the player
// steps; the timeline zooms with keys. A screenshot of each page is kept.
// A copy of a page with a script put into it runs its own script only.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");

const [pptrDir, chromium, shotDir, ...runs] = process.argv.slice(2);
let puppeteer;
try {
  puppeteer = require(path.resolve(pptrDir, "node_modules", "puppeteer-core"));
} catch (e) {
  console.log("SKIPPED: puppeteer-core is not in " + pptrDir + " (scripts/setup.sh installs it)");
  process.exit(0);
}

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.log("FAIL " + what);
  } else {
    console.log("ok   " + what);
  }
}

// What the log says each refresh wrote: for every 0x24 group since the
// previous refresh began, the visible part of the lines and X bytes it
// covers (X first, as this driver writes), in panel pixels and lines.
function expectedAreas(log) {
  const byFrame = new Map();
  let mode = 0x03, xw = [0, 15], pending = [], running = [];
  for (const line of log.split("\n")) {
    let m;
    if (/RST low: reset/.test(line)) { mode = 0x03; xw = [0, 15]; }
    else if ((m = /0x11 data entry mode ([0-9A-F]{2})/.exec(line))) mode = parseInt(m[1], 16);
    else if ((m = /0x44 RAM X window (\d+)\.\.(\d+)/.exec(line))) xw = [Number(m[1]), Number(m[2])];
    else if ((m = /0x24 RAM write (\d+) bytes from X (\d+) line (\d+)/.exec(line))) {
      const n = Number(m[1]), x = Number(m[2]), y = Number(m[3]);
      const width = Math.abs(xw[1] - xw[0]) + 1;
      const lines = Math.ceil(n / width);
      const yInc = (mode & 2) !== 0;
      let l0 = yInc ? y : y - lines + 1, l1 = yInc ? y + lines - 1 : y;
      let b0 = Math.min(xw[0], xw[1]), b1 = n < width ? x + n - 1 : Math.max(xw[0], xw[1]);
      if (n < width) b0 = x;
      l0 = Math.max(0, l0); l1 = Math.min(249, l1); b1 = Math.min(15, b1);
      const area = [b0 * 8, Math.min(121, b1 * 8 + 7), l0, l1];
      // The same area written twice before a refresh is one window.
      if (l0 <= l1 && b0 <= b1 && !pending.some((p) => p.join() === area.join())) pending.push(area);
    } else if (/0x20 master activation: (full|partial) refresh/.test(line)) { running = pending; pending = []; }
    else if ((m = /refresh done: .*, frame (\d+)/.exec(line))) byFrame.set(Number(m[1]), running);
  }
  return byFrame;
}

async function checkRun(browser, dir) {
  const name = path.basename(dir);
  const page = await browser.newPage();
  const errors = [];
  const outside = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("request", (r) => { const u = r.url(); if (!u.startsWith("data:") && !u.startsWith("file:")) outside.push(u); });
  await page.setViewport({ width: 1280, height: 1000 });
  const url = "file://" + path.resolve(dir, "report.html");
  const t0 = Date.now();
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
  const loadMs = Date.now() - t0;
  const readyMs = await page.evaluate(() => Number(document.body.dataset.readyMs));
  const log = fs.readFileSync(path.join(dir, "log.txt"), "utf8");
  const refreshes = (log.match(/refresh done:/g) || []).length;
  const frames = await page.evaluate(() => window.inkpanelReport.frames);
  const size = fs.statSync(path.join(dir, "report.html")).size;
  console.log(name + ": report.html " + size + " bytes, ready " + readyMs + " ms after navigation began (" + loadMs +
    " ms to the test), " + frames + " frames");
  check(frames === refreshes && refreshes > 0, name + ": " + frames + " frames on the page, " + refreshes + " refreshes in log.txt");

  // Timeline: a click on each of a few refreshes shows its frame, with the
  // window the log's writes cover outlined on it.
  const expected = expectedAreas(log);
  const picks = [...new Set([0, 1, Math.floor(frames / 2), frames - 1].filter((i) => i >= 0 && i < frames))];
  for (const i of picks) {
    const number = await page.evaluate((i) => {
      const f = window.inkpanelReport;
      const info = JSON.parse(document.getElementById("run-data").textContent).frames[i];
      f.showTime((info[1] + info[2]) / 2);
      return info[0];
    }, i);
    await new Promise((r) => setTimeout(r, 50));
    const pt = await page.evaluate((i) => window.inkpanelReport.refreshPoint(i), i);
    await page.evaluate((y) => window.scrollTo(0, Math.max(0, y - 300)), pt.y);
    const vp = await page.evaluate((i) => window.inkpanelReport.refreshPoint(i), i);
    const scroll = await page.evaluate(() => [window.scrollX, window.scrollY]);
    await page.mouse.click(vp.x - scroll[0], vp.y - scroll[1]);
    const shown = await page.evaluate(() => ({
      current: window.inkpanelReport.current(),
      canvas: document.getElementById("picture").dataset.frame,
      info: document.getElementById("info-frame").textContent,
      window: document.getElementById("picture").dataset.window,
    }));
    check(shown.current === number && shown.canvas === String(number) && shown.info.startsWith(number + " of"),
      name + ": click on refresh " + number + " on the timeline shows frame " + shown.current);
    const want = (expected.get(number) || []).map((a) => a.join(",")).join(";");
    check(shown.window === want, name + ": frame " + number + " window outlined " + JSON.stringify(shown.window) +
      ", log.txt " + JSON.stringify(want));
    // The outline is drawn: the pixel at the top-left corner of each area is orange.
    const drawn = await page.evaluate(() => {
      const c = document.getElementById("picture");
      const z = Number(document.getElementById("zoom").value);
      const g = c.getContext("2d");
      return c.dataset.window.split(";").filter(Boolean).map((s) => {
        const [x0, , , l1] = s.split(",").map(Number);
        const d = g.getImageData((249 - l1) * z, x0 * z, 1, 1).data;
        return d[0] > 200 && d[1] > 80 && d[1] < 170 && d[2] < 60;
      });
    });
    check(drawn.every(Boolean), name + ": frame " + number + " outline drawn on the picture (" + drawn.length + " areas)");
  }

  // Changed pixels: a frame that changed pixels shows them in red.
  const changedFrame = await page.evaluate(() =>
    JSON.parse(document.getElementById("run-data").textContent).frames.findIndex((f, i) => i > 0 && f[6] > 0));
  if (changedFrame > 0) {
    await page.evaluate((i) => document.getElementById("thumb-" + (i + 1)) && document.getElementById("thumb-" + (i + 1)).click(), changedFrame);
    await page.click("#show-changes");
    await page.waitForFunction(() => {
      const c = document.getElementById("picture");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      // #d21e1e (black now) or #f4a3a3 (white now)
      for (let i = 0; i < d.length; i += 4)
        if ((d[i] === 0xd2 && d[i + 1] === 0x1e && d[i + 2] === 0x1e) || (d[i] === 0xf4 && d[i + 1] === 0xa3 && d[i + 2] === 0xa3)) return true;
      return false;
    }, { timeout: 5000 }).then(() => check(true, name + ": changed pixels marked on frame " + (changedFrame + 1)),
      () => check(false, name + ": changed pixels marked on frame " + (changedFrame + 1)));
    await page.click("#show-changes");
  }

  // The player steps through the frames (as fast as shown).
  await page.evaluate(() => { document.getElementById("thumb-1") && document.getElementById("thumb-1").click(); });
  await page.select("#speed", "0");
  const before = await page.evaluate(() => window.inkpanelReport.current());
  await page.click("#play");
  await new Promise((r) => setTimeout(r, 400));
  const after = await page.evaluate(() => window.inkpanelReport.current());
  await page.click("#play");
  check(frames < 2 || after > before, name + ": the player went from frame " + before + " to " + after);

  // Keys on the timeline: 0 shows all, + halves the span, - doubles it.
  await page.focus("#timeline");
  await page.keyboard.press("0");
  const span = async () => page.evaluate(() => { const d = document.getElementById("timeline").dataset; return d.t1 - d.t0; });
  await new Promise((r) => setTimeout(r, 50));
  const all = await span();
  await page.keyboard.press("+");
  await new Promise((r) => setTimeout(r, 50));
  const zoomed = await span();
  check(Math.abs(zoomed - all / 2) < all * 0.01, name + ": + on the timeline zooms in (" + all + " -> " + zoomed + " us)");
  await page.keyboard.press("0");

  // Warnings: a run without any says so at the top; one with them lists them.
  const warn = await page.evaluate(() => ({
    none: !document.getElementById("no-warnings").hidden,
    listed: document.querySelectorAll("#warnings li").length,
    total: JSON.parse(document.getElementById("run-data").textContent).warning_count,
  }));
  check(warn.total === 0 ? warn.none && warn.listed === 0 : !warn.none && warn.listed > 0,
    name + ": warnings " + warn.total + ", listed " + warn.listed + (warn.none ? ", 'no warnings' shown" : ""));

  // For the screenshot: the last frame that changed pixels, the timeline on
  // the command groups that led to its refresh.
  await page.evaluate(() => {
    const r = window.inkpanelReport;
    const frames = JSON.parse(document.getElementById("run-data").textContent).frames;
    let i = frames.length - 1;
    while (i > 0 && frames[i][6] === 0) i--;
    const fig = document.getElementById("thumb-" + frames[i][0]);
    if (fig) fig.click();
    r.view(frames[i][1] - 2500, frames[i][1] + 1500);
    window.scrollTo(0, 0);
  });
  await new Promise((r) => setTimeout(r, 100));
  const shot = path.join(shotDir, name + ".png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log(name + ": screenshot " + shot);
  check(errors.length === 0, name + ": no script errors" + (errors.length ? ": " + errors.join(" | ") : ""));
  check(outside.length === 0, name + ": no request leaves the page" + (outside.length ? ": " + outside.join(" ") : ""));
  await page.close();
}

// The page's Content-Security-Policy lets its own script run (by its hash)
// and nothing else: a copy of a written page with an inline script and an
// inline event handler put into it, as an escaping fault in the run's data
// would, still works, and neither of them runs.
async function checkInjected(browser, dir) {
  const name = path.basename(dir) + " with injected script";
  const html = fs.readFileSync(path.join(dir, "report.html"), "utf8");
  const injected = '<script>window.injected = "inline script";</script>' +
    '<img src="data:," onerror="window.injected = \'event handler\'">';
  check(html.includes("</body>"), name + ": the page has a </body> to put the script before");
  const file = path.join(dir, "report-injected.html");
  fs.writeFileSync(file, html.replace("</body>", injected + "</body>"));
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.refused = [];
    document.addEventListener("securitypolicyviolation", (e) => window.refused.push(e.violatedDirective));
  });
  await page.goto("file://" + path.resolve(file), { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 200));
  const seen = await page.evaluate(() => ({ injected: window.injected, refused: window.refused,
    frames: window.inkpanelReport && window.inkpanelReport.frames }));
  check(seen.frames > 0, name + ": the page's own script ran (" + seen.frames + " frames)");
  check(seen.injected === undefined, name + ": the injected script did not run" +
    (seen.injected ? " (" + seen.injected + " ran)" : ""));
  check(seen.refused.length >= 2 && seen.refused.every((d) => d.startsWith("script-src")),
    name + ": the policy refused both: " + JSON.stringify(seen.refused));
  await page.close();
  fs.rmSync(file);
}

(async () => {
  if (!fs.existsSync(chromium)) {
    console.log("SKIPPED: no Chromium at " + chromium + " (scripts/setup.sh installs Debian's chromium)");
    process.exit(0);
  }
  fs.mkdirSync(shotDir, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "inkpanel-report-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  if (process.getuid?.() === 0) args.push("--no-sandbox"); // Chromium refuses root without it
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: args,
    ignoreDefaultArgs: ["--enable-automation"], timeout: 60000 });
  try {
    for (const dir of runs) await checkRun(browser, dir);
    await checkInjected(browser, runs[0]);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(failures ? failures + " check(s) failed" : "all checks passed");
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.log("FAIL " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
