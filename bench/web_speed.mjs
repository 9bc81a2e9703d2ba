// The WebAssembly build's speed, side by side in one run with
//   native:     the Python module (the native core, one thread), timed by Debian's python3;
//   wasm-vips:  libvips in WebAssembly, the LCh route (sRGB → LCh, chroma scaled or hue turned, → sRGB), one thread;
//   jimp:       Jimp's color() with saturate or hue,
// on hue and saturation at 224 x 224 and 12 megapixels (RGB, 8 bits; Jimp's own RGBA). Each figure is the
// median over rounds, the contenders taking turns round by round, of the time per call (a new output each call);
// Jimp at 12 MP takes the first round only.
//   node bench/web_speed.mjs [ROUNDS]      (after a build with QOVA_WEB: web/dist holds the module)
// The peers come from the npm registry into bench/web/node_modules, for this script only.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

const here = fileURLToPath(new URL('.', import.meta.url));
const rounds = Number(process.argv[2] ?? 5);
if (!existsSync(`${here}web/node_modules/wasm-vips`)) execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: `${here}web`, stdio: 'inherit' });
const require = createRequire(`${here}web/package.json`);
const { Jimp } = require('jimp');
const Vips = (await import(require.resolve('wasm-vips'))).default;
const qova = await import('../web/qova.js');
const vips = await Vips();
vips.concurrency(1);

const sizes = [[224, 224, 50], [4000, 3000, 1]];  // width, height, calls a round
const strength = 30;

function pixels(width, height, channels) {
  const data = new Uint8Array(width * height * channels);
  for (let i = 0; i < data.length; ++i) data[i] = (Math.imul(i + 1, 2654435761) >>> 24) & 255;
  if (channels === 4) for (let i = 3; i < data.length; i += 4) data[i] = 255;
  return data;
}

// The native module: one python3 call a round, the same pixels made the same way.
function native(op, width, height, calls) {
  const script = `
import sys, time, numpy as np, qova
w, h, n, op = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
i = np.arange(1, w * h * 3 + 1, dtype=np.uint64)
img = (((i * 2654435761) & 0xffffffff) >> 24).astype(np.uint8).reshape(h, w, 3)
f = (lambda: qova.hue(img, ${strength})) if op == 'hue' else (lambda: qova.saturation(img, ${strength}))
f()
t = time.perf_counter()
for _ in range(n): f()
print((time.perf_counter() - t) / n * 1e6)`;
  return Number(execFileSync('/usr/bin/python3', ['-c', script, width, height, calls, op], {
    env: { ...process.env, PYTHONPATH: process.env.QOVA_PYTHONPATH ?? `${here}../build/python` }, encoding: 'utf8',
  }));
}

// Each timing starts with the garbage of the last one collected: Jimp's hundreds of megabytes are not
// collected on another contender's time.
setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc');

function timed(f, calls) {
  f();
  collect();
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) f();
  return Number(process.hrtime.bigint() - start) / calls / 1000;
}

function contenders(op, width, height) {
  const rgb = { data: pixels(width, height, 3), width, height, channels: 3 };
  const jimp = new Jimp({ width, height, data: Buffer.from(pixels(width, height, 4)) });
  const lch = (image) => (op === 'hue' ? image.linear([1, 1, 1], [0, 0, strength]) : image.linear([1, 1 + strength / 100, 1], [0, 0, 0]));
  return {
    'qova (wasm)': () => qova[op](rgb, { strength }),
    'wasm-vips LCh': () => {
      // Each image wasm-vips hands out is freed by hand.
      const images = [vips.Image.newFromMemory(rgb.data, width, height, 3, 'uchar')];
      images.push(images.at(-1).colourspace('lch'));
      images.push(lch(images.at(-1)));
      images.push(images.at(-1).colourspace('srgb'));
      images.push(images.at(-1).cast('uchar'));
      const bytes = images.at(-1).writeToMemory();
      for (const image of images) image.delete();
      return bytes;
    },
    'jimp color()': () => jimp.clone().color([{ apply: op === 'hue' ? 'hue' : 'saturate', params: [strength] }]),
  };
}

const cpu = readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/)[1];
console.log(`${cpu}; native kernels: ${execFileSync('/usr/bin/python3', ['-c', 'import qova; print(qova.kernels)'], {
  env: { ...process.env, PYTHONPATH: process.env.QOVA_PYTHONPATH ?? `${here}../build/python` }, encoding: 'utf8' }).trim()}; ` +
            `Node ${process.version}; ${rounds} rounds, medians`);
console.log(`${'case'.padEnd(24)} ${'contender'.padEnd(16)} ${'time'.padStart(12)}  ${'native / this'.padStart(13)}`);
for (const [width, height, calls] of sizes) {
  for (const op of ['hue', 'saturation']) {
    const runs = contenders(op, width, height);
    const times = { native: [] };
    for (const name of Object.keys(runs)) times[name] = [];
    for (let r = 0; r < rounds; ++r) {
      times.native.push(native(op, width, height, calls));
      for (const [name, f] of Object.entries(runs)) {
        if (name.startsWith('jimp') && width * height > 1e6 && r > 0) continue;  // 40 s a call: the first round only
        times[name].push(timed(f, calls));
      }
    }
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const base = median(times.native);
    for (const [name, list] of Object.entries(times)) {
      const us = median(list);
      const shown = us >= 10000 ? `${(us / 1000).toFixed(1)} ms` : `${us.toFixed(0)} µs`;
      console.log(`${`${op} ${width}x${height}`.padEnd(24)} ${name.padEnd(16)} ${shown.padStart(12)}  ${(base / us).toFixed(2).padStart(12)}×`);
    }
  }
}
