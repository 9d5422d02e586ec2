import { useEffect, useState } from 'react';
import { appBridge } from './bridge';
import { SettingsPage } from './pages/SettingsPage';
import { BookPage } from './pages/book/BookPage';
import { UpdateNotice } from './components/UpdateNotice';
import { ConnectingScreen } from './screens/ConnectingScreen';
import { HomeScreen } from './screens/HomeScreen';
import { subscribeAlertSounds } from './lib/alertSounds';
import { IncomingDialog } from './screens/IncomingDialog';
import { SessionScreen } from './screens/session/SessionScreen';
import { loadStartupState, subscribeAppEvents } from './state/appEvents';
import { useAppState } from './state/hooks';
import { appStore } from './state/instances';

/** The root view: a page when one is open, else the current screen with its overlays. */
export function App() {
  const { screen } = useAppState();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [bookOpen, setBookOpen] = useState(false);

  useEffect(() => {
    const off = subscribeAppEvents(appStore, appBridge, {
      openSettings: () => setSettingsOpen(true),
    });
    const offSounds = subscribeAlertSounds(appBridge, () => appStore.get().deviceID);
    void loadStartupState(appStore, appBridge);
    return () => {
      off();
      offSounds();
    };
  }, []);

  if (settingsOpen) return <SettingsPage onBack={() => setSettingsOpen(false)} />;
  if (bookOpen) return <BookPage onBack={() => setBookOpen(false)} />;

  return (
    <>
      {screen === 'connecting' ? (
        <ConnectingScreen />
      ) : screen === 'session' ? (
        <SessionScreen />
      ) : (
        // The assistant screen is not part of this build; its state falls back to home.
        <HomeScreen onOpenSettings={() => setSettingsOpen(true)} onOpenBook={() => setBookOpen(true)} />
      )}
      <UpdateNotice />
      <IncomingDialog />
    </>
  );
}
