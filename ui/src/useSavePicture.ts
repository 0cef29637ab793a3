// Saves the picture on screen at its full size: into the Pictures folder
// through the host in the window, as a download in a browser. The video
// goes on meanwhile.
import type { RefObject } from 'preact';
import { useCallback } from 'preact/hooks';
import { inWindowShell, savePictureInWindow } from './bridge';
import { errorText } from './errors';
import type { ShowToast } from './Toast';
import type { VideoPlayer } from './video/player';
import { pictureFileName } from './video/snapshot';

export function useSavePicture(playerRef: RefObject<VideoPlayer | null>, live: boolean, showToast: ShowToast) {
  return useCallback(async () => {
    const player = playerRef.current;
    if (!live || !player) return;
    const name = pictureFileName(new Date());
    try {
      const png = await player.savePicture();
      if (!png) return;
      if (inWindowShell()) {
        const saved = await savePictureInWindow(png);
        showToast(`Saved “${saved.file}” in ${saved.folder}.`);
      } else {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(png);
        link.download = name;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
        showToast(`Saved “${name}” to your downloads.`);
      }
    } catch (failure) {
      showToast(errorText(failure), true);
    }
  }, [playerRef, live, showToast]);
}
