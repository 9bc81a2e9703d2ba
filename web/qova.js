// qova for JavaScript: the hue, saturation and band filter operations on
// pixels in memory, in Node, browsers and workers. The functions are made
// from the operations' description, which the WebAssembly module carries;
// each copies the pixels into the module's memory, runs the operation there
// and copies them back, into the same array or a new one.
import createQovaCore from './dist/qova_core.mjs';

const core = await createQovaCore();

/** The operations, their parameters (name, type, range, default, unit, help) and the band filter's locus. */
export const description = JSON.parse(core.UTF8ToString(core._qova_description()));

const kBadArgument = 1;  // the core's code for a value out of range or malformed

function failure(code) {
  const message = core.UTF8ToString(core._qova_message());
  return code === kBadArgument ? new RangeError(message) : new Error(message);
}

function check(code) {
  if (code !== 0) throw failure(code);
}

function shown(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return value.constructor?.name ?? 'an object';
  return typeof value === 'string' ? `the string '${value}'` : `${typeof value} ${String(value)}`;
}

// A value as the core's one text form reads it, or a TypeError.
function textOf(parameter, value) {
  const { name, type } = parameter;
  if (type === 'flag') {
    if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false, not ${shown(value)}`);
    return String(value);
  }
  if (type === 'poles') {
    if (typeof value === 'string' || typeof value?.length !== 'number')
      throw new TypeError(`${name} must be an array of degrees, not ${shown(value)}`);
    // Each pole as the tenths of a degree it is kept in, written back as the text form reads it.
    return Array.from(value, (pole) => {
      if (typeof pole !== 'number') throw new TypeError(`${name} must be an array of degrees, not one holding ${shown(pole)}`);
      const tenths = core._qova_pole_tenths(pole);
      if (tenths < 0) throw new RangeError(`${name}: ${pole} ${core.UTF8ToString(core._qova_message())}`);
      return (tenths / 10).toFixed(tenths % 10 ? 1 : 0);
    }).join(',');
  }
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${shown(value)}`);
  return String(value);
}

// One step of the chain the module is set to: its operator, then each parameter given.
function addStep(name, values, allowed) {
  const kind = description.operators.findIndex((info) => info.name === name);
  if (kind < 0) throw new TypeError(`no operation '${name}' (there are ${description.operators.map((i) => i.name).join(', ')})`);
  if (values === null || typeof values !== 'object')
    throw new TypeError(`${name} takes its parameters as an object, not ${shown(values)}`);
  const info = description.operators[kind];
  for (const key of Object.keys(values))
    if (!allowed.has(key) && !info.parameters.some((p) => p.name === key))
      throw new TypeError(`${name} has no parameter '${key}' (it takes ${info.parameters.map((p) => p.name).join(', ')})`);
  check(core._qova_add(kind));
  info.parameters.forEach((parameter, index) => {
    const value = values[parameter.name];
    if (value === undefined || (value === null && parameter.type === 'poles')) {
      if (parameter.required) throw new TypeError(`${name} needs ${parameter.name}`);
      return;
    }
    check(core.ccall('qova_set', 'number', ['number', 'string'], [index, textOf(parameter, value)]));
  });
}

const warned = new Set();

// Sets and prepares the chain; says its warnings (a band filter's centre off the locus), each once.
function prepare(steps) {
  core._qova_begin();
  for (const [name, values, allowed] of steps) addStep(name, values, allowed);
  check(core._qova_prepare());
  for (const warning of core.UTF8ToString(core._qova_warning()).split('\n')) {
    if (!warning || warned.has(warning)) continue;
    warned.add(warning);
    console.warn(`qova: ${warning}`);
  }
}

const kSampleTypes = [Uint8Array, Uint8ClampedArray, Uint16Array];

