// Paths of the two panes of the file window. Local paths are the platform's own, as the backend
// reports them (Windows ones may hold backslashes); remote paths are "/"-separated and relative to
// the folder the other device shares, "" being that folder itself.

/** The folder above a local one; "/" once nothing is left. */
export function localParent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  while (parts.length > 0 && parts[parts.length - 1] === '') parts.pop();
  parts.pop();
  const parent = parts.join('/');
  return parent === '' ? '/' : parent;
}

/** Whether a local folder has nothing above it: the root, or a bare drive. */
export function isLocalRoot(path: string): boolean {
  return /^(\/+|[A-Za-z]:[\\/]?)$/.test(path);
}

/** A file `name` inside the local folder `dir`. */
export function joinLocal(dir: string, name: string): string {
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + name : `${dir}/${name}`;
}

/** An entry of the remote folder `dir`. */
export function remoteChild(dir: string, name: string): string {
  return dir === '' ? name : `${dir}/${name}`;
}

/** The remote folder above `dir`; "" is the top. */
export function remoteParent(dir: string): string {
  const i = dir.lastIndexOf('/');
  return i < 0 ? '' : dir.slice(0, i);
}
