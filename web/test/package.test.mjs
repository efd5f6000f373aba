// SPDX-License-Identifier: MIT
// The npm package: its committed build is fresh and small, its version is the library's, its
// tarball holds exactly what it should, and its types hold for a page author's TypeScript.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { build, describeSizes, CLASSIC_GZIP_BUDGET } from '../tools/build-client.mjs';
import { WEB_DIR, PACKAGE_DIR, scratchProject } from '../testing/scratch-project.mjs';

const require = createRequire(import.meta.url);
const read = (f) => fs.readFileSync(f, 'utf8');

test('the committed build is what src/ builds to, and the classic build stays small', async (t) => {
  const { files, sizes } = await build();
  for (const [rel, text] of Object.entries(files)) {
    assert.ok(read(path.join(PACKAGE_DIR, rel)) === text, `${rel} is stale: run node web/tools/build-client.mjs`);
  }
  for (const line of describeSizes(sizes).split('\n')) t.diagnostic(line);
  const classic = sizes.find((s) => s.file === 'dist/kylocalserve.js');
  assert.ok(classic.gzipped < CLASSIC_GZIP_BUDGET, `${classic.gzipped} bytes gzipped`);
});

test('the package, both builds and the library have one version', async () => {
  const cmake = /project\(kylocalserve VERSION ([0-9.]+)/.exec(read(path.join(WEB_DIR, '..', 'CMakeLists.txt')));
  assert.ok(cmake, 'the project version in CMakeLists.txt');
  const pkg = JSON.parse(read(path.join(PACKAGE_DIR, 'package.json'))).version;
  const classic = require('../package/dist/kylocalserve.js').version;
  const esm = (await import('../package/dist/kylocalserve.mjs')).version;
  assert.deepEqual({ pkg, classic, esm }, { pkg: cmake[1], classic: cmake[1], esm: cmake[1] });
});

// Each way a page author's TypeScript may resolve the package: the file's extension says
// whether it is an ES module (.mts) or CommonJS (.cts) where the resolution tells them apart.
const RESOLUTIONS = [
  { name: 'a bundler', file: 'usage.ts', flags: ['--module', 'esnext', '--moduleResolution', 'bundler'] },
  { name: 'node16, from an ES module', file: 'usage.mts', flags: ['--module', 'node16', '--moduleResolution', 'node16'] },
  { name: 'node16, from CommonJS', file: 'usage.cts', flags: ['--module', 'node16', '--moduleResolution', 'node16'] },
  { name: 'node10', file: 'usage.ts', flags: ['--module', 'commonjs', '--moduleResolution', 'node10'] },
];

function tsc(dir, flags, files) {
  const bin = path.join(WEB_DIR, 'node_modules', 'typescript', 'bin', 'tsc');
  try {
    execFileSync(process.execPath, [bin, '--strict', '--noEmit', '--target', 'es2020', '--lib', 'es2020,dom',
      ...flags, ...files], { cwd: dir, encoding: 'utf8' });
    return '';
  } catch (e) {
    return `${e.stdout}${e.stderr}`;
  }
}

test('npm pack holds exactly the builds, the types and the notices; they type-check by name', async (t) => {
  const project = scratchProject();
  t.after(project.remove);
  assert.deepEqual(project.files, ['CHANGELOG.md', 'LICENSE', 'README.md', 'classic.d.ts', 'dist/kylocalserve.js',
    'dist/kylocalserve.mjs', 'kylocalserve.d.mts', 'kylocalserve.d.ts', 'package.json']);
  assert.equal(read(path.join(PACKAGE_DIR, 'LICENSE')), read(path.join(WEB_DIR, '..', 'LICENSE')));
  for (const r of RESOLUTIONS) {
    await t.test(`under ${r.name}`, () => {
      // Each file on its own: the mistakes' augmenting declarations do not reach usage.ts.
      for (const name of ['usage', 'mistakes']) {
        const file = r.file.replace('usage', name);
        fs.writeFileSync(path.join(project.dir, file), read(path.join(WEB_DIR, 'test', 'types', `${name}.ts`)));
        const errors = tsc(project.dir, r.flags, [file]);
        assert.equal(errors, '', `tsc --strict over test/types/${name}.ts as ${file}:\n${errors}`);
      }
    });
  }
  await t.test('a default import is a type error where the ES module loads', () => {
    const text = read(path.join(WEB_DIR, 'test', 'types', 'default-import.ts'));
    for (const r of RESOLUTIONS.filter((x) => x.file !== 'usage.cts')) {
      const file = r.file.replace('usage', 'default-import');
      fs.writeFileSync(path.join(project.dir, file), text);
      const errors = tsc(project.dir, r.flags, [file]);
      assert.equal(errors, '', `tsc --strict over test/types/default-import.ts as ${file} under ${r.name}:\n${errors}`);
    }
  });
  await t.test('the global of the classic script, by reference', () => {
    fs.copyFileSync(path.join(WEB_DIR, 'test', 'types', 'classic.ts'), path.join(project.dir, 'classic.ts'));
    for (const r of [RESOLUTIONS[0], RESOLUTIONS[3]]) {
      const errors = tsc(project.dir, r.flags, ['classic.ts']);
      assert.equal(errors, '', `tsc --strict over test/types/classic.ts under ${r.name}:\n${errors}`);
    }
  });
});

test('the README\'s examples type-check as written', (t) => {
  const project = scratchProject();
  t.after(project.remove);
  const readme = read(path.join(PACKAGE_DIR, 'README.md'));
  const blocks = [...readme.matchAll(/^```ts\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
  assert.ok(blocks.length >= 5, `${blocks.length} TypeScript examples in the README`);
  // Each as a module of its own: names of one example do not meet another's.
  const files = blocks.map((b, i) => {
    const f = `readme-${i + 1}.ts`;
    fs.writeFileSync(path.join(project.dir, f), `${b}\nexport {};\n`);
    return f;
  });
  const errors = tsc(project.dir, [...RESOLUTIONS[0].flags, '--target', 'es2022'], files);
  assert.equal(errors, '', `tsc --strict over the README's examples (readme-N.ts is the Nth):\n${errors}`);
});

test('Node.js imports the installed package by name, and its calls say they need a page', (t) => {
  const project = scratchProject();
  t.after(project.remove);
  const script = `import { connect, version } from 'kylocalserve';
import { send } from 'kylocalserve/classic';
import { createRequire } from 'node:module';
const pkg = createRequire(import.meta.url)('kylocalserve/package.json');
const codes = await Promise.all([connect(), send('is_installed')].map((p) => p.then(() => 'resolved', (e) => e.code)));
console.log(JSON.stringify({ version, pkg: pkg.version, codes }));
`;
  fs.writeFileSync(path.join(project.dir, 'node.mjs'), script);
  const out = JSON.parse(execFileSync(process.execPath, ['node.mjs'], { cwd: project.dir, encoding: 'utf8' }));
  const version = JSON.parse(read(path.join(PACKAGE_DIR, 'package.json'))).version;
  assert.deepEqual(out, { version, pkg: version, codes: ['not-a-page', 'not-a-page'] });
  const defaultImport = `import kylocalserve from 'kylocalserve';\nconsole.log(typeof kylocalserve);\n`;
  fs.writeFileSync(path.join(project.dir, 'default.mjs'), defaultImport);
  assert.throws(() => execFileSync(process.execPath, ['default.mjs'], { cwd: project.dir, stdio: 'pipe' }),
    /does not provide an export named 'default'/, 'a default import fails, as its types say');
});

test('an error of any copy is a KylocalserveError of every copy: module, classic script, require', async () => {
  const vm = await import('node:vm');
  const before = Object.keys(globalThis).filter((n) => n.includes('kylocalserve'));
  const required = require('../package/dist/kylocalserve.js');
  assert.deepEqual(Object.keys(globalThis).filter((n) => n.includes('kylocalserve')), before, 'require() sets no global');
  const esm = await import('../package/dist/kylocalserve.mjs');
  // The classic file as a page runs it: a script, no module; it defines the global.
  vm.runInThisContext(read(path.join(PACKAGE_DIR, 'dist', 'kylocalserve.js')), { filename: 'kylocalserve.js' });
  const classic = globalThis.kylocalserve;
  try {
    assert.ok(classic && classic !== required, 'the script defined a copy of its own');
    assert.deepEqual(Object.keys(classic).sort(), Object.keys(esm).sort(), 'the classic global has every name of the module');
    const copies = { required, esm, classic };
    for (const [maker, m] of Object.entries(copies)) {
      const e = m.KylocalserveError('busy', 'x');
      for (const [name, other] of Object.entries(copies)) {
        assert.ok(e instanceof other.KylocalserveError, `an error of ${maker} is instanceof ${name}'s class`);
        assert.ok(e instanceof Error);
      }
      await assert.rejects(m.createClient({ load: () => Promise.reject(new Error('x')), firstPort: 10301, lastPort: 10301,
        env: () => ({ protocol: 'http:', hostname: '127.0.0.1' }) }).connect(), (x) => x instanceof required.KylocalserveError &&
        x instanceof classic.KylocalserveError && x instanceof esm.KylocalserveError);
    }
    for (const other of [new Error('x'), { code: 'busy' }, null, undefined, 'busy', 5]) {
      assert.ok(!(other instanceof esm.KylocalserveError), `${String(other)} is not one`);
    }
  } finally {
    delete globalThis.kylocalserve;
  }
});

// The fenced blocks of one language in the README, with the heading of the part they are in.
function readmeBlocks(lang) {
  const readme = read(path.join(PACKAGE_DIR, 'README.md'));
  const out = [];
  let part = '';
  const re = new RegExp('^(## .*)$|^ *```' + lang + '\\n([\\s\\S]*?)^ *```$', 'gm');
  for (const m of readme.matchAll(re)) {
    if (m[1]) part = m[1];
    else out.push({ part, text: m[2].replace(/^ {2}/gm, '') });
  }
  return out;
}

test('the README\'s install lines work as written, each way in a scratch folder of its own', (t) => {
  const [install] = readmeBlocks('sh').filter((b) => b.part === '## Install');
  assert.ok(install, 'the install lines');
  const checkout = path.dirname(WEB_DIR);
  // Each way is a paragraph of its own; the lines name the checkout as /path/to/kylocalserve.
  const ways = install.text.split(/\n\s*\n/).map((w) => w.split('\n').filter((l) => l.trim() && !l.startsWith('#'))
    .map((l) => l.replaceAll('/path/to/kylocalserve', checkout)));
  assert.equal(ways.length, 2, 'by folder, and as a tarball');
  // No word to the registry: the package has no dependencies, and the lines must need none.
  const env = { ...process.env, npm_config_offline: 'true', npm_config_audit: 'false', npm_config_fund: 'false',
    npm_config_loglevel: 'error', npm_config_update_notifier: 'false' };
  for (const lines of ways) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-install-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'page-project', private: true }));
    execFileSync('bash', ['-euc', lines.join('\n')], { cwd: dir, env, stdio: 'pipe' });
    const out = execFileSync(process.execPath, ['--input-type=module', '-e',
      'import { version } from "kylocalserve"; console.log(version)'], { cwd: dir, encoding: 'utf8' });
    assert.equal(out.trim(), JSON.parse(read(path.join(PACKAGE_DIR, 'package.json'))).version, lines.join('; '));
  }
});

test('the README\'s inline classic scripts are valid classic scripts (no top-level await, no import)', async () => {
  const vm = await import('node:vm');
  const scripts = readmeBlocks('html').flatMap((b) => [...b.text.matchAll(/<script( [^>]*)?>([\s\S]*?)<\/script>/g)])
    .filter((m) => !/\b(src|type)=/.test(m[1] || '')).map((m) => m[2]);
  assert.ok(scripts.length >= 1, 'the classic example');
  for (const code of scripts) assert.doesNotThrow(() => new vm.Script(code), code);
  // The module examples are modules, where top-level await is allowed: they are not checked here.
});
