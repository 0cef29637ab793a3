// The stage without video: the invitation to start, then the way to the
// receiver on the iPhone (with the run's code; with several receivers, the
// ones still free), and what stands in the way.
import { Fragment } from 'preact';
import { Icon, Logo } from './icons';
import { listSeparator } from './lists';
import { canStart, isRunning, type ReceiverState } from './receiver';

interface Props {
  receiver: ReceiverState;
  /** The receivers a phone can choose, as the iPhone lists them. */
  receiverNames: string[];
  installing: boolean;
  onStart: () => void;
  onInstallBonjour: () => void;
}

export function Welcome({ receiver, receiverNames, installing, onStart, onInstallBonjour }: Props) {
  const { phase, status, code, warning, error } = receiver;
  const running = isRunning(phase);
  const starting = phase === 'starting';
  const several = receiver.receivers > 1;
  return (
    <div class="welcome">
      <div class={running ? 'mark waiting' : 'mark'}>
        <Logo />
      </div>
      <h1>{running ? (several ? 'Waiting for your iPhones' : 'Waiting for your iPhone') : 'Mirror your iPhone'}</h1>
      <p>{running ? (several ? 'On each iPhone, open:' : 'On your iPhone, open:') : 'Shows your iPhone screen in this window.'}</p>
      <div class="action">
        {running ? (
          <div class="path">
            Control Center
            <Icon name="chevron" size={14} />
            Screen Mirroring
            <Icon name="chevron" size={14} />
            <strong>
              {receiverNames.map((name, index) => (
                <Fragment key={index}>
                  {index > 0 && <span class="or">{listSeparator(index, receiverNames.length, 'or')}</span>}
                  {name}
                </Fragment>
              ))}
            </strong>
          </div>
        ) : (
          <button type="button" class="primary" disabled={!canStart(status) || starting} aria-busy={starting} onClick={onStart}>
            {starting ? 'Starting…' : 'Start receiver'}
          </button>
        )}
      </div>
      {running && code && (
        <div class="code">
          <span>Code</span>
          <strong>{code}</strong>
        </div>
      )}
      <small>Your iPhone and this computer must be on the same Wi-Fi.</small>
      {status && !status.available && (
        <div class="notice">The AirPlay receiver (UxPlay) is missing from this installation. Please reinstall Vistrel.</div>
      )}
      {status?.bonjourMissing && (
        <div class="notice">
          Apple's Bonjour service is missing. Without it, your iPhone can't find this computer.
          <button type="button" class="secondary" disabled={installing} onClick={onInstallBonjour}>
            {installing ? 'Installing…' : 'Install Bonjour'}
          </button>
        </div>
      )}
      {running && warning !== null && <div class="notice warning">{warning}</div>}
      {error !== null && <div class="notice error">{error}</div>}
    </div>
  );
}
