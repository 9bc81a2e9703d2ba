// The playground's worker: holds the opened image and runs the operations
// on it, away from the page's thread. Messages in:
//   { type: 'image', width, height, data }      the picture, RGBA (its buffer moves here)
//   { type: 'run', id, steps, scale }            the chain over the image (scale 1) or a copy shrunk by scale
//   { type: 'curve', id, step }                  what a step does, as its picture draws it
//   { type: 'shrunk', id, scale }                the image shrunk by scale, as it goes in
// and out: { type: 'ready', description }, { type: 'result', id, width, height, data, ms },
// { type: 'curve', id, values }, { type: 'error', id, message }.
import { chain, curve, description } from '../qova.js';

let image = null;
const shrunk = new Map();  // scale → the image shrunk by it, made once

// The image shrunk by a whole factor, each pixel the mean of its square (alpha too).
function shrink(scale) {
  if (scale === 1) return image;
  if (shrunk.has(scale)) return shrunk.get(scale);
  const width = Math.floor(image.width / scale), height = Math.floor(image.height / scale);
  const data = new Uint8ClampedArray(width * height * 4);
  const sums = new Uint32Array(4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      sums.fill(0);
      for (let dy = 0; dy < scale; ++dy) {
        const row = ((y * scale + dy) * image.width + x * scale) * 4;
        for (let i = 0; i < scale * 4; ++i) sums[i & 3] += image.data[row + i];
      }
      for (let c = 0; c < 4; ++c) data[(y * width + x) * 4 + c] = Math.round(sums[c] / (scale * scale));
    }
  }
  const small = { data, width, height, channels: 4 };
  shrunk.set(scale, small);
  return small;
}

self.onmessage = ({ data: message }) => {
  const { type, id } = message;
  try {
    if (type === 'image') {
      image = { data: new Uint8ClampedArray(message.data), width: message.width, height: message.height, channels: 4 };
      shrunk.clear();
    } else if (type === 'run') {
      const start = performance.now();
      const out = chain(shrink(message.scale), message.steps);
      const ms = performance.now() - start;
      self.postMessage({ type: 'result', id, width: out.width, height: out.height, data: out.data.buffer, ms },
                       [out.data.buffer]);
    } else if (type === 'shrunk') {
      const { data, width, height } = shrink(message.scale);
      const copy = data.slice();
      self.postMessage({ type: 'result', id, width, height, data: copy.buffer, ms: 0 }, [copy.buffer]);
    } else if (type === 'curve') {
      self.postMessage({ type: 'curve', id, values: curve(message.step) });
    }
  } catch (e) {
    self.postMessage({ type: 'error', id, message: e.message });
  }
};

self.postMessage({ type: 'ready', description });
