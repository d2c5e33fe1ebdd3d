// The peer side of web_search_bench: npm playwright-core drives the same
// Chromium binary to the same local page. Cold: launch to the first rendered
// page; warm: a new page in the running browser, rendered and closed.
// Prints one JSON object with the timings in milliseconds.
import { chromium } from "playwright-core";

const [url, executablePath, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 20);
const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

async function render(browser) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load" });
  await page.content();
  await page.close();
}

const colds = [];
for (let i = 0; i < 3; i++) {
  const start = performance.now();
  const browser = await chromium.launch({ executablePath, headless: true, args });
  await render(browser);
  colds.push(performance.now() - start);
  await browser.close();
}
const browser = await chromium.launch({ executablePath, headless: true, args });
await render(browser);
const warms = [];
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  await render(browser);
  warms.push(performance.now() - start);
}
await browser.close();
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(JSON.stringify({ cold_ms: median(colds), warm_ms: median(warms) }));
