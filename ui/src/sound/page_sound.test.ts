import { beforeEach, describe, expect, it } from 'vitest';
import { LIMIT_SECONDS, PageSound, START_SECONDS, type SoundPlatform } from './page_sound';
import { PROCESSOR_NAME } from './worklet';
import { FakeAudioContext, FakeWorkletNode, fakeSoundPlatform, soundMessage } from './test_fakes';

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  FakeAudioContext.reset();
  FakeWorkletNode.reset();
});

async function opened(platform: SoundPlatform = fakeSoundPlatform()) {
  const errors: string[] = [];
  const sound = new PageSound((text) => errors.push(text), platform);
  await settle();
  return { sound, errors, context: FakeAudioContext.latest(), node: FakeWorkletNode.latest() };
}

describe('PageSound', () => {
  it('opens the output at the phones\' rate, starts it at once and plays through the worklet', async () => {
    const platform = fakeSoundPlatform();
    const { context, node, errors } = await opened(platform);
    expect(context.options).toEqual({ sampleRate: 44100, latencyHint: 'interactive' });
    expect(context.resume).toHaveBeenCalled();
    expect(context.state).toBe('running');
    expect(context.audioWorklet!.addModule).toHaveBeenCalledWith('blob:worklet');
    expect(platform.URL.revokeObjectURL).toHaveBeenCalledWith('blob:worklet');
    expect([node.name, node.options.processorOptions]).toEqual([
      PROCESSOR_NAME,
      { startFrames: Math.round(START_SECONDS * 44100), limitFrames: Math.round(LIMIT_SECONDS * 44100) },
    ]);
    expect(node.connect).toHaveBeenCalledWith(context.destination);
    expect(errors).toEqual([]);
  });

  it('plays only the heard receiver\'s messages, and drops the old one\'s buffer on a switch', async () => {
    const { sound, node } = await opened();
    sound.push(1, soundMessage([100]));
    sound.hear(1);
    sound.push(1, soundMessage([16384, -16384]));
    sound.push(2, soundMessage([8192]));
    sound.hear(1); // the same phone: nothing dropped
    sound.hear(2);
    sound.push(1, soundMessage([8192]));
    sound.push(2, soundMessage([-32768]));
    sound.hear(null);
    sound.push(2, soundMessage([1]));
    expect(node.played()).toEqual(['clear', [0.5, -0.5], 'clear', [-1], 'clear']);
    const { right } = node.posted[1] as { right: Float32Array };
    expect(Array.from(right)).toEqual([-0.5, 0.5]);
  });

  it('resamples to the output\'s own rate when it will not open at 44100', async () => {
    FakeAudioContext.deviceRate = 48000;
    FakeAudioContext.rates = [48000];
    const { sound, context, node } = await opened();
    expect(context.sampleRate).toBe(48000);
    expect(node.options.processorOptions.startFrames).toBe(Math.round(START_SECONDS * 48000));
    sound.hear(1);
    sound.push(1, soundMessage(Array(441).fill(1000)));
    const [, posted] = node.played();
    // 441 frames are 10 ms: 480 at 48 kHz, less the ones past the last sample, still to come.
    expect((posted as number[]).length).toBeGreaterThanOrEqual(478);
    expect((posted as number[]).length).toBeLessThanOrEqual(480);
  });

  it('drops what comes before the worklet is loaded, and plays what comes after', async () => {
    let loaded!: () => void;
    class SlowToLoad extends FakeAudioContext {
      constructor(options: object) {
        super(options);
        this.audioWorklet!.addModule.mockReturnValue(new Promise<void>((resolve) => (loaded = resolve)));
      }
    }
    const sound = new PageSound(() => undefined, { ...fakeSoundPlatform(), AudioContext: SlowToLoad as unknown as typeof AudioContext });
    sound.hear(1);
    sound.push(1, soundMessage([5]));
    loaded();
    await settle();
    sound.push(1, soundMessage([16384]));
    expect(FakeWorkletNode.latest().played()).toEqual([[0.5]]);
  });

  it('waits for a gesture when started without one, and resumes only while suspended', async () => {
    FakeAudioContext.gesture = false;
    const { sound, context } = await opened();
    expect(sound.suspended).toBe(true);
    FakeAudioContext.gesture = true;
    sound.resume();
    await settle();
    expect(sound.suspended).toBe(false);
    sound.resume();
    expect(context.resume).toHaveBeenCalledTimes(2);
  });

  it('closes the output and lets go of the node once', async () => {
    const { sound, context, node } = await opened();
    sound.close();
    sound.close();
    expect(context.close).toHaveBeenCalledTimes(1);
    expect(node.disconnect).toHaveBeenCalledTimes(1);
    sound.hear(1);
    sound.push(1, soundMessage([5]));
    expect(node.played()).toEqual([]);
  });

  it.each<[string, (platform: ReturnType<typeof fakeSoundPlatform>) => Partial<SoundPlatform>, string]>([
    ['no Web Audio', () => ({ AudioContext: undefined }), "The phones' sound cannot play: this engine has no Web Audio."],
    ['no AudioWorklet', () => ({ AudioWorkletNode: undefined }), "The phones' sound cannot play: this engine has no AudioWorklet."],
    [
      'a module the engine refuses',
      (platform) => {
        const Context = platform.AudioContext as unknown as typeof FakeAudioContext;
        class Refusing extends Context {
          constructor(options: object) {
            super(options);
            this.audioWorklet!.addModule.mockRejectedValue('SecurityError: blob: is not allowed');
          }
        }
        return { AudioContext: Refusing as unknown as typeof AudioContext };
      },
      "The phones' sound cannot play: SecurityError: blob: is not allowed",
    ],
  ])('says in the log why it cannot play with %s', async (_case, change, error) => {
    const platform = fakeSoundPlatform();
    const { errors } = await opened({ ...platform, ...change(platform) });
    expect(errors).toEqual([error]);
    expect(FakeWorkletNode.created).toEqual([]);
  });
});
