import { describe, expect, it } from 'vitest';
import { fakeBridge, type FakeHandlers } from '../../state/testing';
import { ImportFlow, closedImport } from './importFlow';

const kPreview = { groups: 2, contacts: 5 };
const kResult = { added: 3, updated: 1, skipped: 1, errors: null };

function flow(handlers: FakeHandlers, nativeDialogs: boolean) {
  const fake = fakeBridge(handlers);
  let reloads = 0;
  const f = new ImportFlow(fake.bridge, nativeDialogs, () => reloads++);
  return { f, calls: fake.calls, reloads: () => reloads };
}

const stageOf = (f: ImportFlow) => {
  const { open, stage, error, working } = f.get();
  return { open, stage, error, working };
};

describe('the import dialog', () => {
  it('previews a plain file chosen in the native dialog, imports it and shows the counts', async () => {
    const { f, calls, reloads } = flow(
      {
        OpenBookImportDialog: () => '/home/u/book.json',
        PreviewBookFile: () => kPreview,
        ImportBookJSON: () => kResult,
      },
      true,
    );
    await f.begin(false);
    expect(stageOf(f)).toEqual({ open: true, stage: 'ready', error: '', working: false });
    expect(f.get().preview).toEqual(kPreview);
    f.setStrategy('merge');
    await f.run();
    expect(f.get().result).toEqual(kResult);
    expect(reloads()).toBe(1);
    expect(calls.map((c) => [c.name, ...c.args])).toEqual([
      ['OpenBookImportDialog', false],
      ['PreviewBookFile', '/home/u/book.json'],
      ['ImportBookJSON', '/home/u/book.json', 'merge'],
    ]);
    f.close();
    expect(f.get()).toEqual(closedImport());
  });

  it('does nothing when no file is chosen or the dialog fails', async () => {
    for (const answer of [() => '', () => Promise.reject(new Error('no file dialog'))]) {
      const { f, calls } = flow({ OpenBookImportDialog: answer }, true);
      await f.begin(true);
      expect(f.get()).toEqual(closedImport());
      expect(calls).toHaveLength(1);
    }
  });

  it('opens at "ready" with the preview failure as its error', async () => {
    const { f } = flow(
      {
        OpenBookImportDialog: () => '/tmp/v2.json',
        PreviewBookFile: () => Promise.reject(new Error('unsupported book version 2')),
      },
      true,
    );
    await f.begin(false);
    expect(stageOf(f)).toEqual({ open: true, stage: 'ready', error: 'unsupported book version 2', working: false });
    expect(f.get().preview).toBeNull();
  });

  it('asks for the path without native dialogs, then for the password; a wrong one stays', async () => {
    const passwords: string[] = [];
    const { f, calls } = flow(
      {
        PreviewBookEncrypted: (_path, password) => {
          passwords.push(password);
          if (password !== 'right') throw new Error('decrypt: wrong password or damaged archive');
          return kPreview;
        },
        ImportBookEncrypted: () => kResult,
      },
      false,
    );
    await f.begin(true);
    expect(stageOf(f)).toEqual({ open: true, stage: 'path', error: '', working: false });
    await f.submitPath();
    expect(f.get().stage).toBe('path');
    f.setPath('  /tmp/book.rabkp ');
    await f.submitPath();
    expect(f.get()).toMatchObject({ stage: 'file_selected', path: '/tmp/book.rabkp', encrypted: true });

    await f.unlock();
    expect(passwords).toEqual([]);
    f.setPassword('wrong');
    await f.unlock();
    expect(stageOf(f)).toEqual({
      open: true,
      stage: 'file_selected',
      error: 'decrypt: wrong password or damaged archive',
      working: false,
    });
    f.setPassword('right');
    await f.unlock();
    expect(stageOf(f)).toEqual({ open: true, stage: 'ready', error: '', working: false });
    expect(f.get().preview).toEqual(kPreview);

    await f.run();
    await f.run();
    expect(calls.filter((c) => c.name === 'ImportBookEncrypted').map((c) => c.args)).toEqual([
      ['/tmp/book.rabkp', 'right', 'skip'],
    ]);
    expect(f.get().result).toEqual(kResult);
  });

  it('shows a failed import on the error line and keeps the choices', async () => {
    const { f, reloads } = flow(
      {
        OpenBookImportDialog: () => '/tmp/b.json',
        PreviewBookFile: () => kPreview,
        ImportBookJSON: () => Promise.reject(new Error('database is locked')),
      },
      true,
    );
    await f.begin(false);
    await f.run();
    expect(stageOf(f)).toEqual({ open: true, stage: 'ready', error: 'database is locked', working: false });
    expect(f.get().result).toBeNull();
    expect(reloads()).toBe(0);
  });
});
