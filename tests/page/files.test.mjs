// The page's files: its numbers come from the engine's sources, and a build
// puts the page beside both plug-in modules.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { root, tablesPath, engineTables, renderTables } from './engine-tables.mjs';
import { launchBrowser, openEditor, pageDir } from './harness.mjs';

const bundles = join(root, 'build', 'linux', 'bundles');
const pageHomes = [
  ['LV2 bundle folder', join(bundles, 'brume-vexo.lv2')],
  ['VST3 bundle resources', join(bundles, 'brume-vexo.vst3', 'Contents', 'Resources')],
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser && browser.close());

describe('page tables', { timeout: 60000 }, () => {
  it('tables.js is what the engine sources give today', () => {
    assert.equal(readFileSync(tablesPath, 'utf8'), renderTables(),
      'run: node tests/page/engine-tables.mjs --write');
  });

  it('the page sees the engine tables as they are', async () => {
    const editor = await openEditor(browser);
    try {
      const inPage = await editor.page.evaluate(() => JSON.parse(JSON.stringify(window.VexoTables)));
      const { ticksPerSecond, ...tables } = inPage;
      assert.deepEqual(tables, engineTables());
      assert.equal(ticksPerSecond, 100);
    } finally {
      await editor.close();
    }
  });
});

describe('bundles', { timeout: 60000 }, () => {
  const built = existsSync(bundles);
  const files = readdirSync(pageDir);
  for (const [name, dir] of pageHomes) {
    it(`the ${name} holds every page file, as in the source`, { skip: !built && 'no build in build/linux' }, () => {
      for (const file of files) {
        const copy = join(dir, file);
        assert.ok(existsSync(copy), `${copy} is missing`);
        assert.ok(readFileSync(copy).equals(readFileSync(join(pageDir, file))), `${copy} differs from the source (stale build?)`);
      }
    });
  }

  it('the page opens from the LV2 bundle', { skip: !built && 'no build in build/linux' }, async () => {
    const editor = await openEditor(browser, { file: join(pageHomes[0][1], 'index.html') });
    try {
      assert.deepEqual(await editor.posted(), ['g']);
      assert.deepEqual(editor.problems, []);
    } finally {
      await editor.close();
    }
  });
});
