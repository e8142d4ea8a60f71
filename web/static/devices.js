// The devices of the point list. A point may name its own device (`device`: the connection
// keys of its transport and `unit_id`); a point without one belongs to the page's current
// connection with the point's own unit. A site with several meters and inverters is one list
// of points, grouped here by device.
import { TRANSPORTS } from './constants.js';
import { connectionLabel, connectionRequest, numberOrText } from './state.js';

// A device as a point stores it: the connection keys of its transport and `unit_id`, or
// null when `device` is none (an unknown transport, not an object).
export function normaliseDevice(device) {
  if (!device || typeof device !== 'object' || Array.isArray(device)) return null;
  if (!TRANSPORTS.some((t) => t.value === device.transport)) return null;
  const unit = numberOrText(device.unit_id);
  return { ...connectionRequest(device), unit_id: Number.isInteger(unit) && unit >= 0 && unit <= 247 ? unit : 1 };
}

// The current connection as a device with unit `unit`.
export function currentDevice(unit) {
  const value = numberOrText(unit);
  return { ...connectionRequest(), unit_id: Number.isInteger(value) ? value : 1 };
}

// The device a point is read from.
export const pointDevice = (p) => p.device || currentDevice(p.unit_id);

// The connection of a device without its unit, as /api/poll takes it.
export function deviceConnection(device) {
  const { unit_id: _unit, ...connection } = device;
  return connection;
}

// Which device: transport, address or port and unit. The time limit and the pause between
// requests are settings of the device, not part of who it is.
export function deviceKey(device) {
  const { timeout_ms: _timeout, wait_ms: _wait, ...who } = device;
  return JSON.stringify(who);
}

export const pointDeviceKey = (p) => deviceKey(pointDevice(p));

// "192.168.1.20:502 · Modbus TCP · Unit 3"
export const deviceLabel = (device) => `${connectionLabel(device)} · Unit ${device.unit_id}`;

// The points grouped by device, the groups in the order their first point is listed:
// [{ key, device, label, current (a point follows the current connection), points }].
export function groupByDevice(points) {
  const groups = new Map();
  for (const p of points) {
    const device = pointDevice(p);
    const key = deviceKey(device);
    if (!groups.has(key)) groups.set(key, { key, device, label: deviceLabel(device), current: false, points: [] });
    const group = groups.get(key);
    group.points.push(p);
    if (!p.device) group.current = true;
  }
  return [...groups.values()];
}

// True when the list names a device of its own anywhere (a site list).
export const namesDevices = (points) => points.some((p) => p.device);

// The point bound to `device` (its unit taken over), or freed of its own device (`device` null).
export function withDevice(p, device) {
  const point = { ...p };
  if (device) {
    point.device = { ...device };
    point.unit_id = device.unit_id;
  } else {
    delete point.device;
  }
  return point;
}
