// Mirador, a IIIF viewer of other people's making, opens a manifest of the
// server in headless Chromium: the manifest is read, its first canvas's
// image service is asked for tiles, and nothing goes wrong on the way.
//
//   node mirador.mjs MANIFEST_URL
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const [manifest] = process.argv.slice(2);
const here = fileURLToPath(new URL('.', import.meta.url));


const browser = await launchChromium({ width: 1200, height: 800 }, ['--allow-file-access-from-files']);
try {
  const page = await browser.newPage();
  const problems = [];
  const served = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('response', (response) => {
    if (response.url().startsWith('http')) {
      served.push(response.url());
      if (response.status() >= 400) problems.push(response.status() + ': ' + response.url());
    }
  });
  page.setDefaultTimeout(30000);
  await page.goto('file://' + here + 'mirador.html?manifest=' + encodeURIComponent(manifest));
  // The window shows the manifest's label once Mirador has read it, and
  // tiles of the first canvas are asked for once it draws.
  const label = await (await fetch(manifest)).json().then((m) => m.label.none[0]);
  await page.waitForFunction((text) => document.body.innerText.includes(text), {}, label);
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((r) => /\/iiif\/3\/[^/]+\/[^/]+\/[^/]+\/0\/default\.jpg/.test(r.name)));
  const tiles = served.filter((url) => /\/iiif\/3\/.*default\.jpg/.test(url)).length;
  if (problems.length) throw new Error(problems.join('\n'));
  console.log('Mirador opened ' + manifest + ' ("' + label + '"): ' + tiles + ' images from the image service');
} finally {
  await browser.close();
}
