// Screenshot of the editor page as the plug-in shows it: 800 x 600, with a
// stand-in host playing a slow, deep LFO sweep into it so the picture moves.
//   node tests/page/screenshot.mjs PAGE.html OUT.png

import { resolve } from 'node:path';
import { launchBrowser, openEditor, playLfo } from './harness.mjs';

const [page, out] = process.argv.slice(2);
if (!page || !out) {
  console.error('usage: node screenshot.mjs PAGE.html OUT.png');
  process.exit(2);
}

const browser = await launchBrowser();
try {
  const editor = await openEditor(browser, { file: resolve(page) });
  await editor.deliver('m Demo: cutoff 8, LFO amount 12, LFO speed 4');
  await playLfo(editor, { cutoff: 8, amount: 12, speed: 4 }, 3);
  await editor.page.screenshot({ path: resolve(out) });
  if (editor.problems.length) throw new Error(editor.problems.join('\n'));
  await editor.close();
} finally {
  await browser.close();
}
