'use strict';

const test = require('node:test');
const assert = require('node:assert');

const nyx = require('../index.js');

const EVENT_TYPES = [
  'agent_start', 'agent_mode_changed', 'turn_start', 'text_delta', 'reasoning_delta', 'tool_start',
  'tool_input_delta', 'tool_execution_start', 'tool_end', 'tool_output_delta', 'turn_end', 'agent_end',
  'error', 'confirmation_required', 'confirmation_received', 'confirmation_timeout', 'external_task_pending',
  'external_task_completed', 'permission_denied', 'context_resolving', 'context_resolved',
  'command_dead_lettered', 'command_retry', 'queue_alert', 'task_updated', 'memory_stored', 'memory_recalled',
  'memories_searched', 'memory_cleared', 'subagent_start', 'subagent_progress', 'subagent_end', 'planning_start',
  'planning_end', 'step_start', 'step_end', 'goal_extracted', 'goal_progress', 'goal_achieved',
  'context_compacted', 'persistence_failed', 'budget_threshold_hit', 'passivation_requested', 'peer_invocation',
];

test('agentEventTypesV1 gives the 44 names in order, a new array each call', () => {
  const a = nyx.agentEventTypesV1();
  const b = nyx.agentEventTypesV1('ignored', 1);
  assert.deepStrictEqual(a, EVENT_TYPES);
  assert.deepStrictEqual(b, a);
  assert.notStrictEqual(a, b);
  a.push('x');
  assert.strictEqual(nyx.agentEventTypesV1().length, 44);
});

test('eventEnvelopeV1Version, builtinSkills and BrowserBackend', () => {
  assert.strictEqual(nyx.eventEnvelopeV1Version(), 1);
  const skills = nyx.builtinSkills();
  assert.deepStrictEqual(skills, []);
  assert.notStrictEqual(nyx.builtinSkills(), skills);
  assert.deepStrictEqual(Object.entries(nyx.BrowserBackend), [['Chrome', 0], ['Lightpanda', 1]]);
});

const passed = {
  status: 'passed',
  report_count: 1,
  required_check_count: 2,
  pending_required_check_count: 0,
  failed_check_count: 0,
  residual_risk_count: 0,
};

test('formatVerificationSummary reads an object or its JSON text alike', () => {
  const cases = [
    [passed, 'Verification passed: 1 report, 2 required checks.'],
    [
      { ...passed, status: 'failed', report_count: 3, failed_check_count: 1, residual_risk_count: 2,
        failed_subjects: ['api'], extra: true },
      'Verification failed: 1 failed check across subjects: api. 3 reports, 2 required checks. Residual risks: 2.',
    ],
    [{ ...passed, status: 'skipped', report_count: 0 }, 'Verification skipped: no reports.'],
  ];
  for (const [summary, text] of cases) {
    assert.strictEqual(nyx.formatVerificationSummary(summary), text);
    assert.strictEqual(nyx.formatVerificationSummary(JSON.stringify(summary)), text);
  }
});

test('formatVerificationSummary refuses what is no summary', () => {
  const refused = (value, pattern, code) =>
    assert.throws(() => nyx.formatVerificationSummary(value), (e) => {
      assert.match(e.message, pattern);
      assert.strictEqual(e.code, code);
      assert.doesNotMatch(e.message, /NYX_CODE_ERROR/);
      return true;
    });
  refused({}, /^Invalid verification summary: .*`status`/, 'GenericFailure');
  refused({ ...passed, status: 'great' }, /^Invalid verification summary: .*great/, 'GenericFailure');
  refused(null, /^Invalid verification summary: /, 'GenericFailure');
  refused('{"status":', /^Invalid verification summary: .* at line 1 column/, 'GenericFailure');
  refused({ ...passed, report_count: -1 }, /^Invalid verification summary: /, 'GenericFailure');
  // undefined has no JSON form: refused by the argument conversion itself.
  assert.throws(() => nyx.formatVerificationSummary(), (e) => {
    assert.strictEqual(e.code, 'InvalidArg');
    assert.doesNotMatch(e.message, /Invalid verification summary/);
    return true;
  });
  const cyclic = { ...passed };
  cyclic.self = cyclic;
  assert.throws(() => nyx.formatVerificationSummary(cyclic), { code: 'InvalidArg' });
});
