/** The home screen's error after the other device refused; English in both languages. */
export function rejectionText(reason: string | undefined | null): string {
  const base = 'Remote device rejected the request';
  return reason ? `${base}: ${reason}` : base;
}

/** The home screen's note when the other device ended or lost the session with a cause. */
export function sessionEndedText(reason: string): string {
  return `Session ended: ${reason}`;
}

export const kNotRespondingEn = 'The device is not responding. It may be offline.';
export const kNotRespondingRu = 'Устройство не отвечает. Возможно, оно не в сети.';
