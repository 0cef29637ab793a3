import { describe, expect, it } from 'vitest';
import { PROCESSOR_NAME, workletSource, type ProcessorOptions } from './worklet';

interface Processor {
  port: { onmessage: ((event: { data: unknown }) => void) | null };
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}

/** Runs the module's source text as the audio thread would, with nothing else in scope. */
function loadModule() {
  const registered: { name: string; Processor: new (options: { processorOptions: ProcessorOptions }) => Processor }[] = [];
  class AudioWorkletProcessor {
    port = { onmessage: null };
  }
  new Function('AudioWorkletProcessor', 'registerProcessor', `"use strict";\n${workletSource()}`)(
    AudioWorkletProcessor,
    (name: string, Processor: (typeof registered)[number]['Processor']) => registered.push({ name, Processor }),
  );
  return registered;
}

const post = (processor: Processor, data: unknown) => processor.port.onmessage!({ data });
const quantum = (processor: Processor, channels = 2) => {
  const outputs = [Array.from({ length: channels }, () => new Float32Array(4))];
  expect(processor.process([], outputs)).toBe(true);
  return outputs[0].map((channel) => Array.from(channel));
};

describe('the sound worklet module', () => {
  it('registers one processor under its name, from its own text alone', () => {
    expect(loadModule().map(({ name }) => name)).toEqual([PROCESSOR_NAME]);
  });

  it('plays what is posted once the start amount is in, and drops it all on "clear"', () => {
    const [{ Processor }] = loadModule();
    const processor = new Processor({ processorOptions: { startFrames: 6, limitFrames: 16 } });
    post(processor, { left: new Float32Array([1, 2, 3, 4]), right: new Float32Array([5, 6, 7, 8]) });
    expect(quantum(processor)).toEqual([[0, 0, 0, 0], [0, 0, 0, 0]]);
    post(processor, { left: new Float32Array([9, 10, 11, 12]), right: new Float32Array([13, 14, 15, 16]) });
    expect(quantum(processor)).toEqual([[1, 2, 3, 4], [5, 6, 7, 8]]);
    post(processor, 'clear');
    expect(quantum(processor)).toEqual([[0, 0, 0, 0], [0, 0, 0, 0]]);
  });

  it('plays the left channel on an output the engine gave one channel', () => {
    const [{ Processor }] = loadModule();
    const processor = new Processor({ processorOptions: { startFrames: 1, limitFrames: 8 } });
    post(processor, { left: new Float32Array([1, 2, 3, 4]), right: new Float32Array([5, 6, 7, 8]) });
    expect(quantum(processor, 1)).toEqual([[1, 2, 3, 4]]);
  });
});
