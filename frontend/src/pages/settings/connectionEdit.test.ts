import { describe, expect, it } from 'vitest';
import type { ConnectionConfig, ProxyEntry, ServerStatus } from '../../bridge';
import {
  addServerRow,
  configFromForm,
  formFromConfig,
  formWithProxy,
  modeShowsDiscovery,
  modeShowsProxyFields,
  probeDotColour,
  removeServerRow,
  setServerRow,
} from './connectionEdit';
import { integerFromField } from './numberField';
import { megabytes } from './dataStats';

describe('the server list editor', () => {
  it.each<[string, Partial<ConnectionConfig> | null, string[], string]>([
    ['the stored list', { mode: 'hybrid', main_url: 'https://a', server_urls: ['https://b', 'https://c'] }, ['https://b', 'https://c'], 'hybrid'],
    ['the main URL when the list is empty', { mode: 'direct', main_url: 'https://a', server_urls: [] }, ['https://a'], 'direct'],
    ['one empty row when there is neither', { mode: '', main_url: '' }, [''], 'auto'],
    ['defaults for no record at all', null, [''], 'auto'],
  ])('opens with %s', (_name, config, rows, mode) => {
    const form = formFromConfig(config);
    expect(form.servers).toEqual(rows);
    expect(form.mode).toBe(mode);
  });

  it('saves trimmed URLs without the empty ones, the first as the main URL', () => {
    const form = { ...formFromConfig(null), mode: 'direct', servers: ['', ' a ', 'b'] };
    expect(configFromForm(form)).toEqual({
      mode: 'direct',
      proxy_url: '',
      proxy_fingerprint: '',
      main_url: 'a',
      server_urls: ['a', 'b'],
    });
    expect(configFromForm({ ...form, servers: ['  ', ''] })).toMatchObject({ main_url: '', server_urls: [] });
  });

  it('adds, edits and removes rows, but never the last one', () => {
    let rows = addServerRow(['https://a']);
    expect(rows).toEqual(['https://a', '']);
    rows = setServerRow(rows, 1, 'https://b');
    expect(rows).toEqual(['https://a', 'https://b']);
    rows = removeServerRow(rows, 0);
    expect(rows).toEqual(['https://b']);
    expect(removeServerRow(rows, 0)).toEqual(['https://b']);
  });

  it('choosing a discovered proxy fills its wss address and fingerprint and selects "proxy"', () => {
    const proxy: ProxyEntry = {
      ProxyID: 'relay-1',
      Topology: 'lan',
      Version: '1.2',
      Fingerprint: 'sha256:ab',
      Features: [],
      Host: 'relay.local',
      Port: 8443,
      AddrV4: '',
    };
    const before = { ...formFromConfig({ mode: 'auto', main_url: 'https://a' }), proxyFingerprint: 'old' };
    expect(formWithProxy(before, proxy)).toEqual({
      ...before,
      mode: 'proxy',
      proxyUrl: 'wss://relay.local:8443',
      proxyFingerprint: 'sha256:ab',
    });
    const byAddress = formWithProxy(before, { ...proxy, AddrV4: '192.0.2.7', Fingerprint: '' });
    expect(byAddress.proxyUrl).toBe('wss://192.0.2.7:8443');
    expect(byAddress.proxyFingerprint).toBe('old');
  });

  it.each([
    ['auto', false, true],
    ['direct', false, false],
    ['proxy', true, true],
    ['hybrid', true, true],
  ])('mode %s: proxy fields %s, discovery %s', (mode, fields, discovery) => {
    expect(modeShowsProxyFields(mode)).toBe(fields);
    expect(modeShowsDiscovery(mode)).toBe(discovery);
  });

  it.each<[boolean, number, string]>([
    [false, 5, 'danger'],
    [true, 0, 'success'],
    [true, 99, 'success'],
    [true, 100, 'warning'],
    [true, 299, 'warning'],
    [true, 300, 'danger'],
  ])('a probed server available %s at %i ms has a %s dot', (isAvailable, latencyMs, colour) => {
    const s: ServerStatus = { name: 'a', endpoint: 'https://a', latencyMs, isAvailable, isCurrent: false, isConnected: false };
    expect(probeDotColour(s)).toBe(colour);
  });
});

describe('fields of numbers', () => {
  it.each([
    ['42', 42],
    [' 7 ', 7],
    ['', 0],
    ['abc', 0],
    ['-3', -3],
    ['9999', 9999],
    ['12.9', 12],
  ])('"%s" stores %i (typed values are not clamped)', (text, n) => {
    expect(integerFromField(text)).toBe(n);
  });

  it.each([
    [0, '0.0'],
    [1048576, '1.0'],
    [1572864, '1.5'],
    [-1, '0.0'],
  ])('%i bytes show as %s MB', (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
});
