import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';

/** Shown when the server refuses for want of credit. */
export function NoCreditsDialog({ onTopUp, onClose }: { onTopUp(): void; onClose(): void }) {
  return (
    <Modal onBackdrop={onClose} testId="ai-no-credits" className="ai-dialog">
      <h2 className="ai-dialog-title">Баланс исчерпан</h2>
      <p>Пополните баланс, чтобы продолжить чат с ИИ-помощником.</p>
      <p className="ai-dialog-rate">Тариф: ₽1 за 1 000 токенов. Минимальное пополнение — ₽50.</p>
      <div className="modal-actions">
        <Button variant="secondary" onClick={onClose} data-testid="ai-no-credits-close">
          Закрыть
        </Button>
        <Button onClick={onTopUp} data-testid="ai-no-credits-topup">
          Пополнить баланс
        </Button>
      </div>
    </Modal>
  );
}
