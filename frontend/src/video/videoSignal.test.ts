import { describe, expect, it } from 'vitest';
import { signalFromPeer } from './videoSignal';

describe('signalFromPeer', () => {
  const data = '{"type":"answer","sdp":"v=0"}';
  it.each([
    ['the peer', { fromDeviceID: '123456789', data }, '123456789', data],
    ['the peer, dashed on one side', { fromDeviceID: '123456789', data }, '123-456-789', data],
    ['another device', { fromDeviceID: '987654321', data }, '123456789', null],
    ['no sender', { fromDeviceID: '', data }, '123456789', null],
    ['no peer known', { fromDeviceID: '', data }, '', null],
    ['a bare text (older backend)', data, '123456789', null],
    ['data that is not text', { fromDeviceID: '123456789', data: 5 }, '123456789', null],
  ])('%s', (_name, payload, peer, want) => {
    expect(signalFromPeer(payload, peer)).toBe(want);
  });
});
