import { describe, expect, test } from 'vitest';
import { DEFAULT_PREVIEW, SUBJECTS, previewArguments, withSubject } from '../../src/logic/prompts/choices.js';
import { diffLines, hasChanges } from '../../src/logic/prompts/diff.js';
import { splitActions } from '../../src/logic/prompts/highlight.js';
import { toEditorText } from '../../src/logic/prompts/text.js';
import { groupByFolder, isModified, modifiedIn } from '../../src/logic/prompts/tree.js';

describe('template tree', () => {
  const entries = [
    { name: 'math/topic_answer_system.txt', state: 'override' },
    { name: 'top.txt', state: 'builtin' },
    { name: 'chemistry/example_qa.txt', state: 'builtin' },
    { name: 'math/example_qa.txt', state: 'broken', error: '第 1 行: 多余的 {{end}}' },
    { name: 'math/bc/x.txt', state: 'builtin' },
  ];

  test('groups by folder, folders and files in name order, top-level files first', () => {
    const groups = groupByFolder(entries);
    expect(groups.map((g) => [g.folder, g.files.map((f) => f.file)])).toEqual([
      ['', ['top.txt']],
      ['chemistry', ['example_qa.txt']],
      ['math', ['example_qa.txt', 'topic_answer_system.txt']],
      ['math/bc', ['x.txt']],
    ]);
    expect(groups[2].files[0]).toEqual({ ...entries[3], file: 'example_qa.txt' });
  });

  test('overrides in use and broken ones count as modified', () => {
    expect(entries.map(isModified)).toEqual([true, false, false, true, false]);
    expect(groupByFolder(entries).map(modifiedIn)).toEqual([0, 0, 2, 0]);
  });
});

describe('action highlighting', () => {
  test.each([
    ['plain text', [['plain text', false]]],
    ['a {{ exp_con }} b', [['a ', false], ['{{ exp_con }}', true], [' b', false]]],
    [
      '{% if x == "1" %}y{% endif %}',
      [['{% if x == "1" %}', true], ['y', false], ['{% endif %}', true]],
    ],
    ['{{- a -}}{% b %}', [['{{- a -}}', true], ['{% b %}', true]]],
    ['x {{ open', [['x ', false], ['{{ open', true]]],
    ['{ x } %} }}', [['{ x } %} }}', false]]],
    ['', []],
  ])('%j', (text, parts) => {
    const split = splitActions(text);
    expect(split.map((p) => [p.text, p.action])).toEqual(parts);
    expect(split.map((p) => p.text).join('')).toBe(text);
  });
});

describe('line diff', () => {
  const kinds = (before, after) => diffLines(before, after).map((l) => `${l.kind[0]}${l.text}`);
  test.each([
    ['a\nb\nc', 'a\nb\nc', ['sa', 'sb', 'sc']],
    ['a\nb\nc', 'a\nB\nc', ['sa', 'rb', 'aB', 'sc']],
    ['a\nc', 'a\nb\nc', ['sa', 'ab', 'sc']],
    ['a\nb\nc', 'c', ['ra', 'rb', 'sc']],
    ['', 'x', ['r', 'ax']],
    ['x\ny', 'y\nx', ['rx', 'sy', 'ax']],
  ])('%j -> %j', (before, after, expected) => {
    expect(kinds(before, after)).toEqual(expected);
  });

  test('tells a change from none', () => {
    expect(hasChanges(diffLines('a\nb', 'a\nb'))).toBe(false);
    expect(hasChanges(diffLines('a\nb', 'a\nb\n'))).toBe(true);
  });
});

describe('preview choice', () => {
  test('a new subject keeps the type it has, else takes its first', () => {
    const yuwen = SUBJECTS.find((s) => s.code === 'yuwen');
    expect(withSubject({ ...DEFAULT_PREVIEW, topic_type: '单选' }, 'yuwen').topic_type).toBe('单选');
    expect(withSubject({ ...DEFAULT_PREVIEW, topic_type: '解方程' }, 'yuwen').topic_type).toBe(yuwen.types[0]);
    expect(withSubject(DEFAULT_PREVIEW, 'dili').discipline).toBe('dili');
  });

  test('turns into the item and the run body', () => {
    const [item, request] = previewArguments({ ...DEFAULT_PREVIEW, item: 'topic_analysis' });
    expect(item).toBe('topic_analysis');
    expect(request).toEqual({
      discipline: 'shuxue',
      site: 'bd',
      school_level: '小学',
      topic_type: '问答',
      topic: DEFAULT_PREVIEW.topic,
    });
  });
});

test('the editor shows LF line ends', () => {
  expect(toEditorText('a\r\nb\r\n\r\nc\rd')).toBe('a\nb\n\nc\rd');
});
