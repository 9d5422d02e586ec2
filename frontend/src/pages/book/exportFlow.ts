import type { Bridge } from '../../bridge';
import { Store } from '../../state/store';

/**
 * The export forms. Without native dialogs (the UI in a browser) each export needs a destination
 * path typed on the page; with them the shell asks, and "" back means the user cancelled.
 */
export interface ExportState {
  /** The path form of the JSON export; only without native dialogs. */
  jsonOpen: boolean;
  /** The encrypted export's dialog. */
  encryptedOpen: boolean;
  path: string;
  password: string;
  confirm: string;
  busy: boolean;
  error: string;
}

const closed = (): ExportState => ({
  jsonOpen: false,
  encryptedOpen: false,
  path: '',
  password: '',
  confirm: '',
  busy: false,
  error: '',
});

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

export class ExportFlow extends Store<ExportState> {
  constructor(
    private readonly bridge: Bridge,
    private readonly nativeDialogs: boolean,
    /** Shows "Saved to {path}". */
    private readonly onSaved: (path: string) => void,
    /** How a failed export through the native dialog is told: the platform's alert box. */
    private readonly alertBox: (text: string) => void,
  ) {
    super(closed());
  }

  /** The menu's "Export as JSON". */
  async exportJson(): Promise<void> {
    if (!this.nativeDialogs) {
      this.set({ ...closed(), jsonOpen: true });
      return;
    }
    try {
      const path = await this.bridge.call('ExportBookJSON');
      if (path) this.onSaved(path);
    } catch (err) {
      this.alertBox(message(err));
    }
  }

  /** The path form's button; a failure stays on the form, where the path can be corrected. */
  async saveJsonTo(): Promise<void> {
    const s = this.get();
    const path = s.path.trim();
    if (!s.jsonOpen || s.busy || path === '') return;
    this.set({ busy: true, error: '' });
    try {
      const saved = await this.bridge.call('ExportBookJSON', path);
      this.set(closed());
      if (saved) this.onSaved(saved);
    } catch (err) {
      this.set({ busy: false, error: message(err) });
    }
  }

  openEncrypted(): void {
    this.set({ ...closed(), encryptedOpen: true });
  }

  /** The encrypted dialog's Export; a mismatched confirmation says so and calls nothing. */
  async exportEncrypted(mismatchText: string): Promise<void> {
    const s = this.get();
    if (!s.encryptedOpen || s.busy) return;
    if (s.password !== s.confirm) {
      this.set({ error: mismatchText });
      return;
    }
    const path = s.path.trim();
    if (s.password === '' || (!this.nativeDialogs && path === '')) return;
    this.set({ busy: true, error: '' });
    try {
      const saved = this.nativeDialogs
        ? await this.bridge.call('ExportBookEncrypted', s.password)
        : await this.bridge.call('ExportBookEncrypted', s.password, path);
      if (saved) {
        this.set(closed());
        this.onSaved(saved);
      } else {
        // The user cancelled the save dialog: the dialog stays for another try.
        this.set({ busy: false });
      }
    } catch (err) {
      this.set({ busy: false, error: message(err) });
    }
  }

  setField(patch: Partial<Pick<ExportState, 'path' | 'password' | 'confirm'>>): void {
    this.set(patch);
  }

  close(): void {
    this.set(closed());
  }
}
