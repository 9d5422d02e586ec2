/** The input events the operator's screen sends to the agent, as JSON objects. */
export type InputEvent =
  | { type: 'mousemove'; x: number; y: number }
  | { type: 'mousedown' | 'mouseup'; x: number; y: number; button: number }
  | { type: 'keydown' | 'keyup'; key: string }
  | { type: 'wheel'; deltaY: number };

/** Key presses typed into a text field belong to that field, not to the remote machine. */
export function isTextEntryTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const tag = (target as Element).tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

export function serializeInput(ev: InputEvent): string {
  return JSON.stringify(ev);
}
