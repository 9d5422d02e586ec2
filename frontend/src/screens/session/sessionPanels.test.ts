import { describe, expect, it } from 'vitest';
import { closedPanels, toggleAssistant, toggleFiles } from './sessionPanels';

describe('file window and assistant panel', () => {
  it('opening one closes the other, and each toggles itself', () => {
    const files = toggleFiles(closedPanels);
    expect(files).toEqual({ files: true, assistant: false });
    const assistant = toggleAssistant(files);
    expect(assistant).toEqual({ files: false, assistant: true });
    expect(toggleFiles(assistant)).toEqual({ files: true, assistant: false });
    expect(toggleFiles(files)).toEqual(closedPanels);
    expect(toggleAssistant(assistant)).toEqual(closedPanels);
  });
});
