import { T } from '../../texts.js';

// The service's HTTP API as the page describes it: the console's forms, the request bodies, the
// curl examples and the guide all come from this one table.

const C = T.console;

// Request fields. `kind` picks the form control; `image` fields take a data URL or an address.
export const FIELDS = {
  discipline: { kind: 'subject', label: C.fields.discipline },
  topic_type: { kind: 'topicType', label: C.fields.topic_type },
  topic: { kind: 'textarea', label: C.fields.topic },
  answer: { kind: 'textarea', label: C.fields.answer },
  analysis: { kind: 'textarea', label: C.fields.analysis },
  image: { kind: 'image', label: C.fields.image },
  school_level: { kind: 'text', label: C.fields.school_level, hint: C.hints.school_level, options: ['小学', '初中', '高中'] },
  site: { kind: 'text', label: C.fields.site, hint: C.hints.site, options: ['bd', 'bc', 'bc-no-cot'] },
  image_data: { kind: 'image', label: C.fields.image_data },
  type: { kind: 'ocrType', label: C.fields.type },
  text: { kind: 'textarea', label: C.fields.text },
  topic_image: { kind: 'image', label: C.fields.topic_image },
  answer_image: { kind: 'image', label: C.fields.answer_image },
};

// The solve operations' form field `image` is sent as one of these two request fields.
export const SOLVE_IMAGE_FIELDS = ['image_data', 'image_url'];

// Reply shapes, as the guide shows them.
const STREAM_REPLY = [
  'data: {"type":"reasoning","text":"…"}',
  'data: {"type":"content","text":"…"}',
  'data: [DONE]',
  C.replies.streamError,
].join('\n');
const CONTENT_STREAM_REPLY = ['data: {"type":"content","text":"…"}', 'data: [DONE]', C.replies.streamError].join('\n');

const solveFields = [
  { name: 'discipline', required: true },
  { name: 'topic', oneOf: true },
  { name: 'image', oneOf: true },
  { name: 'topic_type' },
  { name: 'answer' },
  { name: 'analysis' },
  { name: 'school_level' },
  { name: 'site' },
];

function solve(item) {
  return {
    id: item,
    label: C.operations[item],
    method: 'POST',
    path: `/api/llm/run/${item}`,
    streamPath: `/api/llm/run/${item}/stream`,
    fields: solveFields,
    reply: 'topic',
    replyShape: '{"topic": "…"}',
    streamShape: STREAM_REPLY,
  };
}

// The operations the console runs, in the order it offers them. `reply` names the JSON reply's
// shape: 'topic' and 'text' carry one text, 'pairs' the paired questions and answers; an
// operation with only `streamPath` always streams.
export const OPERATIONS = [
  solve('topic_format'),
  solve('topic_answer'),
  solve('topic_analysis'),
  solve('topic_complete'),
  {
    id: 'ocr',
    label: C.operations.ocr,
    method: 'POST',
    path: '/api/llm/ocr',
    fields: [{ name: 'image_data', required: true }, { name: 'type' }],
    reply: 'text',
    replyShape: '{"text": "…"}',
  },
  {
    id: 'content_review',
    label: C.operations.content_review,
    method: 'POST',
    streamPath: '/api/llm/content_review',
    fields: [{ name: 'text', required: true }],
    streamShape: CONTENT_STREAM_REPLY,
  },
  {
    id: 'rewrite',
    label: C.operations.rewrite,
    method: 'POST',
    path: '/api/llm/rewrite',
    fields: [{ name: 'text', required: true }],
    reply: 'text',
    replyShape: '{"text": "…"}',
  },
  {
    id: 'topic_answer_pair',
    label: C.operations.topic_answer_pair,
    method: 'POST',
    path: '/api/llm/topic_answer_pair',
    fields: [
      { name: 'topic_image', required: true },
      { name: 'answer_image' },
      { name: 'discipline', unused: true },
      { name: 'topic_type', unused: true },
      { name: 'school_level', unused: true },
    ],
    reply: 'pairs',
    replyShape: '{"topic": "…", "answer": "…", "analysis": ""}',
  },
];

// The read-only endpoints: health, and the catalogue the console fills its lists from.
export const LOOKUPS = [
  { id: 'health', label: C.lookups.health, method: 'GET', path: '/health', replyShape: '{"status": "ok"}', open: true },
  { id: 'ping', label: C.lookups.ping, method: 'GET', path: '/ping', replyShape: '{"message": "pong"}' },
  {
    id: 'discipline_list',
    label: C.lookups.discipline_list,
    method: 'GET',
    path: '/api/llm/discipline_list',
    replyShape: '[{"code": "shuxue", "name": "数学"}, …]',
  },
  {
    id: 'topic_type_list',
    label: C.lookups.topic_type_list,
    method: 'GET',
    path: '/api/llm/topic_type_list',
    query: 'discipline=shuxue',
    replyShape: '["问答", "单选", …]',
  },
  {
    id: 'ocr_type_list',
    label: C.lookups.ocr_type_list,
    method: 'GET',
    path: '/api/llm/ocr_type_list',
    replyShape: '[{"code": "", "name": "默认", "description": "…"}, …]',
  },
];

// The run endpoints' path parameter.
export const ITEMS = ['topic_format', 'topic_answer', 'topic_analysis', 'topic_complete'];

export const findOperation = (id) => OPERATIONS.find((op) => op.id === id) ?? OPERATIONS[0];
export const canStream = (op) => Boolean(op.streamPath);
export const canAnswerOnce = (op) => Boolean(op.path);
// Whether a run of `op` streams, given the user's choice where the operation offers both.
export const streams = (op, wanted) => (canAnswerOnce(op) ? canStream(op) && wanted : true);
export const pathOf = (op, streaming) => (streams(op, streaming) ? op.streamPath : op.path);

// The values of the guide's curl examples.
export const EXAMPLE_VALUES = {
  discipline: 'shuxue',
  topic_type: '计算题',
  topic: T.console.examples.topic,
  text: T.console.examples.text,
  image_data: T.console.examples.image,
  topic_image: T.console.examples.image,
};
