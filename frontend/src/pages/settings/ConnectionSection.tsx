import { useCallback, useEffect, useRef, useState } from 'react';
import { call, type ProxyEntry, type ServerStatus } from '../../bridge';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Spinner';
import { StatusDot } from '../../components/StatusDot';
import { CheckIcon } from '../../components/icons';
import { useT } from '../../state/hooks';
import { serverStatusStore } from '../../state/instances';
import {
  addServerRow,
  configFromForm,
  formFromConfig,
  formWithProxy,
  kConnectionModes,
  modeShowsDiscovery,
  modeShowsProxyFields,
  probeDotColour,
  proxyAddress,
  removeServerRow,
  setServerRow,
  type ConnectionForm,
} from './connectionEdit';

const kSavedMs = 3000;
const kServerPlaceholder = 'https://rdv.example.com';

export function ConnectionSection() {
  const t = useT();
  const [form, setForm] = useState<ConnectionForm>(() => formFromConfig(null));
  const [results, setResults] = useState<ServerStatus[]>([]);
  const [proxies, setProxies] = useState<ProxyEntry[]>([]);
  const [probing, setProbing] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const live = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const probe = useCallback(async () => {
    setProbing(true);
    try {
      const r = await call('ProbeAllServers');
      if (live.current && Array.isArray(r)) setResults(r);
    } catch {
      // The previous results stay.
    } finally {
      if (live.current) setProbing(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    call('GetConnectionConfig')
      .then((c) => live.current && setForm(formFromConfig(c)))
      .catch(() => {});
    void probe();
    return () => {
      live.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, [probe]);

  const scan = async () => {
    setProxies([]);
    setScanning(true);
    try {
      const found = await call('ScanProxies');
      if (live.current && Array.isArray(found)) setProxies(found);
    } catch {
      // Nothing found is shown as such.
    } finally {
      if (live.current) setScanning(false);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await call('SaveConnectionConfig', configFromForm(form));
      if (!live.current) return;
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), kSavedMs);
      // The footer follows the move to the new list without waiting for its next refresh.
      void serverStatusStore.refresh();
    } catch {
      // A failed save shows nothing; the form keeps what was typed.
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const edit = (patch: Partial<ConnectionForm>) => setForm((f) => ({ ...f, ...patch }));

  return (
    <section data-testid="settings-section-connection">
      <div className="servers-head">
        <h2>{t('settings.servers')}</h2>
        <Button variant="outline" size="sm" disabled={probing} onClick={() => void probe()} data-testid="probe-servers">
          {probing && <Spinner size={12} />}
          {probing ? t('settings.probing') : t('settings.probe_btn')}
        </Button>
      </div>
      <ul className="probe-list" data-testid="probe-results">
        {results.map((s, i) => (
          <li
            key={`${s.endpoint}-${i}`}
            className={`probe-row${s.isCurrent ? ' probe-current' : ''}`}
            data-testid="probe-row"
            data-endpoint={s.endpoint}
            data-current={String(s.isCurrent)}
          >
            <StatusDot colour={probeDotColour(s)} />
            <span className="probe-name">{s.name}</span>
            <span className="mono probe-latency" data-testid="probe-latency">
              {s.isAvailable && s.latencyMs >= 0 ? `${s.latencyMs} ms` : t('settings.unavailable')}
            </span>
            {s.isCurrent && <span className="active-badge">{t('settings.active_server')}</span>}
          </li>
        ))}
      </ul>
      {results.length === 0 && !probing && <p className="hint">{t('settings.probe_hint')}</p>}

      <h3 className="setting-block-title">{t('conn.mode_label')}</h3>
      <div className="mode-list" role="radiogroup">
        {kConnectionModes.map((m) => (
          <label key={m} className={`mode-choice${form.mode === m ? ' mode-selected' : ''}`}>
            <input
              type="radio"
              name="conn-mode"
              checked={form.mode === m}
              onChange={() => edit({ mode: m })}
              data-testid={`conn-mode-${m}`}
            />
            {t(`conn.mode_${m}`)}
          </label>
        ))}
      </div>

      {modeShowsProxyFields(form.mode) && (
        <div className="setting-list">
          <div className="setting-field">
            <span className="setting-label">{t('conn.proxy_url')}</span>
            <input
              className="input"
              spellCheck={false}
              value={form.proxyUrl}
              placeholder={t('conn.proxy_url_placeholder')}
              onChange={(e) => edit({ proxyUrl: e.target.value })}
              data-testid="conn-proxy-url"
            />
          </div>
          <div className="setting-field">
            <span className="setting-label">{t('conn.proxy_fingerprint')}</span>
            <input
              className="input mono"
              spellCheck={false}
              value={form.proxyFingerprint}
              placeholder={t('conn.proxy_fingerprint_placeholder')}
              onChange={(e) => edit({ proxyFingerprint: e.target.value })}
              data-testid="conn-proxy-fingerprint"
            />
          </div>
        </div>
      )}

      <div className="servers-head">
        <h3 className="setting-block-title">{t('conn.server_urls')}</h3>
        <Button variant="ghost" size="sm" onClick={() => edit({ servers: addServerRow(form.servers) })} data-testid="server-add">
          + {t('conn.add_url')}
        </Button>
      </div>
      <ol className="server-rows">
        {form.servers.map((url, i) => (
          <li key={i} className="server-row">
            <span className="server-index mono">{i + 1}</span>
            <input
              className="input mono"
              spellCheck={false}
              value={url}
              placeholder={kServerPlaceholder}
              onChange={(e) => edit({ servers: setServerRow(form.servers, i, e.target.value) })}
              data-testid={`server-url-${i}`}
            />
            <Button
              variant="ghost"
              size="icon"
              disabled={form.servers.length <= 1}
              onClick={() => edit({ servers: removeServerRow(form.servers, i) })}
              aria-label="Remove"
              data-testid={`server-remove-${i}`}
            >
              ×
            </Button>
          </li>
        ))}
      </ol>
      <p className="hint">{t('conn.server_urls_hint')}</p>

      {modeShowsDiscovery(form.mode) && (
        <>
          <div className="servers-head">
            <h3 className="setting-block-title">{t('conn.discovered')}</h3>
            <Button variant="outline" size="sm" disabled={scanning} onClick={() => void scan()} data-testid="scan-proxies">
              {scanning && <Spinner size={12} />}
              {scanning ? t('conn.scanning') : t('conn.scan')}
            </Button>
          </div>
          <ul className="proxy-list">
            {proxies.map((p) => (
              <li key={`${p.ProxyID}-${proxyAddress(p)}`} className="proxy-row" data-testid="proxy-row">
                <span className="proxy-id">{p.ProxyID}</span>
                <span className="mono">{proxyAddress(p)}</span>
                <span className="muted">{p.Topology}</span>
                {p.Version && <span className="muted mono">v{p.Version}</span>}
                <Button variant="outline" size="sm" onClick={() => setForm((f) => formWithProxy(f, p))} data-testid="proxy-use">
                  {t('conn.use_proxy')}
                </Button>
              </li>
            ))}
          </ul>
          {proxies.length === 0 && !scanning && <p className="hint">{t('conn.no_discovered')}</p>}
        </>
      )}

      <div className="save-row">
        <Button disabled={saving} onClick={() => void save()} data-testid="conn-save">
          {saving && <Spinner size={12} />}
          {t('common.save')}
        </Button>
        {saved && (
          <span className="ok-line" data-testid="conn-saved">
            <CheckIcon /> {t('conn.save_ok')}
          </span>
        )}
      </div>
    </section>
  );
}
