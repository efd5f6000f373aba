// SPDX-License-Identifier: MIT
// Builds package/dist from package/src with esbuild: the ES module and the classic script that
// defines the global. Both are committed, so that a page can copy one file and the demo needs no npm.
//
//   node tools/build-client.mjs          writes them, and prints their minified and gzipped sizes
//   node tools/build-client.mjs --check  fails when the committed files differ from a fresh build
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const PACKAGE_DIR = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), 'package');
// The gzipped classic build must stay small enough to paste into any page.
export const CLASSIC_GZIP_BUDGET = 6.5 * 1024;

function common(version) {
  return {
    bundle: true,
    // The output names its sources relative to this folder, wherever the build is run from.
    absWorkingDir: path.dirname(PACKAGE_DIR),
    write: false,
    target: 'es2017',
    charset: 'utf8',
    legalComments: 'none',
    define: { __KYLOCALSERVE_VERSION__: JSON.stringify(version) },
  };
}

function banner(version, what) {
  return `// SPDX-License-Identifier: MIT\n// kylocalserve ${version}, ${what}. Generated from src/ by tools/build-client.mjs: edit src/, not this file.`;
}

const outputs = [
  {
    file: 'dist/kylocalserve.js',
    entry: 'src/classic.js',
    what: 'classic script: <script src> defines the global kylocalserve',
    format: 'iife',
    // Under Node's require() src/classic.js sets module.exports instead of the global; the dead
    // `0 &&` line names its members the way Node's import of a CommonJS file can see them.
    footer: (names) => `0 && (module.exports = { ${names.join(', ')} });`,
    // src/classic.js asks for CommonJS's `module` on purpose: a global there, not this file's.
    logOverride: { 'commonjs-variable-in-esm': 'silent' },
  },
  { file: 'dist/kylocalserve.mjs', entry: 'src/index.js', what: 'ES module', format: 'esm' },
];

// The names src/index.js exports, as the ES module has them.
async function exportNames(version) {
  const r = await esbuild.build({ ...common(version), entryPoints: [path.join(PACKAGE_DIR, 'src/index.js')],
    format: 'esm', metafile: true, outdir: 'out' });
  return Object.values(r.metafile.outputs)[0].exports.slice().sort();
}

// Returns {files: {relative path: text}, sizes: [{file, minified, gzipped}]}.
export async function build() {
  const version = JSON.parse(fs.readFileSync(path.join(PACKAGE_DIR, 'package.json'), 'utf8')).version;
  const names = await exportNames(version);
  const files = {};
  const sizes = [];
  for (const out of outputs) {
    const options = { ...common(version), entryPoints: [path.join(PACKAGE_DIR, out.entry)], format: out.format,
      ...(out.logOverride ? { logOverride: out.logOverride } : {}) };
    const readable = await esbuild.build({
      ...options,
      banner: { js: banner(version, out.what) },
      ...(out.footer ? { footer: { js: out.footer(names) } } : {}),
    });
    files[out.file] = readable.outputFiles[0].text;
    const min = (await esbuild.build({ ...options, minify: true })).outputFiles[0].contents;
    sizes.push({ file: out.file, minified: min.length, gzipped: zlib.gzipSync(min, { level: 9 }).length });
  }
  return { files, sizes };
}

export function describeSizes(sizes) {
  return sizes.map((s) => `${s.file}: ${s.minified} bytes minified, ${s.gzipped} bytes minified and gzipped`).join('\n');
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const check = process.argv.includes('--check');
  const { files, sizes } = await build();
  let stale = [];
  for (const [rel, text] of Object.entries(files)) {
    const file = path.join(PACKAGE_DIR, rel);
    const now = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    if (now === text) continue;
    if (check) stale.push(rel);
    else {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, text);
    }
  }
  console.log(describeSizes(sizes));
  const classic = sizes.find((s) => s.file === 'dist/kylocalserve.js');
  if (classic.gzipped >= CLASSIC_GZIP_BUDGET) {
    console.error(`the classic build is ${classic.gzipped} bytes gzipped, over its ${CLASSIC_GZIP_BUDGET}`);
    process.exit(1);
  }
  if (stale.length) {
    console.error(`stale, rebuild with node web/tools/build-client.mjs: ${stale.join(', ')}`);
    process.exit(1);
  }
}
