// The audio thread's side of the heard phone's sound: an AudioWorklet
// processor that plays what the page posts it through a jitter buffer. Its
// module is made from the source text of the functions below (loaded from
// a Blob URL), so the page stays one script and the buffer's rules are the
// ones the unit tests check.
import { JitterBuffer } from './jitter_buffer';

export const PROCESSOR_NAME = 'vistrel-heard-phone';

/** What the page posts the processor: a message's frames at the output rate, or 'clear'. */
export type ProcessorMessage = { left: Float32Array; right: Float32Array } | 'clear';

export interface ProcessorOptions {
  startFrames: number;
  limitFrames: number;
}

// The audio thread's globals (AudioWorkletGlobalScope), as far as used here.
interface ProcessorBase {
  readonly port: MessagePort;
}
type ProcessorClass = new (options: { processorOptions: ProcessorOptions }) => ProcessorBase;
declare const AudioWorkletProcessor: new () => ProcessorBase;
declare function registerProcessor(name: string, processor: ProcessorClass): void;

/**
 * Defines and registers the processor. Runs on the audio thread from its
 * source text: it may use only its arguments and the thread's globals.
 */
function installProcessor(Buffer: typeof JitterBuffer, name: string) {
  class HeardPhoneProcessor extends AudioWorkletProcessor {
    private readonly buffer: JitterBuffer;

    constructor(options: { processorOptions: ProcessorOptions }) {
      super();
      const { startFrames, limitFrames } = options.processorOptions;
      this.buffer = new Buffer(startFrames, limitFrames);
      this.port.onmessage = (event: MessageEvent<ProcessorMessage>) => {
        if (event.data === 'clear') this.buffer.clear();
        else this.buffer.push(event.data.left, event.data.right);
      };
    }

    process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
      const [left, right] = outputs[0];
      // An output the engine gave one channel gets the left one.
      this.buffer.pull(left, right ?? new Float32Array(left.length));
      return true;
    }
  }
  registerProcessor(name, HeardPhoneProcessor);
}

/** The module's source text. */
export function workletSource(): string {
  return `const JitterBuffer = ${JitterBuffer.toString()};\n(${installProcessor.toString()})(JitterBuffer, ${JSON.stringify(PROCESSOR_NAME)});\n`;
}
