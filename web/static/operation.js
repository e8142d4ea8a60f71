// Running work from a button: one request with a busy state, or long work split into short
// requests with progress, elapsed time, an estimate and a stop button. A running action
// cannot start twice, and whatever happens the button comes back.
import { formatDuration, h } from './dom.js';

// Runs `work` (an async function) for `button`: the button is disabled and marked busy
// while it runs; a second start is ignored. Errors go to `message` verbatim.
export async function runAction(button, message, work) {
  if (button.dataset.running) return undefined;
  button.dataset.running = '1';
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  button.classList.add('busy');
  message.clear();
  try {
    return await work();
  } catch (error) {
    message.error(error.message);
    return undefined;
  } finally {
    delete button.dataset.running;
    button.disabled = false;
    button.removeAttribute('aria-busy');
    button.classList.remove('busy');
  }
}

// Progress panel of long work. `label` names the work for the progress bar.
export class LongOperation {
  constructor(label) {
    this.label = label;
    this.running = false;
    this.stopRequested = false;
    this.bar = h('progress', { max: 1, value: 0, 'aria-label': `Fortschritt: ${label}` });
    this.text = h('span', { class: 'op-text' });
    this.timeText = h('span', { class: 'op-time' });
    this.stopButton = h('button', { type: 'button', class: 'stop', onclick: () => this.stop() }, 'Stopp');
    this.el = h('div', { class: 'operation', hidden: true }, this.bar, h('div', { class: 'op-line' },
      this.text, this.timeText, this.stopButton));
  }

  stop() {
    if (!this.running) return;
    this.stopRequested = true;
    this.stopButton.disabled = true;
    this.stopButton.textContent = 'Wird angehalten …';
  }

  // Runs `work(op)`; `op.progress(done, total, text)` reports, `op.stopRequested` tells the
  // work to end after its current request. `estimateMs(done, total, elapsedMs)` may give the
  // expected remaining time. Returns what `work` returns; errors go to `message`.
  async run(button, message, work, { estimateMs } = {}) {
    if (this.running) return undefined;
    this.running = true;
    this.stopRequested = false;
    this.stopButton.disabled = false;
    this.stopButton.textContent = 'Stopp';
    this.el.hidden = false;
    this.el.classList.remove('done');
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    message.clear();
    this.started = performance.now();
    this.done = 0;
    this.total = 0;
    this.estimateMs = estimateMs;
    this.bar.removeAttribute('value');
    this.text.textContent = 'Läuft …';
    this.tick();
    const timer = setInterval(() => this.tick(), 250);
    try {
      return await work(this);
    } catch (error) {
      message.error(error.message);
      return undefined;
    } finally {
      clearInterval(timer);
      this.tick(true);
      this.running = false;
      this.stopButton.disabled = true;
      this.stopButton.textContent = 'Stopp';
      this.el.classList.add('done');
      button.disabled = false;
      button.removeAttribute('aria-busy');
    }
  }

  progress(done, total, text) {
    this.done = done;
    this.total = total;
    this.bar.max = Math.max(1, total);
    this.bar.value = Math.min(done, total);
    if (text) this.text.textContent = text;
    this.tick();
  }

  tick(final = false) {
    const elapsed = performance.now() - this.started;
    let line = `${formatDuration(elapsed)}`;
    if (!final && this.estimateMs) {
      const remaining = this.estimateMs(this.done, this.total, elapsed);
      if (Number.isFinite(remaining) && remaining > 0) line += ` · noch ca. ${formatDuration(remaining)}`;
    }
    this.timeText.textContent = final ? `Dauer ${line}` : `Laufzeit ${line}`;
  }
}

// Remaining time from the pace so far, or from `perItemMs` before the first item is done.
export function paceEstimate(perItemMs) {
  return (done, total, elapsed) => {
    const left = total - done;
    if (left <= 0) return 0;
    if (done > 0) return (elapsed / done) * left;
    return perItemMs * left - elapsed;
  };
}
