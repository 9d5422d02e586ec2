import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { appStore } from './state/instances';
import type { AppState } from './state/appState';
import type { VideoStats } from './types';
import { activeVideoStats } from './video/activeViewer';
import './styles/tokens.css';
import './styles/base.css';
import './styles/widgets.css';
import './styles/home.css';
import './styles/session.css';
import './styles/pages.css';

declare global {
  interface Window {
    __velmor?: { state(): AppState; videoStats(): Promise<VideoStats | null> };
  }
}

// Read-only hooks for the end-to-end tests; they expose nothing the page does not already show.
window.__velmor = {
  state: () => structuredClone(appStore.get()),
  videoStats: activeVideoStats,
};

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
