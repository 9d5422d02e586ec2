/** Bytes as megabytes with one decimal, the way the cache line shows them. */
export function megabytes(bytes: number): string {
  return (Math.max(0, bytes) / 1048576).toFixed(1);
}
