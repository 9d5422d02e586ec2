import { describe, expect, it } from 'vitest';
import { toIceServers } from './iceConfig';

describe('ICE servers from the backend', () => {
  it('keeps urls and credentials and drops empty entries', () => {
    expect(
      toIceServers([
        { urls: 'stun:127.0.0.1:3478' },
        { urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'u', credential: 'p' },
        { urls: '' },
        { urls: [] },
        null,
        { username: 'x' },
      ]),
    ).toEqual([
      { urls: 'stun:127.0.0.1:3478' },
      { urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'u', credential: 'p' },
    ]);
  });

  it('reads a null list as empty', () => {
    expect(toIceServers(null)).toEqual([]);
  });
});
