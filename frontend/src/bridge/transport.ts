/** What the bridge client needs from a carrier of JSON text messages. */
export interface TransportHandlers {
  /** The carrier can send from now on (called again after every reconnect). */
  onOpen(): void;
  /** One text message from the backend. */
  onMessage(text: string): void;
  /** The carrier dropped; messages in flight are lost. */
  onClose(): void;
}

export interface Transport {
  /** Starts the carrier; handlers fire from then on. */
  connect(handlers: TransportHandlers): void;
  /** Sends one text message; only called between onOpen and onClose. */
  send(text: string): void;
}
