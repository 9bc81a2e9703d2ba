// The playground in a real browser: Debian's chromium, headless, driven by
// puppeteer-core over a server on 127.0.0.1. A PNG built byte by byte is
// opened, an operation set with the page's own controls, and the canvas
// and the downloaded PNG are held to the native tool's output for the same
// file, decoded by the browser. The time a 2-megapixel preview takes to
// update is printed (a figure, not a limit).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { crc32, deflateSync } from 'node:zlib';

import { serve } from '../scripts/serve.mjs';

const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const tool = process.env.QOVA_TOOL;
const puppeteer = await import('puppeteer-core').then((m) => m.default, () => null);
const skip = !puppeteer ? 'puppeteer-core is not installed (npm ci)' : !existsSync(chromium) ? `no ${chromium}`
           : !tool ? 'QOVA_TOOL (the native tool) is not set' : false;

// An 8-bit RGB PNG, written out chunk by chunk: no colour chunks, so sRGB.
function png(width, height, pixel) {
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB, deflate, filters, no interlace
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) rows.set(pixel(x, y), y * (1 + width * 3) + 1 + x * 3);  // filter 0 a row
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}
// Hues round the circle across, saturation down, a fixed scatter on top.
const scene = (x, y) => [(x * 7 + y * 3) & 255, (255 - x * 2 + ((x * y) >> 4)) & 255, (y * 5 + (x >> 1)) & 255];

describe('the playground', { skip }, () => {
  let work, server, browser, page;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'qova-page-'));
    server = await serve();
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: join(work, 'profile'),
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--no-first-run', '--disable-quic', '--force-color-profile=srgb'],
    });
    page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on('pageerror', (e) => console.error(`page: ${e.message}`));
    await page.goto(`${server.url}playground/`);
    await page.waitForSelector('body[data-state="idle"]');
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  // Sets the page's controls as a user does, and waits for the preview they ask for.
  async function operate(op, settings) {
    const drawn = await page.evaluate(() => window.qovaPlayground.drawn);
    await page.select('#operation', op);
    await page.waitForFunction((n) => window.qovaPlayground.drawn > n && document.body.dataset.state === 'idle', {}, drawn);
    for (const [name, value] of Object.entries(settings)) {
      const before = await page.evaluate(() => window.qovaPlayground.drawn);
      await page.$eval(`#controls [name="${name}"]`, (input, v) => {
        input.value = v;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, String(value));
      await page.waitForFunction((n) => window.qovaPlayground.drawn > n && document.body.dataset.state === 'idle', {}, before);
    }
  }

  // A PNG's pixels as the browser decodes them, RGBA.
  const decoded = (file) => page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    return Array.from(canvas.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, readFileSync(file).toString('base64'));

  test('the canvas and the download hold the tool\'s pixels', async () => {
    const input = join(work, 'scene.png'), expected = join(work, 'tool.png');
    writeFileSync(input, png(160, 120, scene));
    execFileSync(tool, ['hue', '--strength', '45', '--poles', '30,210.5', input, '-o', expected]);
    await (await page.$('#file')).uploadFile(input);
    await page.waitForFunction(() => window.qovaPlayground.drawn > 0 && document.body.dataset.state === 'idle');
    await operate('hue', { strength: 45, poles: '30, 210.5' });
    await page.$eval('#split', (split) => {
      split.value = 0;  // all of it after
      split.dispatchEvent(new Event('input'));
    });
    const canvas = await page.$eval('#preview', (c) => Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
    const tools = await decoded(expected);
    assert.equal(canvas.length, 160 * 120 * 4);
    assert.deepEqual(canvas, tools);
    assert.notDeepEqual(canvas, await decoded(input));

    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: work });
    await page.click('#download');
    await page.waitForFunction(() => /scene-hue\.png/.test(document.getElementById('status').textContent));
    const file = join(work, 'scene-hue.png');
    for (let i = 0; i < 100 && !existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(await decoded(file), tools);
  });

  test('a mistake in the controls is said on the page', async () => {
    await operate('hue', { strength: 10 });
    await page.$eval('#controls [name="poles"]', (input) => {
      input.value = '30, 400';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
    assert.equal(await page.$eval('#status', (s) => s.textContent), 'poles: 400 is not between 0 and 360 degrees');
  });

  test('a 2-megapixel preview: how long an update takes', async (t) => {
    const input = join(work, 'large.png');
    writeFileSync(input, png(1730, 1156, scene));
    const drawn = await page.evaluate(() => window.qovaPlayground.drawn);
    await (await page.$('#file')).uploadFile(input);
    await page.waitForFunction((n) => window.qovaPlayground.drawn > n && document.body.dataset.state === 'idle', {}, drawn);
    for (const op of ['saturation', 'hue']) {
      await operate(op, op === 'hue' ? { strength: 20, poles: '' } : { strength: 20 });
      const start = await page.evaluate(() => window.qovaPlayground.timings.length);
      for (const strength of [25, -30, 35, -40, 45, -50, 55]) await operate(op, { strength });
      const timings = await page.evaluate((n) => window.qovaPlayground.timings.slice(n), start);
      const ms = timings.map((s) => s.ms).sort((a, b) => a - b);
      const worker = timings.map((s) => s.workerMs).sort((a, b) => a - b);
      assert.equal(timings[0].pixels, 1730 * 1156);
      t.diagnostic(`${op}: 2.0 MP preview updated in ${ms[3].toFixed(0)} ms (median of 7; the operation ` +
                   `${worker[3].toFixed(0)} ms), ${process.env.QOVA_CPU ?? ''}`);
    }
    if (process.env.QOVA_SCREENSHOT) {  // the picture in docs/: the sample photo under the page's default hue
      await (await page.$('#file')).uploadFile(process.env.QOVA_SCREENSHOT_PHOTO);
      await page.waitForFunction(() => document.body.dataset.state === 'idle');
      await operate('hue', { strength: 60, poles: '30, 210' });
      await page.$eval('#split', (split) => {
        split.value = 50;
        split.dispatchEvent(new Event('input'));
      });
      await page.screenshot({ path: process.env.QOVA_SCREENSHOT, quality: 85 });  // a .jpg
    }
    assert.ok(readdirSync(work).length > 0);
  });
});
