import { describe, expect, test } from 'vitest';
import {
  INITIAL_SERVICE,
  STOPPED,
  checkBegan,
  checkEnded,
  failureClosed,
  canPress,
  portSet,
  portTyped,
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
      'a check that ends after the text became invalid leaves it invalid',
      [checkBegan(), portTyped('0'), checkEnded(true)],
      { checksPending: 0, portCheck: 'invalid' },
    ],
  ])('%s', (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});

describe('port text', () => {
  test.each([
    ['a port takes its value', [portTyped('9090')], { port: 9090, portText: '9090', portCheck: 'none' }],
    ['out of range keeps the text and the last port', [portTyped('70000')], { port: 8080, portText: '70000', portCheck: 'invalid' }],
    ['empty', [portTyped('')], { port: 8080, portText: '', portCheck: 'invalid' }],
    ['a port after invalid text ends the mark', [portTyped('0'), portTyped('8081')], { port: 8081, portCheck: 'none' }],
    ['a port keeps the last check', [checkBegan(), checkEnded(false), portTyped('8081')], { portCheck: 'unavailable' }],
    ['the loaded port sets both', [portTyped('x'), portSet(9000)], { port: 9000, portText: '9000' }],
  ])('%s', (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});

describe('the start/stop button', () => {
  test.each([
    ['stopped with an enabled provider', { action: 'idle', running: false, canRun: true }, true],
    ['stopped with none enabled', { action: 'idle', running: false, canRun: false }, false],
    ['running with none enabled', { action: 'idle', running: true, canRun: false }, true],
    ['running', { action: 'idle', running: true, canRun: true }, true],
    ['while starting', { action: 'starting', running: false, canRun: true }, false],
    ['while stopping', { action: 'stopping', running: true, canRun: false }, false],
  ])('%s: pressable %s', (_, state, pressable) => {
    expect(canPress(state)).toBe(pressable);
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
