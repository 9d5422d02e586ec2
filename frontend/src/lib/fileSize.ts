const kKB = 1024;
const kMB = kKB * 1024;
const kGB = kMB * 1024;

/** A size for a sentence: "512 B", "1.5 KB", "3.2 MB", "1.25 GB". */
export function formatSizeLong(bytes: number): string {
  if (bytes < kKB) return `${bytes} B`;
  if (bytes < kMB) return `${(bytes / kKB).toFixed(1)} KB`;
  if (bytes < kGB) return `${(bytes / kMB).toFixed(1)} MB`;
  return `${(bytes / kGB).toFixed(2)} GB`;
}

/** A size for a narrow column: "512B", "2K", "3.2M", "1.25G". */
export function formatSizeShort(bytes: number): string {
  if (bytes < kKB) return `${bytes}B`;
  if (bytes < kMB) return `${(bytes / kKB).toFixed(0)}K`;
  if (bytes < kGB) return `${(bytes / kMB).toFixed(1)}M`;
  return `${(bytes / kGB).toFixed(2)}G`;
}
