// Screenshots of the editor page at 800 x 600 with a stand-in host: at rest
// (LFO Amount 0, after the last change has left the recent sweep) and
// while an LFO sweeps at Amount 15 and Speed 7 and 15 (that one still running).
//   node tests/page/page-shots.mjs OUT_DIR [PAGE.html] [PREFIX]

import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openEditor, playLfo, runLfo, message, sourcePage } from './harness.mjs';

const [out, page = sourcePage, prefix = ''] = process.argv.slice(2);
if (!out) {
  console.error('usage: node page-shots.mjs OUT_DIR [PAGE.html] [PREFIX]');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const browser = await launchBrowser();
try {
  const shots = [
    ['rest', async (editor) => {
      await editor.deliver(message('s', 0, 8), message('s', 1, 0), message('s', 2, 7), message('s', 3, 136));
      await new Promise((r) => setTimeout(r, 4500));
    }],
    ['sweep-speed7', (editor) => playLfo(editor, { cutoff: 8, amount: 15, speed: 7 }, 4.5)],
    // Too fast to follow: shown by the range it sweeps while it runs.
    ['sweep-speed15', (editor) => runLfo(editor, { cutoff: 8, amount: 15, speed: 15 })],
  ];
  for (const [name, act] of shots) {
    const editor = await openEditor(browser, { file: resolve(page) });
    // The sample rate, as the plug-in reports it once it runs.
    await editor.deliver(message('s', 4, 48000));
    const running = await act(editor);
    if (running) await new Promise((r) => setTimeout(r, 1000));
    await editor.page.screenshot({ path: join(out, `${prefix}${name}.png`) });
    if (running) await running();
    if (editor.problems.length) throw new Error(editor.problems.join('\n'));
    await editor.close();
  }
} finally {
  await browser.close();
}
