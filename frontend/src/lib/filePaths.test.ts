import { describe, expect, it } from 'vitest';
import { isLocalRoot, joinLocal, localParent, remoteChild, remoteParent } from './filePaths';

describe('local paths', () => {
  it.each([
    ['/home/ann/Documents', '/home/ann'],
    ['/home/ann/', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['C:\\Users\\ann', 'C:/Users'],
    ['C:\\Users', 'C:'],
    ['relative', '/'],
  ])('the parent of %j is %j', (path, parent) => {
    expect(localParent(path)).toBe(parent);
  });

  it.each([
    ['/', true],
    ['C:\\', true],
    ['C:', true],
    ['/home', false],
    ['', false],
  ])('%j is a root: %s', (path, root) => {
    expect(isLocalRoot(path)).toBe(root);
  });

  it.each([
    ['/home/ann', 'a.txt', '/home/ann/a.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['C:\\Users\\', 'a.txt', 'C:\\Users\\a.txt'],
    ['.', 'a.txt', './a.txt'],
  ])('%j joined with %j is %j', (dir, name, path) => {
    expect(joinLocal(dir, name)).toBe(path);
  });
});

describe('remote paths', () => {
  it('goes down and back up to the shared folder', () => {
    const a = remoteChild('', 'docs');
    const b = remoteChild(a, 'old');
    expect([a, b]).toEqual(['docs', 'docs/old']);
    expect(remoteParent(b)).toBe('docs');
    expect(remoteParent(a)).toBe('');
    expect(remoteParent('')).toBe('');
  });
});
