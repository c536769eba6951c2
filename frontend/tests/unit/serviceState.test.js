import { describe, expect, test } from 'vitest';
import {
  INITIAL_SERVICE,
  STOPPED,
  checkBegan,
  checkEnded,
  failureClosed,
  portRefused,
  portSet,
  pressBegan,
  pressEnded,
  serviceReducer,
  startFailed,
  statusRead,
} from '../../src/state/serviceState.js';
import { RUNNING } from './fakeHost.js';

function deepFreeze(value) {
  if (value && typeof value === 'object') Object.values(Object.freeze(value)).forEach(deepFreeze);
  return value;
}

// Applies the actions in turn to a frozen state, so a reducer that changes its input throws.
const run = (actions, from = {}) =>
  actions.reduce(serviceReducer, deepFreeze({ ...INITIAL_SERVICE, ...from }));

const running = { status: { ...STOPPED, running: true } };

describe('port checks', () => {
  test.each([
    ['one check under way', [checkBegan()], { checksPending: 1, portCheck: 'none' }],
    ['one check answered', [checkBegan(), checkEnded(true)], { checksPending: 0, portCheck: 'available' }],
    [
      'two overlapping checks, the first answered',
      [checkBegan(), checkBegan(), checkEnded(false)],
      { checksPending: 1, portCheck: 'unavailable' },
    ],
    [
      'two overlapping checks, both answered: the last answer counts',
      [checkBegan(), checkBegan(), checkEnded(false), checkEnded(true)],
      { checksPending: 0, portCheck: 'available' },
    ],
    [
      'a refused value marks the port taken and keeps the port and the count',
      [portSet(9090), checkBegan(), portRefused()],
      { port: 9090, checksPending: 1, portCheck: 'unavailable' },
    ],
  ])('%s', (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});

describe('start and stop presses', () => {
  test.each([
    ['a press while stopped starts', {}, [pressBegan()], 'starting'],
    ['a press while running stops', running, [pressBegan()], 'stopping'],
    ['a second press while starting is ignored', {}, [pressBegan(), statusRead(RUNNING), pressBegan()], 'starting'],
    ['a second press while stopping is ignored', running, [pressBegan(), statusRead(null), pressBegan()], 'stopping'],
    ['the end of a press admits the next one', {}, [pressBegan(), statusRead(RUNNING), pressEnded(), pressBegan()], 'stopping'],
  ])('%s', (_, from, actions, action) => {
    expect(run(actions, from).action).toBe(action);
  });

  test('an ignored press leaves the state as it was', () => {
    const starting = run([pressBegan()]);
    expect(serviceReducer(starting, pressBegan())).toBe(starting);
  });

  test('a refused start keeps its text until the dialog closes', () => {
    const refused = run([pressBegan(), startFailed('API key not configured'), pressEnded()]);
    expect(refused).toMatchObject({ action: 'idle', failure: 'API key not configured' });
    expect(serviceReducer(refused, failureClosed()).failure).toBeNull();
  });
});

describe('status answers', () => {
  const { lan_url: _, ...localOnly } = RUNNING;
  test.each([
    ['no answer', null, STOPPED],
    ['an empty answer', {}, STOPPED],
    [
      'a full answer, without fields the card does not show',
      RUNNING,
      {
        running: true,
        url: 'http://localhost:8080',
        lan_url: 'http://192.0.2.7:8080',
        local_accessible: true,
        lan_accessible: false,
      },
    ],
    [
      'an answer without a LAN address',
      localOnly,
      { running: true, url: 'http://localhost:8080', lan_url: '', local_accessible: true, lan_accessible: false },
    ],
    [
      'flags that are not booleans',
      { running: 1, url: null, local_accessible: 'yes', lan_accessible: 0 },
      { ...STOPPED, running: true, local_accessible: true },
    ],
  ])('%s', (_, answer, status) => {
    expect(run([statusRead(answer)], running).status).toEqual(status);
  });
});
