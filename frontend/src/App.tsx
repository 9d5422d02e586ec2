import { useEffect, useState } from 'react';
import { appBridge } from './bridge';
import { SettingsPage } from './pages/SettingsPage';
import { AccountPage } from './pages/account/AccountPage';
import { BookPage } from './pages/book/BookPage';
import { UpdateNotice } from './components/UpdateNotice';
import { ConnectingScreen } from './screens/ConnectingScreen';
import { AIScreen } from './screens/ai/AIScreen';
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
  const [accountOpen, setAccountOpen] = useState(false);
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

  if (accountOpen) return <AccountPage onBack={() => setAccountOpen(false)} />;
  if (settingsOpen) return <SettingsPage onBack={() => setSettingsOpen(false)} />;
  if (bookOpen) return <BookPage onBack={() => setBookOpen(false)} />;

  return (
    <>
      {screen === 'connecting' ? (
        <ConnectingScreen />
      ) : screen === 'session' ? (
        <SessionScreen />
      ) : screen === 'ai-session' ? (
        <AIScreen />
      ) : (
        <HomeScreen
          onOpenSettings={() => setSettingsOpen(true)}
          onOpenBook={() => setBookOpen(true)}
          onOpenAccount={() => setAccountOpen(true)}
        />
      )}
      <UpdateNotice />
      <IncomingDialog />
    </>
  );
}
