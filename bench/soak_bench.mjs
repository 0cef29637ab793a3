// Soak: the WebKitGTK window mirrors a looping 1920x1080 60 fps stream (the
// stand-in UxPlay replays the page benchmark's capture through UxPlay's
// GStreamer tail, over and over) for N minutes, and prints every minute the
// frames shown in it, arrival -> painted median and p99, and the resident
// memory of the host and of the web process.
import {
  INSTRUMENT, TAKE_PAINTS, capture, commandName, processTree, rssMegabytes, sleep, standInEnv, webProcess, withWindow,
} from './lib/measure.mjs';

const minutes = Number(process.argv[2] ?? 60);
if (!(minutes > 0)) {
  console.error('usage: soak_bench.mjs [MINUTES]');
  process.exit(2);
}
const stream = { width: 1920, height: 1080, fps: 60 };
const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '-');

await withWindow(standInEnv(capture(stream, 20), stream.fps, { loop: true }), async (shell) => {
  await shell.script(INSTRUMENT);
  await shell.script(`document.querySelector('button.primary').click();`);
  await shell.waitFor('section.stage.live', 180000);
  await shell.script(TAKE_PAINTS);
  console.log(`${minutes} minutes of 1920x1080 at 60 fps (${stream.fps * 60} frames a minute) in the window`);
  console.log('minute  shown  median ms  p99 ms  host RSS MB  web RSS MB');
  const started = Date.now();
  for (let minute = 1; minute <= minutes; minute += 1) {
    await sleep(started + minute * 60000 - Date.now());
    const paints = await shell.script(TAKE_PAINTS);
    const web = processTree(shell.hostPid).filter((pid) => webProcess(commandName(pid)));
    const webRss = web.reduce((sum, pid) => sum + rssMegabytes(pid), 0);
    console.log(
      `${String(minute).padStart(6)}  ${String(paints.frames).padStart(5)}  ${fixed(paints.median).padStart(9)}  ` +
        `${fixed(paints.p99).padStart(6)}  ${fixed(rssMegabytes(shell.hostPid), 0).padStart(11)}  ${fixed(webRss, 0).padStart(10)}`,
    );
  }
});
