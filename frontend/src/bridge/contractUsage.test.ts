import { describe, expect, it } from 'vitest';
import { eventNames, operationNames } from './contract.gen';

/**
 * Every UI source as text (tests and the generated contract aside). The typed client already makes
 * `tsc` refuse unknown names; this scan also catches a call that got past the types (a cast, an
 * `any`), and it runs with the tests, which do not type-check.
 */
const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.ts', '!./contract.gen.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

interface BridgeUse {
  kind: 'call' | 'on';
  name: string;
}

// call('Name', ...), bridge.call("Name"), appBridge.call(`Name`), on('event', ...), and the forms
// that slip past the types: (call as any)('Name'), call<any>('Name').
const kUse = /\b(call|on)(?:\s+as\s+[^)]*\)|<[^>]*>)?\(\s*(['"`])([^'"`$]*)\2/g;

function bridgeUses(source: string): BridgeUse[] {
  return Array.from(source.matchAll(kUse), (m) => ({ kind: m[1] as BridgeUse['kind'], name: m[3] }));
}

function missingFromContract(files: Record<string, string>): string[] {
  const ops = new Set<string>(operationNames);
  const events = new Set<string>(eventNames);
  const out: string[] = [];
  for (const [path, text] of Object.entries(files)) {
    for (const use of bridgeUses(text)) {
      const known = use.kind === 'call' ? ops.has(use.name) : events.has(use.name);
      if (!known) out.push(`${path.replace(/^\.\.\//, 'src/')}: ${use.kind}('${use.name}')`);
    }
  }
  return out;
}

describe('bridge names used by the UI', () => {
  it('finds calls and subscriptions however they are written', () => {
    const text = [
      "await call('Connect', target, mode, password);",
      'this.bridge\n      .call("GetConnectionConfig")',
      'appBridge.call(`GetICEConfig`)',
      "const off = on('ws:status', (p) => p);",
      "bridge.on(\n  'monitors:update', cb)",
      "(bridge.call as any)('GetAccountStatus')",
      "call<any>('ListLocalDir', path)",
      "document.addEventListener('contextmenu', block);",
      "icon('call')",
    ].join('\n');
    expect(bridgeUses(text)).toEqual([
      { kind: 'call', name: 'Connect' },
      { kind: 'call', name: 'GetConnectionConfig' },
      { kind: 'call', name: 'GetICEConfig' },
      { kind: 'on', name: 'ws:status' },
      { kind: 'on', name: 'monitors:update' },
      { kind: 'call', name: 'GetAccountStatus' },
      { kind: 'call', name: 'ListLocalDir' },
    ]);
  });

  it('names each use the contract lacks, with its file', () => {
    const files = {
      '../screens/Fake.tsx': "call('GetDeviceID'); call('NoSuchOperation', url); on('no-such:event', cb); on('ws:status', cb)",
    };
    expect(missingFromContract(files)).toEqual([
      "src/screens/Fake.tsx: call('NoSuchOperation')",
      "src/screens/Fake.tsx: on('no-such:event')",
    ]);
  });

  it('are all in the bridge contract', () => {
    const scanned = Object.values(sources).flatMap(bridgeUses);
    // The scan must see the screens, or an empty result would prove nothing.
    expect(scanned).toContainEqual({ kind: 'call', name: 'Connect' });
    expect(scanned).toContainEqual({ kind: 'on', name: 'session:ended' });
    expect(missingFromContract(sources)).toEqual([]);
  });
});
