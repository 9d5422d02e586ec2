import { useCallback, useEffect, useRef, useState } from 'react';
import { call, isWindowMode, on } from '../../bridge';
import { setFullscreen } from '../../lib/shell';
import { appStore } from '../../state/instances';

export interface SessionControls {
  fullscreen: boolean;
  toggleFullscreen(): void;
  endSession(): Promise<void>;
}

/** Full screen and the two ways a session ends in the UI, shared by both roles. */
export function useSessionControls(): SessionControls {
  const [fullscreen, setFs] = useState(false);
  const fsRef = useRef(false);

  const applyFullscreen = useCallback((on: boolean) => {
    fsRef.current = on;
    setFs(on);
    void setFullscreen(on);
  }, []);

  const leaveHome = useCallback(async () => {
    if (fsRef.current) applyFullscreen(false);
    await call('EndSession').catch(() => {});
    appStore.clearSession();
    appStore.setScreen('home');
  }, [applyFullscreen]);

  useEffect(() => on('session:ended', () => void leaveHome()), [leaveHome]);

  // In browser mode the user can leave full screen with Escape; follow it.
  useEffect(() => {
    const onChange = () => {
      if (!document.fullscreenElement && fsRef.current && !isWindowMode()) {
        fsRef.current = false;
        setFs(false);
      }
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  // The session leaves full screen when it goes away for any reason.
  useEffect(
    () => () => {
      if (fsRef.current) void setFullscreen(false);
    },
    [],
  );

  return {
    fullscreen,
    toggleFullscreen: () => applyFullscreen(!fsRef.current),
    endSession: leaveHome,
  };
}

/** The platform context menu stays closed while the session screen is shown. */
export function useNoContextMenu(): void {
  useEffect(() => {
    const block = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    document.addEventListener('contextmenu', block, true);
    return () => document.removeEventListener('contextmenu', block, true);
  }, []);
}
