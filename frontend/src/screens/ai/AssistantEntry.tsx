import { appStore } from '../../state/instances';
import './ai.css';

/** The home screen's way to the stand-alone assistant; its texts are Russian in both languages. */
export function AssistantEntry() {
  return (
    <section className="home-ai">
      <div className="home-ai-divider">
        <span>или</span>
      </div>
      <button
        type="button"
        className="home-ai-btn"
        data-testid="ai-open"
        onClick={() => appStore.setScreen('ai-session')}
      >
        Открыть чат с ИИ-помощником
      </button>
    </section>
  );
}
