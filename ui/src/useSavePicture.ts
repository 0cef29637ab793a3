// Saves the picture on screen at its full size: into the Pictures folder
// through the host in the window, as a download in a browser. With several
// receivers: the spotlight's picture, or one file per tile, each named with
// its phone. The video goes on meanwhile.
import { useCallback } from 'preact/hooks';
import { inWindowShell, savePictureInWindow } from './bridge';
import { errorText } from './errors';
import type { Players } from './useReceiver';
import type { ShowToast } from './Toast';
import { pictureFileName, picturesSavedText } from './video/snapshot';

/** A picture to save: receiver k's, with the phone's name for the file (none for a single receiver). */
export interface PictureTarget {
  receiver: number;
  phoneName?: string;
}

export function useSavePicture(players: Players, targets: PictureTarget[], live: boolean, showToast: ShowToast) {
  return useCallback(async () => {
    if (!live) return;
    const date = new Date();
    const files: string[] = [];
    let folder: string | null = null;
    try {
      for (const { receiver, phoneName } of targets) {
        const png = await players.get(receiver)?.savePicture();
        if (!png) continue;
        if (inWindowShell()) {
          const saved = await savePictureInWindow(png, phoneName);
          files.push(saved.file);
          folder = saved.folder;
        } else {
          const name = pictureFileName(date, phoneName);
          const link = document.createElement('a');
          link.href = URL.createObjectURL(png);
          link.download = name;
          link.click();
          setTimeout(() => URL.revokeObjectURL(link.href), 60000);
          files.push(name);
        }
      }
    } catch (failure) {
      showToast(errorText(failure), true);
      return;
    }
    if (files.length > 0) showToast(picturesSavedText(files, inWindowShell() ? folder ?? '' : null));
  }, [players, targets, live, showToast]);
}
