// Bad input: each mistake is one error of the right class with the core's
// message, the caller's pixels are left as they were, and nothing the module
// allocates outlives a call, good or bad.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qova from '../qova.js';

import { fixedSamples } from './native.mjs';

const image = () => ({ data: fixedSamples(Uint8Array, 4 * 3 * 3), width: 4, height: 3, channels: 3 });
const hue = (options) => (img) => qova.hue(img, { inPlace: true, ...options });

// [what, call on a fresh image, error class, message]
const mistakes = [
  ['no image', () => qova.hue(null, { strength: 1 }), TypeError, /the image must be an ImageData or .*, not null/],
  ['a plain array of samples', (img) => qova.hue({ ...img, data: [...img.data] }, { strength: 1 }), TypeError,
   /data must be a Uint8Array, Uint8ClampedArray or Uint16Array, not an array/],
  ['float samples', (img) => qova.hue({ ...img, data: new Float32Array(36) }, { strength: 1 }), TypeError, /not Float32Array/],
  ['width 0', (img) => qova.hue({ ...img, width: 0 }, { strength: 1 }), RangeError, /width must be a whole number between 1 and/],
  ['width as text', (img) => qova.hue({ ...img, width: '4' }, { strength: 1 }), TypeError, /width must be a number, not the string '4'/],
  ['five channels', (img) => qova.hue({ ...img, channels: 5 }, { strength: 1 }), RangeError, /channels must be a whole number between 1 and 4, not 5/],
  ['no channels for a Uint8Array', (img) => qova.hue({ ...img, channels: undefined }, { strength: 1 }), TypeError, /channels must be a number/],
  ['a size the data does not hold', (img) => qova.hue({ ...img, height: 4 }, { strength: 1 }), RangeError,
   /^the image's data holds 36 samples, not the 48 of 4 × 4 pixels of 3 channels$/],
  ['strength out of range', hue({ strength: 101 }), RangeError, /^strength must be between -100 and 100, not 101$/],
  ['strength not whole', hue({ strength: 1.5 }), RangeError, /^strength needs a whole number, not '1.5'$/],
  ['strength NaN', hue({ strength: NaN }), RangeError, /^strength needs a whole number between -100 and 100, not 'NaN'$/],
  ['strength as text', hue({ strength: '30' }), TypeError, /^strength must be a number, not the string '30'$/],
  ['strength left out', (img) => qova.saturation(img, {}), TypeError, /^saturation needs strength$/],
  ['a NaN pole', hue({ strength: 1, poles: [30, NaN] }), RangeError, /^poles: NaN is not a number of degrees between 0 and 360$/],
  ['a pole past 360', hue({ strength: 1, poles: [400] }), RangeError, /^poles: 400 is not between 0 and 360 degrees$/],
  ['a pole with two decimals', hue({ strength: 1, poles: [30.25] }), RangeError, /^poles: 30.25 is not a number of degrees with at most one decimal$/],
  ['no poles', hue({ strength: 1, poles: [] }), RangeError, /^poles needs at least one pole/],
  ['poles as text', hue({ strength: 1, poles: '30,60' }), TypeError, /^poles must be an array of degrees/],
  ['a pole as text', hue({ strength: 1, poles: ['30'] }), TypeError, /^poles must be an array of degrees, not one holding the string '30'$/],
  ['a misspelt parameter', hue({ strenght: 1 }), TypeError, /^hue has no parameter 'strenght' \(it takes strength, poles\)$/],
  ['a flag as text', (img) => qova.bandpass(img, { centre: 500, bandwidth: 50, linear: 'no' }), TypeError, /^linear must be true or false/],
  ['bandwidth out of range', (img) => qova.bandpass(img, { centre: 500, bandwidth: 1 }), RangeError, /^bandwidth must be between 2 and 100000, not 1$/],
  ['inPlace as text', (img) => qova.hue(img, { strength: 1, inPlace: 'yes' }), TypeError, /^inPlace must be true or false/],
  ['an empty chain', (img) => qova.chain(img, []), TypeError, /^a chain is a non-empty array of steps/],
  ['a step without op', (img) => qova.chain(img, [{ strength: 3 }]), TypeError, /^a chain's step is an object with op/],
  ['an unknown operation', (img) => qova.chain(img, [{ op: 'sharpen' }]), TypeError, /^no operation 'sharpen' \(there are saturation, hue, bandpass\)$/],
  ['a bad later step', (img) => qova.chain(img, [{ op: 'saturation', strength: 3 }, { op: 'hue', strength: 300 }], { inPlace: true }),
   RangeError, /^strength must be between -100 and 100, not 300$/],
];

test('each mistake is one clear error and leaves the pixels as they were', () => {
  for (const [what, call, type, message] of mistakes) {
    const img = image();
    const before = img.data.slice();
    assert.throws(() => call(img), (e) => e.constructor === type && message.test(e.message), what);
    assert.deepEqual(img.data, before, what);
  }
});

test('a centre off the locus runs, and is said once', (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  for (let i = 0; i < 3; ++i) qova.bandpass(image(), { centre: 720, bandwidth: 40 });
  assert.deepEqual(warn.mock.calls.map((c) => c.arguments),
                   [['qova: centre 720 nm lies outside the spectral locus (380..698 nm): every pixel will be dimmed']]);
});

test('a good call after a bad one runs the good one', () => {
  const expected = qova.hue(image(), { strength: 40 }).data;
  assert.throws(() => qova.hue(image(), { strength: 400 }));
  assert.deepEqual(qova.hue(image(), { strength: 40 }).data, expected);
});

test('10,000 calls, good and bad, keep the memory they started with', () => {
  const big = { data: fixedSamples(Uint16Array, 64 * 64 * 4), width: 64, height: 64, channels: 4 };
  const run = (i) => {
    if (i % 2) return qova.chain(big, [{ op: 'saturation', strength: i % 100 }, { op: 'hue', strength: 5, poles: [i % 360] }]);
    const [, call] = mistakes[i % mistakes.length];
    try {
      call(image());
    } catch {
      // every one throws: checked above
    }
    return null;
  };
  for (let i = 0; i < 1000; ++i) run(i);  // every mistake and pole, so that the module's strings and caches have their size
  const start = qova.memory();
  for (let i = 0; i < 10000; ++i) run(i);
  const end = qova.memory();
  assert.equal(end.total, start.total);
  // The allocator's count moves by a few bytes with the order of frees; one allocation left behind a call would
  // add at least 16 bytes a call, 160,000 in all.
  assert.ok(Math.abs(end.inUse - start.inUse) < 1024, `${end.inUse - start.inUse} bytes more in use`);
});
