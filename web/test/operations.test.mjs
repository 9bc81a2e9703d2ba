// The WebAssembly build's pixels: literals worked by hand, every layout the
// functions take against the native build, and every 8-bit colour.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as qova from '../qova.js';

import { fixedSamples, nativeResults, skipNative } from './native.mjs';

const rgb = (pixels) => ({ data: Uint8Array.from(pixels.flat()), width: pixels.length, height: 1, channels: 3 });

describe('literals', () => {
  // Saturation -100 leaves each pixel's intensity, (r + g + b) / 3, in all three.
  test('saturation -100 gives the grey of the intensity', () => {
    const out = qova.saturation(rgb([[200, 100, 0], [255, 0, 0], [10, 200, 30], [7, 7, 7]]), { strength: -100 });
    assert.deepEqual([...out.data], [100, 100, 100, 85, 85, 85, 80, 80, 80, 7, 7, 7]);
  });
  // (10, 200, 30): intensity 80, saturation 1 - 10 / 80. Moved all the way to the pole at 120 degrees, red and
  // blue are the smallest, 10, and green the rest of 3 x 80.
  test('hue 100 puts a green on its pole', () => {
    assert.deepEqual([...qova.hue(rgb([[10, 200, 30]]), { strength: 100 }).data], [10, 220, 10]);
  });
  test('strength 0 changes nothing', () => {
    const image = { data: fixedSamples(Uint16Array, 5 * 3 * 4), width: 5, height: 3, channels: 4 };
    for (const op of ['saturation', 'hue']) assert.deepEqual(qova[op](image, { strength: 0 }).data, image.data);
  });
  test('alpha passes through and grey stays grey', () => {
    const image = { data: fixedSamples(Uint8Array, 64 * 2), width: 64, height: 1, channels: 2 };
    assert.deepEqual(qova.saturation(image, { strength: 80 }).data, image.data);
    const rgba = { data: fixedSamples(Uint8ClampedArray, 64 * 4), width: 8, height: 8 };
    const out = qova.hue(rgba, { strength: 50, poles: [200] });
    for (let i = 3; i < out.data.length; i += 4) assert.equal(out.data[i], rgba.data[i]);
  });
});

describe('where the result goes', () => {
  const image = () => ({ data: fixedSamples(Uint8ClampedArray, 6 * 4 * 4), width: 6, height: 4 });
  test('a new image of the same kind, the input untouched', () => {
    const input = image();
    const before = input.data.slice();
    const out = qova.saturation(input, { strength: 40 });
    assert.notEqual(out.data, input.data);
    assert.ok(out.data instanceof Uint8ClampedArray);
    assert.deepEqual([out.width, out.height, out.channels], [6, 4, 4]);
    assert.deepEqual(input.data, before);
    assert.notDeepEqual(out.data, before);
  });
  test('in place: the input itself, holding the result', () => {
    const input = image();
    const expected = qova.saturation(input, { strength: 40 }).data;
    assert.equal(qova.saturation(input, { strength: 40, inPlace: true }), input);
    assert.deepEqual(input.data, expected);
  });
  test('a chain is its steps one after another', () => {
    const input = image();
    const steps = [{ op: 'saturation', strength: 20 }, { op: 'hue', strength: -30, poles: [45.5] }];
    const stepByStep = qova.hue(qova.saturation(input, { strength: 20 }), { strength: -30, poles: [45.5] });
    assert.deepEqual(qova.chain(input, steps).data, stepByStep.data);
  });
});

// Every operation spelt several ways, over every layout, against the native build.
const spellings = [
  [{ op: 'saturation', strength: 30 }],
  [{ op: 'saturation', strength: -55 }],
  [{ op: 'hue', strength: 40 }],
  [{ op: 'hue', strength: -60, poles: [30, 210.5] }],
  [{ op: 'hue', strength: 100, poles: [359.9, 0.1] }],
  [{ op: 'bandpass', centre: 520, bandwidth: 60 }],
  [{ op: 'bandpass', centre: 577, bandwidth: 20, order: 1, linear: false }],
  [{ op: 'bandpass', centre: 700, bandwidth: 30, order: -2 }],
  [{ op: 'saturation', strength: 20 }, { op: 'hue', strength: 30, poles: [90] }, { op: 'bandpass', centre: 470, bandwidth: 40 }],
];
const layouts = [[Uint8Array, 3], [Uint8ClampedArray, 4], [Uint8Array, 1], [Uint16Array, 3], [Uint16Array, 2], [Uint16Array, 4]];

test('every operation and layout gives the native build\'s samples', { skip: skipNative }, (t) => {
  t.mock.method(console, 'warn', () => {});  // the centre off the locus
  const jobs = [];
  for (const [type, channels] of layouts) {
    const image = { data: fixedSamples(type, 37 * 23 * channels), width: 37, height: 23, channels };
    for (const steps of spellings) jobs.push({ image, steps });
  }
  const expected = nativeResults(jobs);
  jobs.forEach(({ image, steps }, i) => {
    const name = `${steps.map((s) => s.op).join('+')} on ${image.data.constructor.name} x ${image.channels}`;
    const got = qova.chain(image, steps).data;
    if (steps.every((s) => s.op !== 'bandpass' || s.linear === false)) {
      assert.deepEqual(got, expected[i], name);
    } else {  // linear light: pow from another C library (musl's); measured over 3 million 16-bit samples: 13 apart
      const apart = got.reduce((most, v, j) => Math.max(most, Math.abs(v - expected[i][j])), 0);
      assert.ok(apart <= (got instanceof Uint16Array ? 16 : 1), `${name}: ${apart} apart`);
    }
  });
});

test('every 8-bit colour: hue and saturation give the native build\'s samples', { skip: skipNative }, () => {
  const every = new Uint8Array(256 * 256 * 256 * 3);
  for (let c = 0; c < 256 * 256 * 256; ++c) every.set([c >> 16, (c >> 8) & 255, c & 255], c * 3);
  const image = { data: every, width: 4096, height: 4096, channels: 3 };
  const cases = [[{ op: 'saturation', strength: 30 }], [{ op: 'hue', strength: -60, poles: [30, 210.5] }]];
  const expected = nativeResults(cases.map((steps) => ({ image, steps })));
  cases.forEach((steps, i) => assert.ok(Buffer.from(qova.chain(image, steps).data).equals(Buffer.from(expected[i])),
                                        steps[0].op));
});
