// Writes src/bridge/contract.gen.ts from the bridge contract the backend is checked against
// (app/bridge/contract.json), so the UI's typed client names exactly the operations and events the
// program has. Run by `npm run build`, `npm run typecheck` and, as Vitest's global setup, by the tests.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const contractPath = resolve(here, '../../app/bridge/contract.json');
export const outputPath = resolve(here, '../src/bridge/contract.gen.ts');

const kPrimitives = new Map([
  ['string', 'string'],
  ['integer', 'number'],
  ['number', 'number'],
  ['boolean', 'boolean'],
  ['null', 'null'],
  ['json', 'unknown'],
]);
const kIdentifier = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function fail(where, message) {
  throw new Error(`${contractPath}: ${where}: ${message}`);
}

/** One type expression ("T", "T[]", "'text'", "A | B") or inline record, as TypeScript. */
function typeText(expr, types, where) {
  if (expr !== null && typeof expr === 'object' && !Array.isArray(expr)) return recordText(expr, types, where);
  if (typeof expr !== 'string' || expr.trim() === '') fail(where, `not a type: ${JSON.stringify(expr)}`);
  return expr
    .split('|')
    .map((term) => {
      let base = term.trim();
      let suffix = '';
      while (base.endsWith('[]')) {
        base = base.slice(0, -2).trim();
        suffix += '[]';
      }
      let ts;
      if (kPrimitives.has(base)) ts = kPrimitives.get(base);
      else if (Object.hasOwn(types, base)) ts = base;
      else if (/^'[^'\\]*'$/.test(base)) ts = base;
      else fail(where, `unknown type "${base}"`);
      return suffix && ts.includes(' ') ? `(${ts})${suffix}` : ts + suffix;
    })
    .join(' | ');
}

/** {"field": T, "maybe?": T} as a TypeScript object type; one field a line for named types. */
function recordText(fields, types, where, multiline = false) {
  const parts = Object.entries(fields).map(([key, t]) => {
    const optional = key.endsWith('?');
    const name = optional ? key.slice(0, -1) : key;
    if (name === '') fail(where, 'empty field name');
    const label = kIdentifier.test(name) ? name : JSON.stringify(name);
    return `${label}${optional ? '?' : ''}: ${typeText(t, types, `${where}.${name}`)}`;
  });
  if (parts.length === 0) return 'Record<string, never>';
  return multiline ? `{\n${parts.map((p) => `  ${p};\n`).join('')}}` : `{ ${parts.join('; ')} }`;
}

/** ["name: T", "maybe?: T"] as a labelled TypeScript tuple; optional arguments must come last. */
function argsText(args, types, where) {
  if (!Array.isArray(args)) fail(where, 'args must be a list');
  let optionalSeen = false;
  const parts = args.map((arg) => {
    const m = typeof arg === 'string' ? /^([A-Za-z_$][A-Za-z0-9_$]*)(\?)?:\s*(.+)$/.exec(arg) : null;
    if (!m) fail(where, `argument ${JSON.stringify(arg)} must read "name: type"`);
    const optional = m[2] === '?';
    if (optionalSeen && !optional) fail(where, 'optional arguments must come last');
    optionalSeen ||= optional;
    return `${m[1]}${optional ? '?' : ''}: ${typeText(m[3], types, `${where}(${m[1]})`)}`;
  });
  return `[${parts.join(', ')}]`;
}

function quoted(name) {
  return kIdentifier.test(name) ? name : `'${name}'`;
}

/** The TypeScript text for a parsed contract; throws on anything the backend check would refuse too. */
export function contractSource(contract) {
  const types = contract.types ?? {};
  const { operations, events } = contract;
  if (!operations || typeof operations !== 'object') fail('operations', 'must be an object');
  if (!events || typeof events !== 'object') fail('events', 'must be an object');

  const out = [
    '// Generated from app/bridge/contract.json by scripts/gen-contract.mjs; do not edit.',
    '',
  ];
  for (const [name, t] of Object.entries(types)) {
    if (!kIdentifier.test(name)) fail(`types.${name}`, 'not an identifier');
    if (t !== null && typeof t === 'object') {
      out.push(`export interface ${name} ${recordText(t, types, `types.${name}`, true)}`);
    } else {
      out.push(`export type ${name} = ${typeText(t, types, `types.${name}`)};`);
    }
  }
  out.push('', '/** Every bound operation: its positional arguments and its result. */', 'export interface Operations {');
  for (const [name, op] of Object.entries(operations)) {
    const where = `operations.${name}`;
    if (!op || typeof op !== 'object') fail(where, 'must be an object');
    const provider = op.provider ?? 'app';
    if (provider !== 'app' && provider !== 'window') fail(where, `unknown provider ${JSON.stringify(provider)}`);
    if (!('result' in op)) fail(where, 'result must be a type');
    if (provider === 'window') out.push('  /** Only inside the desktop window. */');
    out.push(
      `  ${quoted(name)}: { args: ${argsText(op.args, types, where)}; result: ${typeText(op.result, types, `${where}.result`)} };`,
    );
  }
  out.push('}', '', '/** Every event the backend sends, with its payload. */', 'export interface Events {');
  for (const [name, payload] of Object.entries(events)) {
    out.push(`  ${quoted(name)}: ${typeText(payload, types, `events.${name}`)};`);
  }
  out.push(
    '}',
    '',
    'export type OperationName = keyof Operations;',
    "export type OperationArgs<N extends OperationName> = Operations[N]['args'];",
    "export type OperationResult<N extends OperationName> = Operations[N]['result'];",
    'export type EventName = keyof Events;',
    'export type EventPayload<E extends EventName> = Events[E];',
    '',
    `export const operationNames: readonly OperationName[] = ${JSON.stringify(Object.keys(operations))};`,
    `export const eventNames: readonly EventName[] = ${JSON.stringify(Object.keys(events))};`,
    '',
  );
  return out.join('\n');
}

/** Regenerates the declaration; the file is rewritten only when its text changes. */
export function writeContract() {
  const contract = JSON.parse(readFileSync(contractPath, 'utf8'));
  const text = contractSource(contract);
  let old = null;
  try {
    old = readFileSync(outputPath, 'utf8');
  } catch {
    // First run.
  }
  if (old !== text) writeFileSync(outputPath, text);
}

/** Vitest's global setup: the tests type and scan against the contract as it is now. */
export default function setup() {
  writeContract();
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  writeContract();
}
