// The package as users get it: npm pack's tarball installed into an empty
// folder without the network, its TypeScript declarations compiled against
// a user's code, and its description said as the tool says it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import * as qova from '../qova.js';

const web = new URL('..', import.meta.url).pathname;
const tool = process.env.QOVA_TOOL;  // the native command-line tool (CTest sets it)

test('npm pack gives a package that installs offline into an empty folder and runs there', () => {
  const work = mkdtempSync(join(tmpdir(), 'qova-pack-'));
  try {
    const packed = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', work], { cwd: web, encoding: 'utf8' }));
    assert.deepEqual(packed[0].files.map((f) => f.path).sort(),
                     ['README.md', 'dist/qova.d.ts', 'dist/qova_core.mjs', 'package.json', 'qova.js']);
    const user = join(work, 'user');
    execFileSync('mkdir', [user]);
    writeFileSync(join(user, 'package.json'), '{"name": "user", "version": "1.0.0", "type": "module"}');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', join(work, packed[0].filename)], { cwd: user });
    writeFileSync(join(user, 'main.js'), `import { hue } from 'qova';
      const out = hue({ data: Uint8Array.of(10, 200, 30), width: 1, height: 1, channels: 3 }, { strength: 100 });
      console.log(out.data.join(' '));`);
    assert.equal(execFileSync('node', ['main.js'], { cwd: user, encoding: 'utf8' }), '10 220 10\n');
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

const tsc = join(web, 'node_modules/.bin/tsc');
test('the declarations take what the functions take and refuse the rest', { skip: !existsSync(tsc) && 'npm ci first' }, () => {
  const run = spawnSync(tsc, ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext',
                              '--target', 'es2022', 'test/types/usage.ts'], { cwd: web, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout);
});

test('every operation of the description is exported, by its name', () => {
  const names = qova.description.operators.map((info) => info.name);
  assert.deepEqual(Object.keys(qova.operations), names);
  for (const name of names) assert.equal(qova[name], qova.operations[name]);
});

test('each parameter\'s help is the tool\'s', { skip: !tool && 'QOVA_TOOL (the native tool) is not set' }, () => {
  for (const info of qova.description.operators) {
    const help = execFileSync(tool, [info.name, '--help'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    assert.ok(help.includes(info.summary), info.name);
    for (const p of info.parameters) {
      const said = p.whenOff ? `--no-${p.name} ${p.whenOff}` : `--${p.name}`;  // a flag on by default: how to turn it off
      assert.ok(help.includes(said) && help.includes(p.whenOff || p.help), `${info.name} ${p.name}`);
    }
  }
});
