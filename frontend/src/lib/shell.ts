import { call, isWindowMode } from '../bridge';

/** Makes the window fill the screen: the desktop shell does it in window mode, the browser otherwise. */
export async function setFullscreen(on: boolean): Promise<void> {
  if (isWindowMode()) {
    await call('WindowSetFullscreen', on).catch(() => {});
    return;
  }
  try {
    if (on && !document.fullscreenElement) {
      await document.documentElement.requestFullscreen();
    } else if (!on && document.fullscreenElement) {
      await document.exitFullscreen();
    }
  } catch {
    // The browser may refuse without a user gesture; the screen layout still follows the flag.
  }
}

/** Writes text to the clipboard; true when it was written. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall through to the shell, which reaches the system clipboard without page permissions.
  }
  try {
    await call('ClipboardSetText', text);
    return true;
  } catch {
    return false;
  }
}
