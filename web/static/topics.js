// The topics of the page's event bus (`on` and `emit` of state.js), named once. A top-level
// key of the stored state is announced under its own name whenever `set` changes it; the
// other topics carry events that no stored value holds.
export const TOPIC = Object.freeze({
  // stored state keys
  connection: 'connection',     // the connection settings changed (detail: the settings)
  unitId: 'unit_id',            // the unit id changed (detail: its text)
  lastConnect: 'lastConnect',   // a connection test answered (detail: { key, label })
  points: 'points',             // the point list changed (detail: the list)
  pointsOpen: 'pointsOpen',     // the point list was folded in or out
  notation: 'notation',         // the address notation changed (detail: its value)
  view: 'view',                 // another view is shown (detail: its key)
  // events
  selection: 'selection',       // the selection of the point list changed (detail: point ids)
  deviceTraffic: 'deviceTraffic', // a request went to a device; the connection status may have changed
  navState: 'navState',         // a step's mark in the navigation (detail: { key, text, kind })
  writeMode: 'writeMode',       // the write mode as the server reported it (detail: status or null)
  disconnected: 'disconnected', // the header closed the current device's connection (detail: its label)
  retried: 'retried',           // the header lifted the current device's retry pause (detail: its label)
});
