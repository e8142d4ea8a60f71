// The computer's serial ports from the server, USB adapters first, offered to every serial
// port input through one shared datalist.
import { get } from './api.js';
import { h } from './dom.js';

export const DATALIST_ID = 'serial-port-list';
const datalist = h('datalist', { id: DATALIST_ID });
document.body.append(datalist);
let loaded = null;

// The answer of the port list; loaded once unless `again`.
export async function serialPorts(again = false) {
  if (!loaded || again) {
    loaded = get('/api/serial-ports').catch((error) => { loaded = null; throw error; });
  }
  const answer = await loaded;
  const label = (p) => [p.description, p.chip].filter(Boolean).join(' · ');
  datalist.replaceChildren(...(answer.ports || []).flatMap((p) => [
    h('option', { value: p.device }, label(p)),
    p.stable_name ? h('option', { value: p.stable_name }, `${label(p) || p.device} · stabiler Name`) : null,
  ].filter(Boolean)));
  return answer;
}
