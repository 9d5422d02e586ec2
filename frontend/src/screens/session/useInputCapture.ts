import { useCallback, useEffect, type KeyboardEvent, type PointerEvent, type RefObject } from 'react';
import { call } from '../../bridge';
import { isTextEntryTarget, serializeInput, type InputEvent } from '../../input/inputEvents';
import { pointerToFraction } from '../../lib/pointerMapping';

function send(ev: InputEvent): void {
  call('SendInputEvent', serializeInput(ev)).catch(() => {});
}

function position(video: HTMLVideoElement, clientX: number, clientY: number) {
  const r = video.getBoundingClientRect();
  return pointerToFraction(clientX, clientY, r, video.videoWidth, video.videoHeight);
}

/**
 * The operator's mouse, wheel and keys over the remote picture, sent to the agent as input events.
 * Returns the handlers for the video element and for the focusable session container.
 */
export function useInputCapture(
  videoRef: RefObject<HTMLVideoElement | null>,
  containerRef: RefObject<HTMLElement | null>,
) {
  // Wheel listeners added through React are passive, and a passive one cannot stop page scrolling.
  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      send({ type: 'wheel', deltaY: e.deltaY });
    };
    video.addEventListener('wheel', onWheel, { passive: false });
    return () => video.removeEventListener('wheel', onWheel);
  }, [videoRef]);

  const onPointerMove = useCallback((e: PointerEvent<HTMLVideoElement>) => {
    const { x, y } = position(e.currentTarget, e.clientX, e.clientY);
    send({ type: 'mousemove', x, y });
  }, []);

  const onPointerDown = useCallback(
    (e: PointerEvent<HTMLVideoElement>) => {
      e.preventDefault();
      containerRef.current?.focus({ preventScroll: true });
      const { x, y } = position(e.currentTarget, e.clientX, e.clientY);
      send({ type: 'mousedown', x, y, button: e.button });
    },
    [containerRef],
  );

  const onPointerUp = useCallback((e: PointerEvent<HTMLVideoElement>) => {
    e.preventDefault();
    const { x, y } = position(e.currentTarget, e.clientX, e.clientY);
    send({ type: 'mouseup', x, y, button: e.button });
  }, []);

  const onKey = useCallback((e: KeyboardEvent<HTMLElement>) => {
    if (isTextEntryTarget(e.target)) return;
    e.preventDefault();
    send({ type: e.type === 'keyup' ? 'keyup' : 'keydown', key: e.code });
  }, []);

  return {
    video: {
      onPointerMove,
      onPointerDown,
      onPointerUp,
      onContextMenu: (e: { preventDefault(): void }) => e.preventDefault(),
    },
    container: { onKeyDown: onKey, onKeyUp: onKey },
  };
}
