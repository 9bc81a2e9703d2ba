// The playground page: an image opened or dropped, an operation and its
// controls built from the description, a before/after preview of at most
// two megapixels worked in a worker, the picture of what the operation does,
// and the full-size result downloaded as PNG.
const kPreviewPixels = 2_000_000;

const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const page = { timings: [], drawn: 0 };  // for tests and the curious: window.qovaPlayground
window.qovaPlayground = page;

let description = null;
let source = null;  // { width, height, name }
let scale = 1;
let before = null;  // the preview's input, ImageData
let after = null;   // its result
const values = {};  // operation → { parameter → value as the control holds it }

// ---- The worker, one request of each kind in flight; the newest waits ----
let nextId = 0;
const waiting = new Map();
function ask(message, transfer = []) {
  const id = ++nextId;
  worker.postMessage({ ...message, id }, transfer);
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
worker.onmessage = ({ data }) => {
  if (data.type === 'ready') {
    description = data.description;
    start();
    return;
  }
  const request = waiting.get(data.id);
  waiting.delete(data.id);
  if (data.type === 'error') request.reject(new Error(data.message));
  else request.resolve(data);
};

// ---- Controls from the description ----
function operationInfo() {
  return description.operators.find((info) => info.name === $('operation').value);
}

function control(info, p) {
  const held = values[info.name];
  const wrap = document.createElement('label');
  wrap.title = p.help;
  const caption = `${p.name}${p.unit ? ` (${p.unit})` : ''}`;
  if (p.type === 'flag') {
    wrap.className = 'flag';
    wrap.innerHTML = `<input type="checkbox" name="${p.name}"> ${caption}`;
    wrap.querySelector('input').checked = held[p.name];
  } else if (p.type === 'poles') {
    wrap.innerHTML = `${caption} <input type="text" name="${p.name}" placeholder="0, 120, 240 (clamped)">`;
    wrap.querySelector('input').value = held[p.name];
  } else {
    wrap.innerHTML = `${caption}<span class="row"><input type="range" min="${p.tryMin}" max="${p.tryMax}" step="1">` +
                     `<input type="number" name="${p.name}" min="${p.min}" max="${p.max}" step="1"></span>`;
    for (const input of wrap.querySelectorAll('input')) input.value = held[p.name];
    const [slider, number] = wrap.querySelectorAll('input');
    slider.addEventListener('input', () => { number.value = slider.value; });
    number.addEventListener('input', () => { slider.value = number.value; });
  }
  const help = document.createElement('small');
  help.textContent = p.help;
  wrap.append(help);
  return wrap;
}

function buildControls() {
  const info = operationInfo();
  values[info.name] ??= Object.fromEntries(info.parameters.map((p) => [
    p.name, p.type === 'flag' ? p.default === 1 : p.type === 'poles' ? '' : p.default]));
  $('summary').textContent = info.summary;
  $('controls').replaceChildren(...info.parameters.map((p) => control(info, p)));
}

// The step the controls say, or an error for text that is no list of numbers.
function step() {
  const info = operationInfo();
  const form = $('controls');
  const out = { op: info.name };
  for (const p of info.parameters) {
    const input = form.elements[p.name];
    if (p.type === 'flag') {
      out[p.name] = values[info.name][p.name] = input.checked;
    } else if (p.type === 'poles') {
      values[info.name][p.name] = input.value;
      const words = input.value.split(/[\s,]+/).filter(Boolean);
      if (words.some((w) => !/^[+-]?\d+(\.\d+)?$/.test(w))) throw new RangeError(`poles: '${input.value}' is not a list of degrees`);
      out[p.name] = words.length ? words.map(Number) : null;
    } else {
      out[p.name] = values[info.name][p.name] = Number(input.value);
    }
  }
  return out;
}

// ---- The preview ----
function drawPreview() {
  const canvas = $('preview');
  if (!before) return;
  const context = canvas.getContext('2d');
  context.putImageData(after ?? before, 0, 0);
  const split = Math.round(before.width * $('split').value / 100);
  if (split > 0) context.putImageData(before, 0, 0, 0, 0, split, before.height);
  if (split > 0 && split < before.width) {
    context.fillStyle = 'rgba(255, 255, 255, 0.9)';
    context.fillRect(split, 0, 1, before.height);
  }
}

let running = false, again = false;
async function update(startedAt = performance.now()) {
  if (!source) return;
  if (running) {
    again = true;
    return;
  }
  running = true;
  document.body.dataset.state = 'busy';
  try {
    const s = step();
    const result = await ask({ type: 'run', steps: [s], scale });
    after = new ImageData(new Uint8ClampedArray(result.data), result.width, result.height);
    drawPreview();
    const ms = performance.now() - startedAt;
    page.timings.push({ op: s.op, pixels: result.width * result.height, ms, workerMs: result.ms });
    status(`${s.op}: ${(result.width * result.height / 1e6).toFixed(1)} MP preview in ${ms.toFixed(0)} ms ` +
           `(the operation ${result.ms.toFixed(0)} ms)`);
    drawPlot(s);
  } catch (e) {
    status(e.message, true);
  }
  running = false;
  page.drawn += 1;
  if (again) {
    again = false;
    update();
  } else {
    document.body.dataset.state = 'idle';
  }
}

function status(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

// ---- The picture of what the operation does ----
// A wavelength's colour for the curve's fill (a piecewise ramp, for the eye only).
function spectral(nm) {
  const ramp = [[380, [97, 0, 97]], [440, [0, 0, 255]], [490, [0, 255, 255]], [510, [0, 255, 0]],
                [580, [255, 255, 0]], [645, [255, 0, 0]], [700, [127, 0, 0]]];
  const i = Math.max(1, ramp.findIndex(([at]) => at >= nm));
  const [[a, ca], [b, cb]] = [ramp[i - 1], ramp[i]];
  const t = Math.min(1, Math.max(0, (nm - a) / (b - a)));
  return `rgb(${ca.map((c, k) => Math.round(c + t * (cb[k] - c))).join(',')})`;
}

async function drawPlot(s) {
  let values;
  try {
    ({ values } = await ask({ type: 'curve', step: s }));
  } catch {
    return;
  }
  const canvas = $('plot');
  const c = canvas.getContext('2d');
  const [left, top, w, h] = [40, 10, canvas.width - 50, canvas.height - 45];
  c.clearRect(0, 0, canvas.width, canvas.height);
  c.strokeStyle = '#9aa5b1';
  c.strokeRect(left, top, w, h);
  c.fillStyle = '#3e4c59';
  c.font = '11px system-ui';
  const band = s.op === 'bandpass';
  const [first, last] = description.locus;
  const range = band ? 1 : s.op === 'hue' ? 3600 : 1000;
  const x = (i) => left + (w * i) / (values.length - 1);
  const y = (v) => top + h - (h * v) / range;
  if (band) {
    for (let i = 0; i < values.length; ++i) {
      c.fillStyle = spectral(first + i);
      c.fillRect(x(i), y(values[i]), Math.ceil(w / values.length) + 1, top + h - y(values[i]));
    }
    c.fillStyle = '#3e4c59';
    c.fillText(`${first} nm`, left, top + h + 14);
    c.fillText(`${last} nm`, left + w - 40, top + h + 14);
    c.fillText('1', 24, top + 10);
    c.fillText('0', 24, top + h);
    $('plot-caption').textContent = 'Weight by dominant wavelength: colours are dimmed by it.';
  } else {
    if (s.op === 'hue') {  // the input hues along the bottom
      for (let i = 0; i < w; ++i) {
        c.fillStyle = `hsl(${(360 * i) / w}, 90%, 50%)`;
        c.fillRect(left + i, top + h + 2, 1, 6);
      }
    }
    c.strokeStyle = '#1f2933';
    c.lineWidth = 1.5;
    c.beginPath();
    values.forEach((v, i) => {
      const jump = i > 0 && Math.abs(v - values[i - 1]) > range / 2;  // a hue wrapping round
      if (i === 0 || jump) c.moveTo(x(i), y(v));
      else c.lineTo(x(i), y(v));
    });
    c.stroke();
    c.fillStyle = '#3e4c59';
    const [low, high] = s.op === 'hue' ? ['0°', '360°'] : ['0', '1'];
    c.fillText(low, left, top + h + 22);
    c.fillText(high, left + w - 24, top + h + 22);
    c.fillText(high, 4, top + 10);
    c.fillText(low, 4, top + h);
    c.fillText('in →', left + w / 2 - 10, top + h + 22);
    c.save();
    c.translate(14, top + h / 2 + 14);
    c.rotate(-Math.PI / 2);
    c.fillText('out →', 0, 0);
    c.restore();
    $('plot-caption').textContent = s.op === 'hue'
      ? 'Output hue against input hue (at saturation 0.5).'
      : 'Output saturation against input saturation.';
  }
}

// ---- Opening, dropping and downloading ----
async function open(file) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const full = context.getImageData(0, 0, bitmap.width, bitmap.height);
  source = { width: full.width, height: full.height, name: file.name.replace(/\.[^.]*$/, '') };
  scale = 1;
  while (Math.floor(source.width / scale) * Math.floor(source.height / scale) > kPreviewPixels) ++scale;
  worker.postMessage({ type: 'image', width: full.width, height: full.height, data: full.data.buffer }, [full.data.buffer]);
  const shrunk = await ask({ type: 'shrunk', scale });
  before = new ImageData(new Uint8ClampedArray(shrunk.data), shrunk.width, shrunk.height);
  after = null;
  Object.assign($('preview'), { width: before.width, height: before.height });
  $('download').disabled = false;
  await update();
}

async function download() {
  status('working on the full image…');
  try {
    const result = await ask({ type: 'run', steps: [step()], scale: 1 });
    const canvas = new OffscreenCanvas(result.width, result.height);
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(result.data), result.width, result.height), 0, 0);
    const link = Object.assign(document.createElement('a'), {
      href: URL.createObjectURL(await canvas.convertToBlob({ type: 'image/png' })),
      download: `${source.name}-${$('operation').value}.png`,
    });
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    status(`${link.download}: ${result.width} × ${result.height}`);
  } catch (e) {
    status(e.message, true);
  }
}

function start() {
  $('operation').replaceChildren(...description.operators.map((info) => new Option(info.title, info.name)));
  buildControls();
  $('operation').addEventListener('change', () => {
    buildControls();
    update();
  });
  $('controls').addEventListener('input', (e) => update(e.timeStamp));
  $('controls').addEventListener('submit', (e) => e.preventDefault());
  $('split').addEventListener('input', drawPreview);
  $('preview').addEventListener('pointermove', (e) => {
    if (e.buttons !== 1) return;
    const box = e.target.getBoundingClientRect();
    $('split').value = Math.round((100 * (e.clientX - box.left)) / box.width);
    drawPreview();
  });
  $('file').addEventListener('change', () => $('file').files[0] && open($('file').files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
  });
  $('download').addEventListener('click', download);
  status('Open an image to begin.');
  document.body.dataset.state = 'idle';
}
