// The timing advice card of step 01: twenty reads on a working connection, the spread of
// their response times, and the timeout, pause and block size to use, taken over with one
// click (timeout and pause into the connection; the block size opens the decoder).
import { post } from './api.js';
import { fill, h, messageLine, table } from './dom.js';
import { runAction } from './operation.js';
import { connectionRequest, emit, setConnection, unitId } from './state.js';
import { TOPIC } from './topics.js';

const ms = (value) => `${String(value).replace('.', ',')} ms`;

function render(box, answer, { read, openRead }) {
  const spread = answer.response_ms;
  const take = messageLine();
  const apply = h('button', {
    type: 'button', class: 'primary',
    onclick: () => {
      setConnection({ timeout_ms: String(answer.timeout_ms), wait_ms: String(answer.wait_ms) });
      take.ok(`Übernommen: Timeout ${answer.timeout_ms} ms · Pause ${answer.wait_ms} ms.`);
    },
  }, `Übernehmen: Timeout ${answer.timeout_ms} ms · Pause ${answer.wait_ms} ms`);
  const block = h('button', {
    type: 'button', onclick: () => openRead({ ...read(), count: answer.max_count }),
  }, `Im Decoder ${answer.max_count} auf einmal lesen`);
  fill(box,
    h('p', { class: 'result-title' }, `${answer.answered} von ${answer.requests} Anfragen beantwortet`),
    table(['Schnellste', 'Median', '95 %', 'Langsamste'],
      [[ms(spread.min), ms(spread.median), ms(spread.p95), ms(spread.max)]],
      { class: 'grid compact', 'aria-label': 'Antwortzeiten' }),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Timeout'), h('dd', {}, `${answer.timeout_ms} ms`),
      h('dt', {}, 'Pause zwischen Anfragen'), h('dd', {}, `${answer.wait_ms} ms`),
      h('dt', {}, 'Grösster Block'), h('dd', {}, `${answer.max_count} auf einmal`)),
    h('div', { class: 'actions' }, apply, block, take.el));
}

// `read()` gives { function, address } of the decoder; `openRead(read)` reads a block there.
export function timingAdviceCard({ read, openRead, heading = 'h2' }) {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Zeitverhalten messen');
  const box = h('div', {});
  button.addEventListener('click', () => runAction(button, message, async () => {
    let answer;
    try {
      const { function: fn, address } = read();
      answer = await post('/api/timing-advice', { connection: connectionRequest(), unit_id: unitId(), function: fn, address },
        { timeoutMs: 60000 });
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    render(box, answer, { read, openRead });
  }));
  return h('section', { class: 'card timing-advice' }, h(heading, {}, 'Zeitverhalten'),
    h('p', { class: 'hint' }, 'Für eine Verbindung, die schon geht: 20 Anfragen hintereinander, die Streuung der '
      + 'Antwortzeiten und daraus Timeout, Pause und Blockgrösse. Liest nur.'),
    h('div', { class: 'actions' }, button, message.el), box);
}
