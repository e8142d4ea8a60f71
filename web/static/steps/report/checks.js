// Acceptance checks of the handover report: a point's expected value with a tolerance, or a
// range, set against a reading. Pure functions; the report shows and stores the results.
import { displayNumber } from '../../decode.js';

const CHECK_KEYS = ['expected', 'tolerance', 'min', 'max'];

// A typed number ("230,5" with a decimal comma too), or null for an empty or other text.
export function checkNumber(text) {
  const t = String(text ?? '').trim().replace(/^([+-]?\d+),(\d+)$/, '$1.$2');
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

const given = (v) => String(v ?? '').trim() !== '';

// The check of a point with only the keys the technician filled in; null when none.
export function cleanCheck(check) {
  if (!check || typeof check !== 'object') return null;
  const out = {};
  for (const key of CHECK_KEYS) if (given(check[key])) out[key] = String(check[key]).trim();
  return Object.keys(out).length ? out : null;
}

// "230 ± 5", "10 … 20", "≥ 10", "≤ 20", "EIN"; "" without a check.
export function checkText(check, unit = '') {
  const c = cleanCheck(check);
  if (!c) return '';
  const u = unit ? ` ${unit}` : '';
  const parts = [];
  if (c.expected !== undefined) parts.push(c.tolerance !== undefined ? `${c.expected} ± ${c.tolerance}${u}` : `${c.expected}${u}`);
  if (c.min !== undefined && c.max !== undefined) parts.push(`${c.min} … ${c.max}${u}`);
  else if (c.min !== undefined) parts.push(`≥ ${c.min}${u}`);
  else if (c.max !== undefined) parts.push(`≤ ${c.max}${u}`);
  return parts.join(' · ');
}

// The reading `value` (number, boolean or text; undefined when it could not be read)
// against `check`: 'pass', 'fail' or null without a check. A number is compared within the
// tolerance (none: exactly) and the range; a text or state must equal the expected value.
export function checkResult(check, value) {
  const c = cleanCheck(check);
  if (!c) return null;
  if (value === undefined || value === null) return 'fail';
  if (typeof value === 'number') {
    if (c.expected !== undefined) {
      const expected = checkNumber(c.expected);
      const tolerance = Math.abs(checkNumber(c.tolerance) ?? 0);
      if (expected === null || Math.abs(value - expected) > tolerance + 1e-9 * Math.max(1, Math.abs(expected))) return 'fail';
    }
    const min = checkNumber(c.min);
    const max = checkNumber(c.max);
    if ((c.min !== undefined && (min === null || value < min)) || (c.max !== undefined && (max === null || value > max))) return 'fail';
    return 'pass';
  }
  if (c.expected === undefined) return 'fail';
  const text = typeof value === 'boolean' ? (value ? 'ein' : 'aus') : String(value).trim().toLowerCase();
  const wanted = c.expected.toLowerCase();
  const same = { 1: 'ein', true: 'ein', on: 'ein', an: 'ein', 0: 'aus', false: 'aus', off: 'aus' };
  return text === wanted || (typeof value === 'boolean' && (same[wanted] || wanted) === text) ? 'pass' : 'fail';
}

// Several readings pass together: all of them must pass.
export function overallResult(check, values) {
  const results = values.map((v) => checkResult(check, v));
  if (!results.length || results[0] === null) return null;
  return results.every((r) => r === 'pass') ? 'pass' : 'fail';
}

// The change of a value against an earlier visit: "+1.5", "−2", "gleich", "geändert" or "".
export function changeText(now, before) {
  if (now === undefined || before === undefined || now === null || before === null) return '';
  if (typeof now === 'number' && typeof before === 'number') {
    const d = now - before;
    if (Math.abs(d) < 1e-12) return 'gleich';
    return `${d > 0 ? '+' : '−'}${displayNumber(Math.abs(d))}`;
  }
  return String(now) === String(before) ? 'gleich' : 'geändert';
}
