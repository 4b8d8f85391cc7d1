// The archive's pages in a real headless Chromium, driven as a person would
// use them: search for a drawing by its srcdocid, open the sheet it finds,
// wait for its tiles, zoom to full resolution, and compare what the screen
// shows with the sheet's own pels.  Every sheet holds the same asymmetric
// mark stored under another orientation, so each must look the same.
//
//   node viewer.mjs BASE_URL EXPECTED.json
//
// EXPECTED.json: {"width", "height", "rows": ["0101...", ...] (1 black),
// "sheets": [{"srcdocid", "orientation"}]}.  Chromium is the one on PATH
// or in $CHROMIUM; exits non-zero with the reason on the first mismatch.
import { readFileSync } from 'node:fs';
import { launchChromium } from './chromium.mjs';
import { PNG } from 'pngjs';

const [base, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(expectedFile, 'utf8'));


function fail(message) {
  console.error('browser test: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

const browser = await launchChromium({ width: 1000, height: 800, deviceScaleFactor: 1 }, ['--window-size=1000,800']);
const problems = [];
try {
  const page = await browser.newPage();
  page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()); });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('requestfailed', (request) => problems.push('request failed: ' + request.url()));
  page.on('response', (response) => { if (response.status() >= 400) problems.push(response.status() + ': ' + response.url()); });
  page.setDefaultTimeout(20000);

  for (const sheet of expected.sheets) {
    await page.goto(base + '/', { waitUntil: 'load' });
    await page.type('#q', sheet.srcdocid);
    await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
    const link = await page.waitForSelector('#results li a');
    await Promise.all([page.waitForNavigation(), link.click()]);
    if (!page.url().startsWith(base + '/view/')) fail(sheet.srcdocid + ': the result opened ' + page.url());

    await page.waitForFunction(() => window.viewer && viewer.world.getItemCount() > 0 && viewer.world.getItemAt(0).getFullyLoaded());
    const records = await page.$eval('#records', (node) => node.textContent);
    if (!records.includes(sheet.srcdocid)) fail(sheet.srcdocid + ': the records beside the sheet do not show it: ' + records);

    await page.click('#full');
    await page.waitForFunction(() => {
      const item = viewer.world.getItemAt(0);
      return Math.abs(viewer.viewport.getZoom(true) - item.imageToViewportZoom(1)) < 1e-9 && item.getFullyLoaded() &&
        !viewer.world.needsDraw();
    });
    await new Promise((resolve) => setTimeout(resolve, 200)); // the last frame on screen
    const origin = await page.evaluate(() => {
      const item = viewer.world.getItemAt(0);
      const p = item.imageToViewerElementCoordinates(new OpenSeadragon.Point(0, 0));
      const size = item.getContentSize();
      return { x: p.x, y: p.y, width: size.x, height: size.y };
    });
    if (origin.width !== expected.width || origin.height !== expected.height)
      fail(sheet.srcdocid + ': the viewer shows ' + origin.width + ' x ' + origin.height + ' pels, not ' + expected.width + ' x ' + expected.height);

    const shot = PNG.sync.read(await (await page.$('#viewer')).screenshot());
    let wrong = 0;
    for (let y = 0; y < expected.height; ++y) {
      for (let x = 0; x < expected.width; ++x) {
        const sx = Math.floor(origin.x + x + 0.5), sy = Math.floor(origin.y + y + 0.5);
        if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) { ++wrong; continue; }
        const i = (sy * shot.width + sx) * 4;
        const dark = (shot.data[i] + shot.data[i + 1] + shot.data[i + 2]) / 3 < 128;
        if (dark !== (expected.rows[y][x] === '1')) ++wrong;
      }
    }
    const share = wrong / (expected.width * expected.height);
    if (share > 0.002)
      fail(sheet.srcdocid + ' (orientation ' + sheet.orientation + '): ' + wrong + ' of ' + expected.width * expected.height + ' pels differ on screen');
    console.log(sheet.srcdocid + ' (orientation ' + sheet.orientation + '): ' + (expected.width * expected.height - wrong) + ' pels as the sheet shows them');
  }
  if (problems.length) fail(problems.join('\n'));
} finally {
  await browser.close();
}
