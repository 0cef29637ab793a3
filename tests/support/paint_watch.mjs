// Notices, in the page, each decoded picture the page paints. The page paints
// a picture either with drawImage, or by copying its planes out (copyTo) and
// putting converted pixels into the canvas (putImageData); the tests and
// benchmarks that count or time paints watch both through this one helper.

/**
 * Runs in the page: calls `painted(frame, context, started, how)` right after
 * the page has put `frame` on a canvas; `started` is performance.now() when
 * that paint began (drawImage called, or the copy asked for), `how` is
 * 'putImageData' or 'drawImage'. Copies for which
 * `ownCopy(frame)` is true (a watcher's own) are not paints. Self-contained:
 * it is passed to the browser as text (see `withPaintWatch`).
 */
export function watchPaintsInPage(painted, ownCopy = () => false) {
  // The page's copy whose pixels are on their way into a canvas: the page
  // paints one picture at a time and puts it in as soon as the copy is done.
  let copied = null;
  const copyTo = VideoFrame.prototype.copyTo;
  VideoFrame.prototype.copyTo = function (...args) {
    const frame = this;
    const started = performance.now();
    const result = copyTo.apply(frame, args);
    if (ownCopy(frame)) return result;
    return result.then((layout) => {
      copied = { frame, started };
      return layout;
    });
  };
  const putImageData = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    const result = putImageData.apply(this, args);
    if (copied) {
      const { frame, started } = copied;
      copied = null;
      painted(frame, this, started, 'putImageData');
    }
    return result;
  };
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    const started = performance.now();
    const result = drawImage.call(this, image, ...rest);
    if (typeof VideoFrame === 'function' && image instanceof VideoFrame) {
      copied = null;
      painted(image, this, started, 'drawImage');
    }
    return result;
  };
}

/**
 * Page script text that defines `watchPaintsInPage` and runs `code` (a
 * self-contained function, or the text of a function body) with it in reach.
 */
export function withPaintWatch(code) {
  const run = typeof code === 'function' ? `return (${code})();` : code;
  return `(() => { ${watchPaintsInPage}; ${run} })()`;
}

/**
 * Page script text that makes every picture's copy refuse, so the page paints
 * with the engine's drawImage (as where a picture cannot be copied out): the
 * benchmarks measure the page's own converter beside it.
 */
export const DRAW_IMAGE_ONLY = `VideoFrame.prototype.copyTo = function () {
  return Promise.reject(new DOMException('the benchmark paints with drawImage', 'NotSupportedError'));
};`;
