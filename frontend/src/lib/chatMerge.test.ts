import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../types';
import { mergeChat, unreadBadge } from './chatMerge';

const m = (id: string, ts: number): ChatMessage => ({ id, ts, text: id, peerDeviceID: 'p', fromDeviceID: 'f' });

describe('chat list', () => {
  it('shows stored history oldest first, then live messages, each once', () => {
    const history = [m('h3', 30), m('h2', 20), m('live1', 40), m('h1', 10)]; // newest first from the store
    const live = [m('live1', 40), m('live2', 50)];
    expect(mergeChat(history, live).map((x) => x.id)).toEqual(['h1', 'h2', 'h3', 'live1', 'live2']);
  });

  it('keeps live arrival order even when clocks disagree', () => {
    expect(mergeChat([], [m('a', 50), m('b', 10)]).map((x) => x.id)).toEqual(['a', 'b']);
  });

  it('caps the unread badge at 9+', () => {
    expect(unreadBadge(1)).toBe('1');
    expect(unreadBadge(9)).toBe('9');
    expect(unreadBadge(10)).toBe('9+');
  });
});
