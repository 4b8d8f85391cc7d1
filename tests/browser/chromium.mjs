// Headless Chromium for the browser tests: the one on PATH, or $CHROMIUM
// (users' browsers are installed in many places), started with what a
// closed network needs and, as root only, without its sandbox.
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('no Chromium on PATH: set CHROMIUM');
}

export function launchChromium(viewport, extraArgs = []) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', ...extraArgs];
  // Chromium's sandbox will not start as root; users' runs keep it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), args, defaultViewport: viewport });
}
