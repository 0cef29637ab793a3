// The settings panel beside the stage.
import type { ComponentChildren } from 'preact';
import { PHONE_COUNTS, type Options, type Theme } from './settings';

interface SwitchProps {
  label: string;
  hint?: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}

function Switch({ label, hint, on, disabled = false, onChange }: SwitchProps) {
  return (
    <label class="toggle">
      <span>
        {label}
        {hint && <small>{hint}</small>}
      </span>
      <input
        type="checkbox"
        role="switch"
        checked={on}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
    </label>
  );
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

const THEMES: { value: Theme; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

interface Props {
  options: Options;
  theme: Theme;
  running: boolean;
  shown: boolean;
  /** Why the installed UxPlay cannot ask for a code, when it cannot. */
  codeUnavailable?: string;
  /** That its code holds back only iPhones, when that is so. */
  codeLimited?: string;
  /** That with several receivers every phone is heard at once, when that is so. */
  everyPhoneHeard?: string;
  onOptions: (options: Options) => void;
  onTheme: (theme: Theme) => void;
  onShowLog: () => void;
  /** Empties UxPlay's register of devices that entered a code. */
  onForgetPaired: () => void;
}

export function SidePanel({
  options,
  theme,
  running,
  shown,
  codeUnavailable,
  codeLimited,
  everyPhoneHeard,
  onOptions,
  onTheme,
  onShowLog,
  onForgetPaired,
}: Props) {
  const set = (patch: Partial<Options>) => onOptions({ ...options, ...patch });

  return (
    <aside aria-hidden={shown ? undefined : 'true'} inert={shown ? undefined : true}>
      <h2>Settings</h2>
      <Section title="Receiver">
        <div class="field">
          <label for="device-name">Name shown on iPhone</label>
          <input
            id="device-name"
            type="text"
            value={options.name}
            placeholder="Vistrel"
            spellcheck={false}
            autocomplete="off"
            disabled={running}
            onInput={(event) => set({ name: event.currentTarget.value })}
          />
        </div>
        <div class="field">
          <span class="label" id="phones-label">
            Phones at once
          </span>
          {/* Native radios in the appearance's look: the arrow keys move between them. */}
          <div class="segmented" role="radiogroup" aria-labelledby="phones-label">
            {PHONE_COUNTS.map((phones) => (
              <label key={phones}>
                <input
                  type="radio"
                  name="phones"
                  value={phones}
                  checked={options.phones === phones}
                  disabled={running}
                  onChange={() => set({ phones })}
                />
                {phones}
              </label>
            ))}
          </div>
          {options.phones > 1 && everyPhoneHeard && <small class="hint">{everyPhoneHeard}</small>}
        </div>
        <Switch label="Play sound" on={options.audio} disabled={running} onChange={(audio) => set({ audio })} />
        <Switch
          label="Smoother video"
          hint="60 instead of 30 frames per second"
          on={options.fps === 60}
          disabled={running}
          onChange={(on) => set({ fps: on ? 60 : null })}
        />
        <Switch
          label="Ask for a code"
          hint={codeUnavailable ?? codeLimited ?? 'A new device must enter the code shown here'}
          on={options.requireCode && !codeUnavailable}
          disabled={running || codeUnavailable !== undefined}
          onChange={(requireCode) => set({ requireCode })}
        />
        <button type="button" class="secondary forget-button" onClick={onForgetPaired}>
          Forget paired devices
        </button>
        {/* Kept in place while hidden so the panel does not jump. */}
        <p class="note" style={{ visibility: running ? 'visible' : 'hidden' }} aria-hidden={running ? undefined : 'true'}>
          Stop the receiver to change these.
        </p>
      </Section>
      <Section title="App">
        <Switch
          label="Start automatically"
          hint="When the app opens"
          on={options.autoStart}
          onChange={(autoStart) => set({ autoStart })}
        />
        <div class="field">
          <span class="label" id="appearance-label">
            Appearance
          </span>
          <div class="segmented" role="radiogroup" aria-labelledby="appearance-label">
            {THEMES.map(({ value, label }) => (
              <button
                key={value}
                type="button"
                role="radio"
                aria-checked={theme === value}
                onClick={() => onTheme(value)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      </Section>
      <button type="button" class="secondary log-button" onClick={onShowLog}>
        Show log
      </button>
      <footer>
        <kbd>F</kbd> Full screen<kbd>S</kbd> Settings
      </footer>
    </aside>
  );
}
