// Writes the package's TypeScript declarations from the operations'
// description that the WebAssembly module carries: one parameters interface
// and one function for each operation, and the chain's steps.
//   node scripts/generate-types.mjs OUT.d.ts
import { writeFileSync } from 'node:fs';

import { description } from '../qova.js';

const typeOf = { whole: 'number', flag: 'boolean', poles: 'readonly number[] | null' };
const pascal = (name) => name[0].toUpperCase() + name.slice(1);

function parameters(info) {
  const lines = info.parameters.map((p) => {
    const optional = p.required ? '' : '?';
    return `  /** ${p.help}${p.unit ? ` [${p.unit}]` : ''} */\n  ${p.name}${optional}: ${typeOf[p.type]};`;
  });
  return `/** ${info.title}: ${info.summary}. */\nexport interface ${pascal(info.name)}Parameters {\n${lines.join('\n')}\n}\n`;
}

function operation(info) {
  const required = info.parameters.some((p) => p.required);
  return `/** ${info.summary}; a new image like the input, or the input itself with inPlace. */\n` +
         `export declare function ${info.name}<I extends Image>(image: I, options${required ? '' : '?'}: ` +
         `${pascal(info.name)}Parameters & RunOptions): I;\n`;
}

const names = description.operators.map((info) => info.name);
const text = `// Made from the operations' description by scripts/generate-types.mjs: do not edit.

/** Samples of 8 bits (a byte each) or 16 bits (a word each, 0..65535). */
export type Samples = Uint8Array | Uint8ClampedArray | Uint16Array;
/** Rows of interleaved pixels, packed: grey, grey + alpha, RGB or RGBA. Alpha passes through. */
export interface Pixels<T extends Samples = Samples> {
  data: T;
  width: number;
  height: number;
  channels: 1 | 2 | 3 | 4;
}
/** An ImageData, or anything of its shape: RGBA, 8 bits. */
export interface ImageDataLike {
  readonly data: Uint8ClampedArray;
  readonly width: number;
  readonly height: number;
}
export type Image = ImageDataLike | Pixels;
export interface RunOptions {
  /** Write the result into the input's own array and return the input (default false: a new array). */
  inPlace?: boolean;
}

${description.operators.map(parameters).join('\n')}
${description.operators.map(operation).join('\n')}
/** A step of a chain: the operation's name as op, with its parameters. */
export type Step =
${description.operators.map((info) => `  | ({ op: '${info.name}' } & ${pascal(info.name)}Parameters)`).join('\n')};

/** The steps one after another over the image, decoded once. */
export declare function chain<I extends Image>(image: I, steps: readonly Step[], options?: RunOptions): I;
/**
 * What a step does, as its picture draws it: hue and saturation give the output level of each input level
 * (3600 tenths of a degree; 1000 levels), the band filter its weight at each wavelength of the locus.
 */
export declare function curve(step: Step): Float64Array;
/** Each operation's function, by name. */
export declare const operations: {
${names.map((name) => `  ${name}: typeof ${name};`).join('\n')}
};

export interface ParameterDescription {
  name: string;
  type: 'whole' | 'flag' | 'poles';
  min: number;
  max: number;
  default: number;
  required: boolean;
  unit: string;
  description: string;
  help: string;
  tryMin: number;
  tryMax: number;
  whenOff: string;
}
export interface OperationDescription {
  name: ${names.map((n) => `'${n}'`).join(' | ')};
  title: string;
  summary: string;
  space: 'own' | 'linear-srgb';
  parameters: ParameterDescription[];
}
/** The operations and their parameters, as every front end of qova shows them; the band filter's locus in nm. */
export declare const description: { locus: [number, number]; operators: OperationDescription[] };
`;

writeFileSync(process.argv[2], text);
