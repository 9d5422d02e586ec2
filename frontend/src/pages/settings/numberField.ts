/**
 * The integer a number field stores for what was typed: the leading integer of the text, 0 when it
 * is not a number. The field's minimum and maximum bound its arrows only; typed values stand.
 */
export function integerFromField(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? n : 0;
}
