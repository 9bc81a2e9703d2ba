// The native build's results, the reference the WebAssembly build is held
// to: the Python package (built natively by the same CMake project), run by
// Debian's python3 over the same pixels. QOVA_PYTHONPATH names its folder
// (CTest sets it); without it these tests are skipped.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const nativeFolder = process.env.QOVA_PYTHONPATH;
export const skipNative = nativeFolder ? false : 'QOVA_PYTHONPATH (the native Python module) is not set';

/**
 * Each job's pixels { data, width, height, channels } through its `steps` by the native module, in one run of
 * Python: new typed arrays, in the jobs' order.
 */
export function nativeResults(jobs) {
  const work = mkdtempSync(join(tmpdir(), 'qova-native-'));
  try {
    const described = jobs.map(({ image: { data, width, height, channels }, steps }, i) => {
      const src = join(work, `in${i}`);
      writeFileSync(src, new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
      const dtype = data instanceof Uint16Array ? 'uint16' : 'uint8';
      return { src, dst: join(work, `out${i}`), width, height, channels, dtype, steps };
    });
    writeFileSync(join(work, 'jobs.json'), JSON.stringify(described));
    const run = spawnSync('/usr/bin/python3', [new URL('native.py', import.meta.url).pathname, join(work, 'jobs.json')],
                          { env: { ...process.env, PYTHONPATH: nativeFolder }, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`native.py failed: ${run.stderr}`);
    return jobs.map(({ image: { data } }, i) => {
      const bytes = readFileSync(described[i].dst);
      return new data.constructor(bytes.buffer, bytes.byteOffset, bytes.byteLength / data.BYTES_PER_ELEMENT);
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** Samples from a fixed sequence (a 32-bit multiplicative hash of the index): the same every run. */
export function fixedSamples(type, length, top = type === Uint16Array ? 65535 : 255) {
  const out = new type(length);
  for (let i = 0; i < length; ++i) out[i] = Math.floor(((Math.imul(i + 1, 2654435761) >>> 0) / 2 ** 32) * (top + 1));
  return out;
}
