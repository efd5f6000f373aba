// SPDX-License-Identifier: MIT
// A page author's project, made in a temporary folder: `npm pack` of web/package, installed there
// from the tarball as any dependency is.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const WEB_DIR = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const PACKAGE_DIR = path.join(WEB_DIR, 'package');

const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// Resolves with {dir, tarball, files (paths inside the tarball), remove()}.
export function scratchProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-page-project-'));
  const remove = () => fs.rmSync(dir, { recursive: true, force: true });
  try {
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], PACKAGE_DIR));
    const tarball = path.join(dir, packed.filename);
    fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'page-project', private: true }, null, 2));
    npm(['install', '--offline', '--ignore-scripts', tarball], dir);
    return { dir, tarball, files: packed.files.map((f) => f.path).sort(), remove };
  } catch (e) {
    remove();
    throw e;
  }
}
