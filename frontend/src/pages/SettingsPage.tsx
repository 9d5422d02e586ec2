import { useEffect, useMemo, useState, type ComponentType } from 'react';
import { appBridge } from '../bridge';
import { StatusFooter } from '../components/StatusFooter';
import { BackIcon } from '../components/icons';
import { useT } from '../state/hooks';
import { AboutSection } from './settings/AboutSection';
import { ConnectionSection } from './settings/ConnectionSection';
import { DataSection } from './settings/DataSection';
import { EditorContext } from './settings/editorContext';
import { LanguageSection } from './settings/LanguageSection';
import { NetworkSection } from './settings/NetworkSection';
import { NotificationsSection } from './settings/NotificationsSection';
import { SecuritySection } from './settings/SecuritySection';
import { SoundSection } from './settings/SoundSection';
import { StartupSection } from './settings/StartupSection';
import { UserSettingsEditor } from './settings/userSettingsEditor';
import { ViewSection } from './settings/ViewSection';
import './settings/settings.css';

type SectionId =
  | 'connection'
  | 'view'
  | 'language'
  | 'sound'
  | 'startup'
  | 'network'
  | 'security'
  | 'notifications'
  | 'data'
  | 'about';

// In the order of the navigation column; About stands apart below a separator.
const kSections: Array<[SectionId, ComponentType]> = [
  ['connection', ConnectionSection],
  ['view', ViewSection],
  ['language', LanguageSection],
  ['sound', SoundSection],
  ['startup', StartupSection],
  ['network', NetworkSection],
  ['security', SecuritySection],
  ['notifications', NotificationsSection],
  ['data', DataSection],
];

export function SettingsPage({ onBack }: { onBack(): void }) {
  const t = useT();
  const [section, setSection] = useState<SectionId>('connection');
  const editor = useMemo(() => new UserSettingsEditor(appBridge), []);
  // Closing the page saves a change still waiting for its delay.
  useEffect(() => () => void editor.flush(), [editor]);

  const navItem = (id: SectionId) => (
    <button
      key={id}
      className={`nav-item${section === id ? ' nav-selected' : ''}`}
      onClick={() => setSection(id)}
      data-testid={`settings-nav-${id}`}
    >
      {t(`settings.nav_${id}`)}
    </button>
  );
  const Current = section === 'about' ? AboutSection : kSections.find(([id]) => id === section)![1];

  return (
    <div className="page" data-testid="settings-page">
      <header className="page-header">
        <button className="icon-plain" onClick={onBack} aria-label="Back" data-testid="page-back">
          <BackIcon />
        </button>
        <h1>{t('settings.title')}</h1>
      </header>
      <div className="settings-body">
        <nav className="settings-nav">
          {kSections.map(([id]) => navItem(id))}
          <div className="nav-sep" />
          {navItem('about')}
        </nav>
        <div className="settings-content">
          <EditorContext.Provider value={editor}>
            <Current key={section} />
          </EditorContext.Provider>
        </div>
      </div>
      <StatusFooter />
    </div>
  );
}
