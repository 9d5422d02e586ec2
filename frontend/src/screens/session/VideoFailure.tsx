import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useLang } from '../../state/hooks';

export function VideoFailureBanner({ onDetails }: { onDetails(): void }) {
  const lang = useLang();
  return (
    <div className="video-banner" data-testid="video-failed">
      <span>
        {lang('WebRTC video unavailable.', 'WebRTC видео недоступно.')}{' '}
        <button className="link-btn" onClick={onDetails}>
          {lang('Details', 'Подробнее')}
        </button>
      </span>
      <span className="video-banner-hint">{lang('Restart session to retry.', 'Перезапустите сессию для повтора.')}</span>
    </div>
  );
}

export function VideoFailureDetails({ onClose }: { onClose(): void }) {
  const lang = useLang();
  const causes = [
    lang('UDP ports 4000-5000 blocked by firewall', 'Заблокированы UDP-порты (4000-5000) в межсетевом экране'),
    lang('STUN/TURN server unreachable (no internet access)', 'STUN/TURN сервер недоступен (нет выхода в интернет)'),
    lang('VP8 codec mismatch in browser (rare)', 'Несовпадение кодека VP8 у браузера (редко)'),
    lang('Strict NAT on one side without TURN relay', 'Строгий NAT на одной из сторон без TURN-relay'),
  ];
  return (
    <Modal onBackdrop={onClose} className="details">
      <h3>{lang('WebRTC connection failed', 'Не удалось установить WebRTC соединение')}</h3>
      <p>{lang('Possible causes:', 'Возможные причины:')}</p>
      <ul>
        {causes.map((c) => (
          <li key={c}>{c}</li>
        ))}
      </ul>
      <p>
        {lang(
          'End the session and reconnect to retry.',
          'Завершите сессию и подключитесь повторно для новой попытки.',
        )}
      </p>
      <div className="modal-actions">
        <Button variant="secondary" onClick={onClose}>
          {lang('Close', 'Закрыть')}
        </Button>
      </div>
    </Modal>
  );
}
