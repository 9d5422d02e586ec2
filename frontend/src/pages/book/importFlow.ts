import type { Bridge, ImportResult, PreviewResult } from '../../bridge';
import { Store } from '../../state/store';

export type ImportStrategy = 'skip' | 'replace' | 'merge' | 'duplicate';
export const kImportStrategies: readonly ImportStrategy[] = ['skip', 'replace', 'merge', 'duplicate'];

/**
 * "path": no native dialog exists (the UI runs in a browser), so the page asks for the file's
 * path itself. "file_selected": an encrypted file was chosen and its password is needed.
 * "ready": the preview is known, or failed, and the strategy can be chosen.
 */
export type ImportStage = 'idle' | 'path' | 'file_selected' | 'ready';

export interface ImportState {
  open: boolean;
  encrypted: boolean;
  stage: ImportStage;
  path: string;
  password: string;
  strategy: ImportStrategy;
  preview: PreviewResult | null;
  working: boolean;
  error: string;
  result: ImportResult | null;
}

export const closedImport = (): ImportState => ({
  open: false,
  encrypted: false,
  stage: 'idle',
  path: '',
  password: '',
  strategy: 'skip',
  preview: null,
  working: false,
  error: '',
  result: null,
});

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The import dialog: choosing the file, unlocking an archive, the preview, the merge and its counts. */
export class ImportFlow extends Store<ImportState> {
  constructor(
    private readonly bridge: Bridge,
    /** Whether the shell has native file dialogs (the desktop window). */
    private readonly nativeDialogs: boolean,
    /** Called after a successful import, so the page shows the merged book. */
    private readonly onImported: () => void,
  ) {
    super(closedImport());
  }

  /** The menu's "Import from …": the native dialog, or the page's own path form. */
  async begin(encrypted: boolean): Promise<void> {
    if (!this.nativeDialogs) {
      this.set({ ...closedImport(), open: true, encrypted, stage: 'path' });
      return;
    }
    let path = '';
    try {
      path = await this.bridge.call('OpenBookImportDialog', encrypted);
    } catch {
      // A failed dialog is the same as no file chosen.
    }
    await this.fileChosen(path, encrypted);
  }

  /** The path form's button: the typed path, as if the dialog had returned it. */
  async submitPath(): Promise<void> {
    const s = this.get();
    if (s.stage !== 'path' || s.working) return;
    await this.fileChosen(s.path.trim(), s.encrypted);
  }

  private async fileChosen(path: string, encrypted: boolean): Promise<void> {
    if (path === '') return;
    if (encrypted) {
      this.set({ ...closedImport(), open: true, encrypted, stage: 'file_selected', path });
      return;
    }
    if (this.get().open) this.set({ working: true, error: '' });
    try {
      const preview = await this.bridge.call('PreviewBookFile', path);
      this.set({ ...closedImport(), open: true, stage: 'ready', path, preview });
    } catch (err) {
      this.set({ ...closedImport(), open: true, stage: 'ready', path, error: message(err) });
    }
  }

  async unlock(): Promise<void> {
    const s = this.get();
    if (s.stage !== 'file_selected' || s.password === '' || s.working) return;
    this.set({ working: true, error: '' });
    try {
      const preview = await this.bridge.call('PreviewBookEncrypted', s.path, s.password);
      this.set({ working: false, stage: 'ready', preview });
    } catch (err) {
      this.set({ working: false, error: message(err) });
    }
  }

  async run(): Promise<void> {
    const s = this.get();
    if (s.stage !== 'ready' || s.working || s.result) return;
    this.set({ working: true, error: '' });
    try {
      const result = s.encrypted
        ? await this.bridge.call('ImportBookEncrypted', s.path, s.password, s.strategy)
        : await this.bridge.call('ImportBookJSON', s.path, s.strategy);
      this.set({ working: false, result });
      this.onImported();
    } catch (err) {
      this.set({ working: false, error: message(err) });
    }
  }

  setPath(path: string): void {
    this.set({ path });
  }
  setPassword(password: string): void {
    this.set({ password });
  }
  setStrategy(strategy: ImportStrategy): void {
    this.set({ strategy });
  }
  close(): void {
    this.set(closedImport());
  }
}
