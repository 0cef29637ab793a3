// The page's keyboard shortcuts on the window: keys.ts's rule, wired to what each does.
import { useLayoutEffect } from 'preact/hooks';
import { keyAction } from './keys';

export interface ShortcutHandlers {
  setFullscreen: (on: boolean) => Promise<void>;
  togglePanel: () => void;
  toggleStats: () => void;
  savePicture: () => Promise<void>;
  toggleRecording: () => Promise<void>;
  toggleSpotlight: (receiver: number) => void;
  leaveSpotlight: () => void;
}

export function useShortcuts(fullscreen: boolean, spotlight: number | null, handlers: ShortcutHandlers) {
  const { setFullscreen, togglePanel, toggleStats, savePicture, toggleRecording, toggleSpotlight, leaveSpotlight } = handlers;
  // Bound in the same task as the change is drawn: a key pressed right
  // after a click (Escape after a tile went into the spotlight) must meet
  // the state the page shows, not the one before it (a plain effect waits
  // for the next frame, and a busy page draws late).
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = keyAction(event, fullscreen, spotlight);
      if (typeof action === 'object' && action !== null) {
        toggleSpotlight(action.spotlight);
        return;
      }
      switch (action) {
        case 'toggleFullscreen':
          event.preventDefault();
          void setFullscreen(!fullscreen);
          break;
        case 'leaveFullscreen':
          // Not suppressed: an open dialog still closes on the same Escape.
          void setFullscreen(false);
          break;
        case 'leaveSpotlight':
          leaveSpotlight();
          break;
        case 'togglePanel':
          togglePanel();
          break;
        case 'toggleStats':
          toggleStats();
          break;
        case 'savePicture':
          void savePicture();
          break;
        case 'toggleRecording':
          void toggleRecording();
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fullscreen, spotlight, setFullscreen, togglePanel, toggleStats, savePicture, toggleRecording, toggleSpotlight, leaveSpotlight]);
}
