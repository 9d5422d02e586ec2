import { useEffect } from 'react';
import { Button } from '../components/Button';
import { Logo } from '../components/Logo';
import { Spinner } from '../components/Spinner';
import { kNotRespondingEn, kNotRespondingRu } from '../lib/connectText';
import { useLang, useT } from '../state/hooks';
import { appStore } from '../state/instances';

const kAnswerTimeoutMs = 45_000;

/** Waits for the other device's answer; the answer itself is handled by the app-wide events. */
export function ConnectingScreen() {
  const t = useT();
  const lang = useLang();

  useEffect(() => {
    const timer = setTimeout(() => {
      if (appStore.get().screen !== 'connecting') return;
      const ru = appStore.get().locale === 'ru';
      appStore.setConnectError(ru ? kNotRespondingRu : kNotRespondingEn);
      appStore.setScreen('home');
    }, kAnswerTimeoutMs);
    return () => clearTimeout(timer);
  }, []);

  const cancel = () => {
    appStore.setConnectError(null);
    appStore.setScreen('home');
  };

  return (
    <div className="connecting" data-testid="connecting-screen">
      <Logo height={64} />
      <Spinner size={32} />
      <div className="connecting-title">{t('common.connecting')}</div>
      <div className="connecting-hint">
        {lang('The remote device must accept your request.', 'Удалённое устройство должно принять запрос')}
      </div>
      <Button variant="outline" data-testid="connect-cancel" onClick={cancel}>
        {t('common.cancel')}
      </Button>
    </div>
  );
}