function whole(name, value, least, most) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${shown(value)}`);
  if (!Number.isInteger(value) || value < least || value > most)
    throw new RangeError(`${name} must be a whole number between ${least} and ${most}, not ${value}`);
  return value;
}

// The pixels of an ImageData, or of { data, width, height, channels }.
function pixelsOf(image) {
  if (image === null || typeof image !== 'object')
    throw new TypeError(`the image must be an ImageData or { data, width, height, channels }, not ${shown(image)}`);
  const { data } = image;
  if (!kSampleTypes.some((type) => data instanceof type))
    throw new TypeError(`the image's data must be a Uint8Array, Uint8ClampedArray or Uint16Array, not ${shown(data)}`);
  const width = whole('width', image.width, 1, 0x7fffffff);
  const height = whole('height', image.height, 1, 0x7fffffff);
  // ImageData has no channels: its pixels are RGBA.
  const channels = whole('channels', image.channels ?? (data instanceof Uint8ClampedArray ? 4 : undefined), 1, 4);
  if (data.length !== width * height * channels)
    throw new RangeError(`the image's data holds ${data.length} samples, not the ${width * height * channels} of ` +
                         `${width} × ${height} pixels of ${channels} channels`);
  return { image, data, width, height, channels };
}

// The pixels through the prepared chain, into `data` itself or a new image like the input.
function run(pixels, inPlace) {
  const { image, data, width, height, channels } = pixels;
  const bits = data instanceof Uint16Array ? 16 : 8;
  const at = core._qova_buffer(data.byteLength);
  if (!at) throw new RangeError(`not enough memory for an image of ${data.byteLength} bytes`);
  const view = () => new data.constructor(core.HEAPU8.buffer, at, data.length);  // memory may move as it grows
  view().set(data);
  check(core._qova_apply(width, height, channels, bits));
  if (inPlace) {
    data.set(view());
    return image;
  }
  const out = view().slice();
  if (typeof ImageData !== 'undefined' && image instanceof ImageData) return new ImageData(out, width, height);
  return { data: out, width, height, channels };
}

function inPlaceOf(options) {
  const inPlace = options?.inPlace ?? false;
  if (typeof inPlace !== 'boolean') throw new TypeError(`inPlace must be true or false, not ${shown(inPlace)}`);
  return inPlace;
}

const kOptions = new Set(['inPlace']);
const kStepKeys = new Set(['op']);

function operationFunction(info) {
  const fn = (image, options = {}) => {
    const pixels = pixelsOf(image);
    prepare([[info.name, options, kOptions]]);
    return run(pixels, inPlaceOf(options));
  };
  Object.defineProperty(fn, 'name', { value: info.name });
  return fn;
}

/** Each operation as a function (image, { ...parameters, inPlace }) → image, by name. */
export const operations = Object.fromEntries(description.operators.map((info) => [info.name, operationFunction(info)]));
export const { saturation, hue, bandpass } = operations;

function stepsOf(steps) {
  if (!Array.isArray(steps) || steps.length === 0)
    throw new TypeError(`a chain is a non-empty array of steps such as { op: 'hue', strength: 30 }, not ${shown(steps)}`);
  return steps.map((step) => {
    if (step === null || typeof step !== 'object' || typeof step.op !== 'string')
      throw new TypeError(`a chain's step is an object with op naming the operation, not ${shown(step)}`);
    return [step.op, step, kStepKeys];
  });
}

/** Operations one after another over the image: steps such as [{ op: 'saturation', strength: 20 }, { op: 'hue', strength: 30 }]. */
export function chain(image, steps, options = {}) {
  const pixels = pixelsOf(image);
  prepare(stepsOf(steps));
  return run(pixels, inPlaceOf(options));
}

/**
 * What a step does, as a picture of it draws it: for hue and saturation the output level of each input level
 * (3600 tenths of a degree; 1000 levels), for the band filter its weight at each wavelength of the locus.
 */
export function curve(step) {
  prepare(stepsOf([step]));
  const stack = core.stackSave();
  try {
    const count = core.stackAlloc(4);
    const at = core._qova_curve(0, count);
    const n = core.HEAP32[count >> 2];
    if (!at || n === 0) throw new Error(`the ${step.op} operator failed`);
    return new Float64Array(core.HEAPF64.buffer, at, n).slice();
  } finally {
    core.stackRestore(stack);
  }
}

/**
 * The module's memory: `total`, the bytes of its WebAssembly memory (it grows to hold the largest image and never
 * shrinks), and `inUse`, those its allocator has handed out and not had back.
 */
export function memory() {
  return { total: core.HEAPU8.buffer.byteLength, inUse: core._qova_heap_in_use() };
}
