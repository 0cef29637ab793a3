// The Windows host under Wine for the end-to-end tests: build-win/vistrel.exe
// in browser mode, in the Wine prefix of scripts/test-windows.sh, with the
// stand-in UxPlay built for Windows (build-win/standin_uxplay.exe).
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { root, scratchDir, serveHost } from './support.mjs';

export const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build-win');
export const windowsBinary = path.join(buildDir, 'vistrel.exe');
export const windowsStandInUxplayBuilt = path.join(buildDir, 'standin_uxplay.exe');
export const wine = existsSync('/usr/bin/wine64') ? '/usr/bin/wine64' : '/usr/lib/wine/wine64';

/** The name under which Wine shows a Linux path: the Z: drive is "/". */
export function windowsPath(linuxPath) {
  return 'Z:' + path.resolve(linuxPath).replaceAll('/', '\\');
}

export function wineEnv(extra = {}) {
  return {
    ...process.env,
    WINEPREFIX: process.env.WINEPREFIX ?? path.join(buildDir, 'wineprefix'),
    WINEDEBUG: process.env.WINEDEBUG ?? '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    ...extra,
  };
}

/** The stand-in UxPlay built for Windows, copied into a folder of its own as uxplay.exe. */
export function windowsStandInUxplay() {
  const dir = scratchDir('vistrel-uxplay-win-');
  const program = path.join(dir, 'uxplay.exe');
  copyFileSync(windowsStandInUxplayBuilt, program);
  return { dir, program, windowsProgram: windowsPath(program) };
}

/**
 * A capture of the stream UxPlay sends to the -vrtp sink (videotestsrc's
 * colour bars, H.264 in RTP framed as RFC 4571), recorded on Linux so the
 * Windows stand-in only has to replay it.
 */
export function recordVideoCapture(frames = 90) {
  const file = path.join(scratchDir('vistrel-capture-'), 'bars.rtp');
  execFileSync('gst-launch-1.0', [
    '-q', 'videotestsrc', `num-buffers=${frames}`,
    '!', 'video/x-raw,format=I420,width=320,height=240,framerate=30/1',
    '!', 'x264enc', 'tune=zerolatency', 'key-int-max=30', 'threads=1',
    '!', 'h264parse',
    '!', 'rtph264pay', 'config-interval=-1', 'mtu=60000',
    '!', 'rtpstreampay',
    '!', 'filesink', 'buffer-mode=unbuffered', `location=${file}`,
  ], { stdio: 'ignore' });
  return file;
}

/**
 * Starts `wine64 vistrel.exe --serve --test-commands` (build-win's, or
 * `program`) and waits for the URL
 * it prints. `env` is added to the host's environment (Wine passes it on).
 * SIGINT reaches the program as Ctrl+C, its termination request.
 */
export function startWindowsHost({ env = {}, args = [], timeout = 60000, program = windowsBinary } = {}) {
  return serveHost(wine, [program, '--serve', '--test-commands', ...args], {
    env: wineEnv(env),
    stopSignal: 'SIGINT',
    timeout,
  });
}
