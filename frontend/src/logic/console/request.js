import { T } from '../../texts.js';
import { FIELDS, SOLVE_IMAGE_FIELDS, pathOf, streams } from './endpoints.js';

// Request bodies from a filled form, and the same request as curl and as JSON.

// Image values longer than this are left out of a curl command.
export const ELIDE_ABOVE = 1024;
const IMAGE_KEYS = new Set(['image_data', 'image_url', 'topic_image', 'answer_image']);

// A form's `image` goes out as image_data when it is a data URL, else as image_url.
function requestKey(name, value) {
  if (name !== 'image') return name;
  return value.startsWith('data:') ? SOLVE_IMAGE_FIELDS[0] : SOLVE_IMAGE_FIELDS[1];
}

// The body of `op` from the form values: its fields in table order, blank ones left out.
export function buildBody(op, values) {
  const body = {};
  for (const { name } of op.fields) {
    const value = values[name] ?? '';
    if (value.trim() === '') continue;
    body[requestKey(name, value)] = value;
  }
  return body;
}

// Required fields still blank, and whether a one-of group (question text or image) is empty.
export function missingFields(op, values) {
  const blank = (name) => (values[name] ?? '').trim() === '';
  const missing = op.fields.filter((f) => f.required && blank(f.name)).map((f) => FIELDS[f.name].label);
  const group = op.fields.filter((f) => f.oneOf);
  if (group.length && group.every((f) => blank(f.name))) missing.push(group.map((f) => FIELDS[f.name].label).join(T.console.or));
  return missing;
}

export const requestUrl = (base, op, streaming) => base + pathOf(op, streaming);

// The header a key travels in, as the service reads it.
export const authHeaders = (key) => (key ? { Authorization: `Bearer ${key}` } : {});

const shellQuote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

function elided(body) {
  const out = {};
  for (const [key, value] of Object.entries(body)) {
    out[key] = IMAGE_KEYS.has(key) && value.length > ELIDE_ABOVE ? T.console.elided(value.length) : value;
  }
  return out;
}

// One curl command for the request; `key` adds the key's header, long image data is elided.
export function curlCommand({ base, op, streaming, body, key }) {
  const lines = [
    `curl${streams(op, streaming) ? ' -N' : ''} -X ${op.method} ${shellQuote(requestUrl(base, op, streaming))}`,
    `-H ${shellQuote('Content-Type: application/json')}`,
  ];
  if (key) lines.push(`-H ${shellQuote(`Authorization: Bearer ${key}`)}`);
  lines.push(`-d ${shellQuote(JSON.stringify(elided(body)))}`);
  return lines.join(' \\\n  ');
}

// A read-only endpoint as curl.
export function lookupCurl({ base, lookup, key }) {
  const url = base + lookup.path + (lookup.query ? `?${lookup.query}` : '');
  const auth = key && !lookup.open ? ` \\\n  -H ${shellQuote(`Authorization: Bearer ${key}`)}` : '';
  return `curl ${shellQuote(url)}${auth}`;
}

export const bodyJson = (body) => JSON.stringify(body, null, 2);

// The guide's example body of `op`: its fields that the service uses, from the example values.
export const exampleBody = (op, values) => buildBody({ fields: op.fields.filter((f) => !f.unused) }, values);
