// Compiled by package.test.mjs with tsc --strict: what the declarations
// must take, and (each after @ts-expect-error) what they must refuse.
import { bandpass, chain, curve, description, hue, saturation, type Pixels, type Step } from 'qova';

const rgb: Pixels<Uint8Array> = { data: new Uint8Array(12), width: 2, height: 2, channels: 3 };
const sameKind: Pixels<Uint8Array> = hue(rgb, { strength: 30, poles: [30, 210.5] });
const frame = { data: new Uint8ClampedArray(16), width: 2, height: 2 };
const stillAFrame: typeof frame = saturation(frame, { strength: -20, inPlace: true });
bandpass(rgb, { centre: 520, bandwidth: 60, order: 2, linear: false });
const steps: Step[] = [{ op: 'saturation', strength: 10 }, { op: 'hue', strength: 5, poles: null }];
chain(rgb, steps, { inPlace: false });
const weights: Float64Array = curve({ op: 'bandpass', centre: 550, bandwidth: 100 });
const names: string[] = description.operators.map((o) => o.parameters[0].help);

// @ts-expect-error strength is required
saturation(rgb, {});
// @ts-expect-error no such parameter
hue(rgb, { strength: 1, strenght: 2 });
// @ts-expect-error poles are numbers
hue(rgb, { strength: 1, poles: ['30'] });
// @ts-expect-error linear is a flag
bandpass(rgb, { centre: 520, bandwidth: 60, linear: 1 });
// @ts-expect-error channels are 1 to 4
hue({ data: new Uint8Array(5), width: 1, height: 1, channels: 5 }, { strength: 1 });
// @ts-expect-error samples are 8 or 16 bits
hue({ data: new Float32Array(3), width: 1, height: 1, channels: 3 }, { strength: 1 });
// @ts-expect-error no such operation
chain(rgb, [{ op: 'sharpen', strength: 1 }]);

export { sameKind, stillAFrame, weights, names };
