/**
 * The operator's file window and assistant panel share the space over the session: opening one
 * closes the other. The chat panel is independent of both.
 */
export interface SessionPanels {
  files: boolean;
  assistant: boolean;
}

export const closedPanels: SessionPanels = { files: false, assistant: false };

export function toggleFiles(p: SessionPanels): SessionPanels {
  return { files: !p.files, assistant: false };
}

export function toggleAssistant(p: SessionPanels): SessionPanels {
  return { files: false, assistant: !p.assistant };
}
