import { describe, expect, it } from 'vitest';
import type { Contact } from '../../bridge';
import { AppStore } from '../../state/appState';
import { fakeBridge, memoryStorage } from '../../state/testing';
import { connectToContact } from './connectContact';

const contact = (deviceId: string): Contact => ({
  id: 'c1',
  deviceId,
  label: 'Home PC',
  passwordEnc: '',
  groupId: null,
  notes: '',
  lastConnected: null,
  updatedAt: 0,
});

describe('connecting from a contact', () => {
  it('touches the contact, closes the book and asks the device in confirm mode', async () => {
    const app = new AppStore(memoryStorage());
    app.setConnectError('old failure');
    const { bridge, calls } = fakeBridge({ TouchContact: () => null, Connect: () => null });
    let closed = 0;
    await connectToContact(bridge, app, contact('123456789'), () => closed++);
    expect(closed).toBe(1);
    expect(calls).toEqual([
      { name: 'TouchContact', args: ['c1'] },
      { name: 'Connect', args: ['123-456-789', 'confirm', ''] },
    ]);
    expect(app.get()).toMatchObject({ screen: 'connecting', peerDeviceID: '123-456-789', connectError: null });
  });

  it('connects even when touching fails, and shows a refused connect on the home screen', async () => {
    const app = new AppStore(memoryStorage());
    const { bridge } = fakeBridge({
      TouchContact: () => Promise.reject(new Error('no such contact')),
      Connect: () => Promise.reject(new Error('not connected to server')),
    });
    await connectToContact(bridge, app, contact('123456789'), () => {});
    expect(app.get()).toMatchObject({ screen: 'home', connectError: 'not connected to server' });
  });

  it('only closes the book for an ID that does not format', async () => {
    const app = new AppStore(memoryStorage());
    const { bridge, calls } = fakeBridge({ TouchContact: () => null });
    let closed = 0;
    await connectToContact(bridge, app, contact('4242'), () => closed++);
    expect(closed).toBe(1);
    expect(calls.map((c) => c.name)).toEqual(['TouchContact']);
    expect(app.get().screen).toBe('home');
  });
});
