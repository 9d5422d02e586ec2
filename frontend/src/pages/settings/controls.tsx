import { useEffect, useState, type ReactNode } from 'react';
import type { UserSettings } from '../../bridge';
import { useT } from '../../state/hooks';
import { integerFromField } from './numberField';

/** One setting: its label on the left, its control on the right. */
export function SettingRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="setting-row">
      <span className="setting-label">{label}</span>
      <span className="setting-control">{children}</span>
    </label>
  );
}

export function Switch(props: { checked: boolean; onChange(on: boolean): void; testId?: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      className={`switch${props.checked ? ' switch-on' : ''}`}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
      data-testid={props.testId}
    >
      <span className="switch-knob" />
    </button>
  );
}

/** A switch row bound to one boolean of the section's copy. */
export function SwitchRow(props: { label: string; checked: boolean; onChange(on: boolean): void; testId?: string }) {
  return (
    <SettingRow label={props.label}>
      <Switch checked={props.checked} onChange={props.onChange} testId={props.testId} />
    </SettingRow>
  );
}

/**
 * An integer field. It keeps the text as typed while it has focus (an empty field stays empty
 * rather than jumping to 0) and stores the integer it reads at every keystroke.
 */
export function NumberField(props: {
  value: number;
  onChange(n: number): void;
  min?: number;
  max?: number;
  testId?: string;
}) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => {
    if (integerFromField(text) !== props.value) setText(String(props.value));
    // Only an outside change of the value replaces the text.
  }, [props.value]);
  return (
    <input
      className="input number-input"
      type="number"
      inputMode="numeric"
      min={props.min}
      max={props.max}
      step={1}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange(integerFromField(e.target.value));
      }}
      data-testid={props.testId}
    />
  );
}

export function NumberRow(props: {
  label: string;
  value: number;
  onChange(n: number): void;
  min?: number;
  max?: number;
  testId?: string;
}) {
  return (
    <SettingRow label={props.label}>
      <NumberField {...props} />
    </SettingRow>
  );
}

export function TextRow(props: {
  label: string;
  value: string;
  onChange(s: string): void;
  placeholder?: string;
  masked?: boolean;
  testId?: string;
}) {
  return (
    <div className="setting-field">
      <span className="setting-label">{props.label}</span>
      <input
        className="input"
        type={props.masked ? 'password' : 'text'}
        autoComplete={props.masked ? 'new-password' : 'off'}
        spellCheck={false}
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
        data-testid={props.testId}
      />
    </div>
  );
}

export function Choice(props: { selected: boolean; title: string; desc?: string; extra?: string; onClick(): void; testId?: string }) {
  return (
    <button
      type="button"
      className={`choice${props.selected ? ' choice-selected' : ''}`}
      onClick={props.onClick}
      aria-pressed={props.selected}
      data-testid={props.testId}
    >
      <span className="choice-title">{props.title}</span>
      {props.extra && <span className="choice-extra">{props.extra}</span>}
      {props.desc && <span className="choice-desc">{props.desc}</span>}
    </button>
  );
}

type BoolKey = { [K in keyof UserSettings]: UserSettings[K] extends boolean ? K : never }[keyof UserSettings];

/** Switch rows for booleans of a section's copy, each with its text key. */
export function Switches(props: {
  settings: UserSettings;
  change(patch: Partial<UserSettings>): void;
  rows: Array<[BoolKey, string]>;
}) {
  const t = useT();
  return (
    <>
      {props.rows.map(([key, label]) => (
        <SwitchRow
          key={key}
          label={t(label)}
          checked={props.settings[key]}
          onChange={(on) => props.change({ [key]: on })}
          testId={`setting-${key}`}
        />
      ))}
    </>
  );
}
