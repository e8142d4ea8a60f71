// Step 01, the demo device card: starts and stops the demo device inside the program and
// enters its connection and unit id.
import { get, post } from '../../api.js';
import { h, messageLine } from '../../dom.js';
import { runAction } from '../../operation.js';
import { isSerialTransport, transportLabel } from '../../constants.js';
import { set, setConnection, state } from '../../state.js';

// The demo device inside the program: a meter on unit 1 and a SunSpec inverter on unit 2.
export function demoPanel() {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Demo-Gerät starten');
  const info = h('p', { class: 'hint' });
  const show = (answer) => {
    button.textContent = answer.running ? 'Demo-Gerät stoppen' : 'Demo-Gerät starten';
    const served = (answer.transports || ['tcp']).map(transportLabel).join(', ');
    info.textContent = answer.running
      ? `Läuft auf 127.0.0.1:${answer.connection.port} (${served}) · Unit 1 Energiezähler, Unit 2 Wechselrichter (SunSpec ab 40000).`
      : 'Ein simuliertes Gerät zum Üben: Energiezähler (Unit 1) und Wechselrichter mit SunSpec (Unit 2).';
  };
  let running = false;
  // A network transport the device serves stays chosen; any other becomes Modbus TCP.
  const enter = (answer) => {
    const chosen = state.connection.transport;
    const transport = (answer.transports || []).includes(chosen) ? chosen : 'tcp';
    setConnection({ transport, host: answer.connection.host, port: String(answer.connection.port) });
    set('unit_id', '1');
  };
  button.addEventListener('click', () => runAction(button, message, async () => {
    const answer = await post('/api/demo-device', { enabled: !running });
    running = answer.running;
    show(answer);
    if (running) {
      enter(answer);
      message.ok('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.');
    } else {
      message.ok('Demo-Gerät gestoppt.');
    }
  }));
  // Started with the program (DVMODBUS_DEMO=1): an empty connection, or one to an earlier
  // demo device on this computer, gets the running device's.
  get('/api/demo-device').then((answer) => {
    running = answer.running;
    show(answer);
    if (!running) return;
    const c = state.connection;
    const host = String(c.host || '').trim();
    const here = `${answer.connection.host}:${answer.connection.port}`;
    if ((answer.transports || ['tcp']).includes(c.transport) && `${host}:${c.port}` === here) return;
    if (host === '' || (host === answer.connection.host && !isSerialTransport(c.transport))) {
      enter(answer);
      message.ok(`Demo-Gerät läuft · Verbindung ${here} und Unit-ID 1 eingetragen.`);
    } else {
      message.info('Demo-Gerät läuft. «Verbindung eintragen» übernimmt es statt der eingetragenen Verbindung.');
      const use = h('button', { type: 'button', class: 'small', onclick: () => { enter(answer); use.remove(); message.ok(`Verbindung ${here} und Unit-ID 1 eingetragen.`); } }, 'Verbindung eintragen');
      message.el.before(use);
    }
  }).catch(() => {});
  return h('section', { class: 'card demo-device' },
    h('h2', {}, 'Demo-Gerät'), info, h('div', { class: 'actions' }, button, message.el));
}
