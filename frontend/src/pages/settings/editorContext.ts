import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import type { UserSettings } from '../../bridge';
import { UserSettingsEditor, emptySettings } from './userSettingsEditor';

export const EditorContext = createContext<UserSettingsEditor | null>(null);

/**
 * A section's own copy of `UserSettings`, loaded when the section opens, and the function that
 * changes it: the copy changes at once, the save follows 500 ms after the last change. Leaving the
 * section saves a waiting change at once.
 */
export function useSettingsCopy(): {
  settings: UserSettings;
  loaded: boolean;
  change(patch: Partial<UserSettings>): void;
} {
  const editor = useContext(EditorContext);
  if (!editor) throw new Error('useSettingsCopy outside the settings page');
  const [settings, setSettings] = useState<UserSettings>(emptySettings);
  const [loaded, setLoaded] = useState(false);
  const copy = useRef<UserSettings>(settings);

  useEffect(() => {
    let live = true;
    void editor.load().then((s) => {
      if (!live) return;
      copy.current = s;
      setSettings(s);
      setLoaded(true);
    });
    return () => {
      live = false;
      void editor.flush();
    };
  }, [editor]);

  const change = useCallback(
    (patch: Partial<UserSettings>) => {
      const next = { ...copy.current, ...patch };
      copy.current = next;
      setSettings(next);
      editor.change(next);
    },
    [editor],
  );
  return { settings, loaded, change };
}
