/** What the own-ID card shows before the backend has told the ID. */
export const kUnknownOwnId = '---·---·---';

function firstNineDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 9);
}

/** Nine digits as "123-456-789"; "" when the text holds fewer than nine digits. */
export function formatDeviceID(text: string): string {
  const digits = firstNineDigits(text);
  if (digits.length < 9) return '';
  return `${digits.slice(0, 3)}-${digits.slice(3, 6)}-${digits.slice(6, 9)}`;
}

/** The ID input's dashed form while typing: "1234" shows as "123-4"; extra digits are dropped. */
export function maskIdInput(text: string): string {
  const digits = firstNineDigits(text);
  const groups = [digits.slice(0, 3), digits.slice(3, 6), digits.slice(6, 9)].filter((g) => g !== '');
  return groups.join('-');
}

/** How many digits the ID input holds. */
export function digitCount(text: string): number {
  return text.replace(/\D/g, '').length;
}

/** The own-ID card: the first run of nine digits dashed, everything but digits and "-" removed. */
export function ownIdDisplay(deviceID: string): string {
  if (deviceID === '') return kUnknownOwnId;
  const dashed = deviceID.replace(/\d{9}/, (run) => `${run.slice(0, 3)}-${run.slice(3, 6)}-${run.slice(6, 9)}`);
  return dashed.replace(/[^0-9-]/g, '');
}

/** Whether two device IDs name the same device, whatever their dashes. */
export function sameDevice(a: string, b: string): boolean {
  const da = a.replace(/\D/g, '');
  return da !== '' && da === b.replace(/\D/g, '');
}
