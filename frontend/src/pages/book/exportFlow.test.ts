import { describe, expect, it } from 'vitest';
import { fakeBridge, type FakeHandlers } from '../../state/testing';
import { ExportFlow } from './exportFlow';

function flow(handlers: FakeHandlers, nativeDialogs: boolean) {
  const fake = fakeBridge(handlers);
  const saved: string[] = [];
  const alerts: string[] = [];
  const f = new ExportFlow(fake.bridge, nativeDialogs, (p) => saved.push(p), (t) => alerts.push(t));
  return { f, calls: fake.calls, saved, alerts };
}

describe('exporting the book', () => {
  it('with native dialogs: a saved path is told, a cancel says nothing, a failure goes to an alert box', async () => {
    const answers = ['/home/u/address-book.json', ''];
    const { f, saved, alerts } = flow(
      {
        ExportBookJSON: () => {
          const a = answers.shift();
          if (a === undefined) throw new Error('write file: permission denied');
          return a;
        },
      },
      true,
    );
    await f.exportJson();
    await f.exportJson();
    await f.exportJson();
    expect(saved).toEqual(['/home/u/address-book.json']);
    expect(alerts).toEqual(['write file: permission denied']);
  });

  it('without native dialogs: the JSON goes to the typed path; a failure stays on the form', async () => {
    const { f, calls, saved, alerts } = flow(
      {
        ExportBookJSON: (path) => {
          if (path === '/nope/b.json') throw new Error('write file: no such directory');
          return path!;
        },
      },
      false,
    );
    await f.exportJson();
    expect(f.get().jsonOpen).toBe(true);
    f.setField({ path: '/nope/b.json' });
    await f.saveJsonTo();
    expect(f.get()).toMatchObject({ jsonOpen: true, busy: false, error: 'write file: no such directory' });
    f.setField({ path: '/tmp/b.json' });
    await f.saveJsonTo();
    expect(f.get().jsonOpen).toBe(false);
    expect(saved).toEqual(['/tmp/b.json']);
    expect(alerts).toEqual([]);
    expect(calls.map((c) => c.args)).toEqual([['/nope/b.json'], ['/tmp/b.json']]);
  });

  it('refuses a mismatched confirmation without calling, then exports to the path', async () => {
    const { f, calls, saved } = flow({ ExportBookEncrypted: (_pw, path) => path! }, false);
    f.openEncrypted();
    f.setField({ password: 'secret', confirm: 'secreT', path: '/tmp/b.rabkp' });
    await f.exportEncrypted('Passwords do not match');
    expect(f.get()).toMatchObject({ encryptedOpen: true, error: 'Passwords do not match' });
    expect(calls).toEqual([]);
    f.setField({ confirm: 'secret' });
    await f.exportEncrypted('Passwords do not match');
    expect(calls).toEqual([{ name: 'ExportBookEncrypted', args: ['secret', '/tmp/b.rabkp'] }]);
    expect(saved).toEqual(['/tmp/b.rabkp']);
    expect(f.get()).toMatchObject({ encryptedOpen: false, password: '', confirm: '' });
  });

  it('shows an encryption failure on the error line', async () => {
    const { f, saved } = flow({ ExportBookEncrypted: () => Promise.reject(new Error('encrypt: out of memory')) }, true);
    f.openEncrypted();
    f.setField({ password: 'pw', confirm: 'pw' });
    await f.exportEncrypted('Passwords do not match');
    expect(f.get()).toMatchObject({ encryptedOpen: true, busy: false, error: 'encrypt: out of memory' });
    expect(saved).toEqual([]);
  });
});
