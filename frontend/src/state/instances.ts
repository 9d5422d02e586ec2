import { appBridge } from '../bridge';
import { AccessNoticeStore } from './accessNotice';
import { AppStore } from './appState';
import { IdentityNoticeStore } from './identityNotice';
import { ServerStatusStore } from './serverStatus';
import { ThemeStore } from './theme';

function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function colourSchemeQuery(): MediaQueryList | null {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return null;
  }
}

/** The application-wide state, created when the script loads and kept until the window closes. */
export const appStore = new AppStore(browserStorage());
export const themeStore = new ThemeStore(browserStorage(), colourSchemeQuery(), document.documentElement);
export const serverStatusStore = new ServerStatusStore(appBridge, appStore, document);
export const identityNoticeStore = new IdentityNoticeStore(appBridge, appStore);
export const accessNoticeStore = new AccessNoticeStore(appBridge);
