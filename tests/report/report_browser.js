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

  // The title names what ran: the program and its arguments.
  const named = { demo: "inkpanel_demo", inkpanel: "inkpanel --backend virtual --out" };
  const title = await page.evaluate(() => ({ doc: document.title, h1: document.getElementById("title").textContent,
    run: JSON.parse(document.getElementById("run-data").textContent).what_ran }));
  check(named[name] !== undefined && title.h1 === title.run && title.run.startsWith(named[name]) &&
    title.doc.startsWith(title.run), name + ": the title names what ran: " + JSON.stringify(title.doc));

  // The table lists every refresh with the bytes the page counts for it, and
  // -v said the same for what it sent; a row's link shows its frame.
  const rows = await page.evaluate(() => [...document.querySelectorAll("#refresh-table tbody tr")].map((tr) =>
    [...tr.cells].map((td) => td.textContent)));
  const data = await page.evaluate(() => JSON.parse(document.getElementById("run-data").textContent).frames);
  check(rows.length === Math.min(frames, 500) && rows.every((r, i) => r[0] === String(data[i][0]) &&
    r[3] === data[i][5].toLocaleString("en-US") && r[2] === data[i][3]),
    name + ": the table has a row for each of " + rows.length + " refreshes, with its kind and bytes");
  const verbose = path.join(dir, "verbose.txt");
  if (fs.existsSync(verbose)) {
    const said = [...fs.readFileSync(verbose, "utf8").matchAll(/^inkpanel: (\d+) SPI bytes/gm)].map((m) => Number(m[1]));
    check(said.length === data.length && said.every((b, i) => b === data[i][5]),
      name + ": -v said " + JSON.stringify(said) + " SPI bytes, the page " + JSON.stringify(data.map((f) => f[5])));
  }
  const lastRow = rows.length - 1;
  await page.evaluate((i) => document.querySelectorAll("#refresh-table a.to-frame")[i].click(), lastRow);
  const fromRow = await page.evaluate(() => window.inkpanelReport.current());
  check(fromRow === data[lastRow][0], name + ": the table's link " + data[lastRow][0] + " shows frame " + fromRow);

  // Any two frames compare: the marks are the pixels in which the two pictures differ.
  if (frames >= 3) {
    const cmp = await page.evaluate(async () => {
      const run = JSON.parse(document.getElementById("run-data").textContent);
      const full = new Map(run.full);
      const numbers = run.frames.map((f) => f[0]).filter((n) => full.has(n));
      const a = numbers[numbers.length - 1], b = numbers[0];
      const decode = (src) => new Promise((ok) => {
        const img = new Image();
        img.onload = () => {
          const c = document.createElement("canvas"); c.width = 250; c.height = 122;
          const g = c.getContext("2d"); g.drawImage(img, 0, 0, 250, 122);
          ok(g.getImageData(0, 0, 250, 122).data);
        };
        img.src = src;
      });
      const [pa, pb] = await Promise.all([decode(full.get(a)), decode(full.get(b))]);
      let differ = 0;
      for (let i = 0; i < pa.length; i += 4) differ += (pa[i] < 128) !== (pb[i] < 128);
      document.getElementById("thumb-" + a).click();
      const sel = document.getElementById("compare");
      sel.value = String(b);
      sel.dispatchEvent(new Event("change"));
      await new Promise((r) => setTimeout(r, 300));
      const pic = document.getElementById("picture");
      return { a, b, differ, marked: pic.dataset.marked, note: document.getElementById("changes-note").textContent };
    });
    check(cmp.marked === String(cmp.differ) && cmp.differ > 0 && cmp.note === "changes against frame " + cmp.b,
      name + ": frame " + cmp.a + " against frame " + cmp.b + ": " + cmp.marked + " pixels marked, " + cmp.differ +
      " differ (" + cmp.note + ")");
    await page.evaluate(() => {
      const sel = document.getElementById("compare");
      sel.value = ""; sel.dispatchEvent(new Event("change"));
      document.getElementById("show-changes").checked = false;
    });
  }

  // The whole run on the timeline: how it ends shows (the deep sleep band
  // past the end), the warning markers are whole, and console labels never
  // overlap, whatever the zoom.
  const timeline = await page.evaluate(async () => {
    const r = window.inkpanelReport;
    r.view(0, 1e15);
    await new Promise((ok) => requestAnimationFrame(ok));
    const c = document.getElementById("timeline");
    const g = c.getContext("2d");
    const dpr = window.devicePixelRatio || 1;
    const run = JSON.parse(document.getElementById("run-data").textContent);
    const band = (key, rgb) => {
      const row = r.row(key);
      const d = g.getImageData(0, Math.round((row.y + row.h / 2) * dpr), c.width, 1).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) n += d[i] === rgb[0] && d[i + 1] === rgb[1] && d[i + 2] === rgb[2];
      return n / dpr;
    };
    // A warning's marker, once in the whole view and once with its time at the right edge.
    const marker = () => {
      const row = r.row("warnings");
      const d = g.getImageData(0, Math.round((row.y + row.h - 5) * dpr), c.width, 1).data;
      let n = 0, last = -1;
      for (let x = 0; x < c.width; x++)
        if (d[4 * x] > 150 && d[4 * x + 1] < 110 && d[4 * x + 2] < 110) { n++; last = x; }
      return [n / dpr, last / dpr];
    };
    let [red, rightmost] = marker();
    if (run.warnings.length) {
      const t = run.warnings[run.warnings.length - 1][0];
      r.view(t - r.runEnd / 4, t);
      const [n, last] = marker();
      red = Math.min(red, n);
      rightmost = Math.max(rightmost, last);
      r.view(0, 1e15);
    }
    const overlaps = [];
    for (const view of [[0, 1e15], [0, r.runEnd / 8], [r.runEnd / 3, r.runEnd / 2], [r.runEnd * 0.9, r.runEnd * 1.2]]) {
      r.view(view[0], view[1]);
      const l = r.consoleLabels();
      for (let i = 1; i < l.length; i++) if (l[i].a < l[i - 1].b) overlaps.push(l[i - 1].text + " / " + l[i].text);
    }
    const lastSleep = run.lanes.sleep.steps.length ? run.lanes.sleep.after ^ ((run.lanes.sleep.steps.length - 1) & 1)
      : run.lanes.sleep.first;
    return { sleepPx: band("sleep", [0x7a, 0x6f, 0xc0]), asleep: lastSleep === 1, warnings: run.warnings.length,
      red: red / dpr, rightmost: rightmost / dpr, width: c.clientWidth, overlaps: overlaps };
  });
  if (timeline.asleep)
    check(timeline.sleepPx >= 40, name + ": the deep sleep the run ends in shows on the timeline (" + timeline.sleepPx + " px)");
  if (timeline.warnings)
    check(timeline.red >= 8 && timeline.rightmost < timeline.width - 1, name + ": warning markers are whole (" +
      timeline.red + " px wide at their base, the last ends at x " + timeline.rightmost + " of " + timeline.width + ")");
  check(timeline.overlaps.length === 0, name + ": console labels do not overlap" +
    (timeline.overlaps.length ? ": " + timeline.overlaps.slice(0, 3).join(" | ") : ""));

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
