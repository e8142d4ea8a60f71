// Step 01, the demo device card: starts and stops the demo device inside the program and
// enters its connection and unit id.
import { get, post } from '../../api.js';
import { h, messageLine } from '../../dom.js';
import { runAction } from '../../operation.js';
import { set, setConnection } from '../../state.js';

// The demo device inside the program: a meter on unit 1 and a SunSpec inverter on unit 2.
export function demoPanel() {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Demo-Gerät starten');
  const info = h('p', { class: 'hint' });
  const show = (answer) => {
    button.textContent = answer.running ? 'Demo-Gerät stoppen' : 'Demo-Gerät starten';
    info.textContent = answer.running
      ? `Läuft auf 127.0.0.1:${answer.connection.port} · Unit 1 Energiezähler, Unit 2 Wechselrichter (SunSpec ab 40000).`
      : 'Ein simuliertes Gerät zum Üben: Energiezähler (Unit 1) und Wechselrichter mit SunSpec (Unit 2).';
  };
  let running = false;
  button.addEventListener('click', () => runAction(button, message, async () => {
    const answer = await post('/api/demo-device', { enabled: !running });
    running = answer.running;
    show(answer);
    if (running) {
      setConnection({ transport: 'tcp', host: answer.connection.host, port: String(answer.connection.port) });
      set('unit_id', '1');
      message.ok('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.');
    } else {
      message.ok('Demo-Gerät gestoppt.');
    }
  }));
  get('/api/demo-device').then((answer) => { running = answer.running; show(answer); }).catch(() => {});
  return h('section', { class: 'card demo-device' },
    h('h2', {}, 'Demo-Gerät'), info, h('div', { class: 'actions' }, button, message.el));
}
