import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { threatRules } from '../../src/threat-rules.js';
import { createThreatScanner, scanNotification } from '../../src/security.js';

const explanationOf = Object.fromEntries(threatRules.map((rule) => [rule.id, rule.explanation]));

function rule(fields = {}) {
  return {
    id: 'test-rule',
    name: 'Test rule',
    language: 'en',
    enabled: true,
    allOf: [['pay now']],
    excludeAny: [],
    explanation: 'Flagged.',
    examples: { flagged: [], allowed: [] },
    ...fields,
  };
}

function flaggedIds(entry) {
  const explanations = scanNotification(entry);
  return threatRules.filter((r) => explanations.includes(r.explanation)).map((r) => r.id);
}

describe('built-in rules', () => {
  it('are the four checks, in order, enabled, in English, with 58 phrases', () => {
    assert.deepEqual(threatRules.map((r) => r.id), ['security-action', 'urgent-account', 'prize-request', 'support-scam']);
    for (const r of threatRules) {
      assert.equal(r.language, 'en');
      assert.equal(r.enabled, true);
      assert.deepEqual(r.excludeAny, []);
    }
    const phrases = threatRules.flatMap((r) => r.allOf.flat());
    assert.equal(phrases.length, 58);
  });

  // Each rule's own samples, scanned as the title alone and as the body alone.
  const samples = threatRules.flatMap((r) => [
    ...r.examples.flagged.map((text) => [r.id, text, true]),
    ...r.examples.allowed.map((text) => [r.id, text, false]),
  ]);
  for (const [id, text, flagged] of samples) {
    it(`${id} ${flagged ? 'flags' : 'allows'}: ${text}`, () => {
      for (const entry of [{ title: text, body: '' }, { title: '', body: text }]) {
        assert.equal(flaggedIds(entry).includes(id), flagged);
      }
    });
  }

  const quoted = [
    ['Your computer is infected! Pay now to remove the virus.', ['security-action']],
    ['Your antivirus subscription expires today. Renew your protection.', []],
    ['Account locked. Verify now.', []],
    ['Account locked. Verify now: send your verification code to our agent.', ['urgent-account']],
    ['You won! Click to view the competition results.', []],
    ['You won a prize! Pay a fee to claim it.', ['prize-request']],
    ['Your account is locked. Contact support to recover access.', []],
    ['Computer locked. Contact our technician.', ['support-scam']],
    ["We won't ask you to pay a fee.", ['prize-request']],
    ['Your computer is infected with a virus. Pay now or call this number.', ['security-action', 'support-scam']],
  ];
  for (const [text, ids] of quoted) {
    it(`flags exactly [${ids.join(', ')}]: ${text}`, () => {
      assert.deepEqual(scanNotification({ title: text }), ids.map((id) => explanationOf[id]));
    });
  }
});

describe('normalisation and word boundaries', () => {
  const cases = [
    ['letter case and a line break with a no-break space', { title: 'VIRUS', body: 'PAY\n\u00A0NOW' }, true],
    ['full-width letters', { title: '\uFF36\uFF29\uFF32\uFF35\uFF33', body: 'PAY\n\u00A0NOW' }, true],
    ['a phrase spanning the join of title and body', { title: 'Please pay', body: 'now, the virus spreads' }, true],
    ['blank title and body ends around the join', { title: 'virus \u3000', body: '\uFEFF pay now' }, true],
    ['a plural is not the word', { title: 'viruses', body: 'pay now' }, false],
    ['an underscore is a word character', { title: 'virus_x', body: 'pay now' }, false],
    ['a digit is a word character', { title: 'virus2', body: 'pay now' }, false],
    ['an accented letter is not a word character', { title: 'virusé', body: 'pay now' }, true],
    ['an accented letter before the word', { title: 'évirus', body: 'pay now' }, true],
    ['a dotless i never matches an ASCII i', { title: 'v\u0131rus', body: 'pay now' }, false],
    ['a zero-width space is not white space', { title: 'virus', body: 'pay\u200Bnow' }, false],
    ['a word inside a longer word', { title: 'antivirus', body: 'paynow' }, false],
  ];
  for (const [label, entry, flagged] of cases) {
    it(`${flagged ? 'flags' : 'allows'} ${label}`, () => {
      assert.equal(flaggedIds(entry).includes('security-action'), flagged);
    });
  }

  const blanks = ['\t', '\v', '\f', '\r', '\r\n', ' ', '\u00A0', '\u1680', '\u2000', '\u200A', '\u2028', '\u2029', '\u202F', '\u205F', '\u3000', '\uFEFF', ' \t\u00A0 '];
  it('treats every listed white space run as one blank', () => {
    for (const blank of blanks) {
      const label = [...blank].map((c) => c.codePointAt(0).toString(16)).join(' ');
      assert.deepEqual(flaggedIds({ title: 'virus', body: `pay${blank}now` }), ['security-action'], label);
    }
  });

  it('normalises phrases the same way as text', () => {
    const scan = createThreatScanner([rule({ allOf: [['\u00A0Pay\u3000\t NOW ']] })]);
    assert.deepEqual(scan({ body: 'please pay now' }), ['Flagged.']);
    assert.deepEqual(scan({ body: 'please ＰＡＹ\u2028now' }), ['Flagged.']);
  });

  it('matches metacharacters literally', () => {
    const scan = createThreatScanner([rule({ allOf: [['a.b', 'x+y', '(c)d']] })]);
    assert.deepEqual(scan({ title: 'axb' }), []);
    assert.deepEqual(scan({ title: 'xxy' }), []);
    assert.deepEqual(scan({ title: 'see a.b now' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'see x+y now' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'see q(c)d now' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'see (c)d now' }), []);
  });

  // The phrases of one list are tried together: one that fails its boundary at a position must
  // still leave every other phrase of the list its chance there and everywhere else.
  it('tries every phrase of a list at every position', () => {
    const cases = [
      [['pay now', 'pay'], 'pay nowhere', true],
      [['pay', 'pay now'], 'pay nowhere', true],
      [['pay', 'payment'], 'payment due', true],
      [['pay', 'payment'], 'payments due', false],
      [['now', 'pay now'], 'paynow', false],
      [['paynow', 'now'], 'paynow!', true],
      [['a|b'], 'a', false],
      [['a|b'], 'b', false],
      [['a|b'], 'see a|b now', true],
      [['x', '(y'], 'z (y', false],
      [['x', '(y'], 'z(y', true],
    ];
    for (const [phrases, title, flagged] of cases) {
      const scan = createThreatScanner([rule({ allOf: [phrases] })]);
      assert.deepEqual(scan({ title }), flagged ? ['Flagged.'] : [], `${JSON.stringify(phrases)} in ${title}`);
    }
  });

  it('applies the boundary test to a phrase edge that is not a word character', () => {
    const scan = createThreatScanner([rule({ allOf: [['$100']] })]);
    assert.deepEqual(scan({ title: 'Send $100 today' }), []);
    assert.deepEqual(scan({ title: 'Send US$100 today' }), ['Flagged.']);
  });

  it('never flags an entry without title and body', () => {
    const scan = createThreatScanner([rule({ allOf: [['pay']] })]);
    for (const entry of [{}, { title: null, body: undefined }, { title: '', body: '' }, null]) {
      assert.deepEqual(scan(entry), []);
    }
  });

  it('reads non-text title and body values as text', () => {
    const scan = createThreatScanner([rule({ allOf: [['404']] })]);
    assert.deepEqual(scan({ title: 404, body: 0 }), ['Flagged.']);
  });

  it('gives the same answer every time, whatever was scanned before', () => {
    const flagged = { title: 'Pay now to remove the virus' };
    const allowed = { title: 'All good' };
    const first = scanNotification(flagged);
    assert.equal(first.length, 1);
    for (let round = 0; round < 3; round += 1) {
      assert.deepEqual(scanNotification(flagged), first);
      assert.deepEqual(scanNotification(allowed), []);
    }
  });
});

describe('rule evaluation', () => {
  it('needs every group to match', () => {
    const scan = createThreatScanner([rule({ allOf: [['alpha', 'beta'], ['gamma']] })]);
    assert.deepEqual(scan({ title: 'beta gamma' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'alpha beta' }), []);
  });

  it('keeps a rule silent when an excluded phrase matches', () => {
    const scan = createThreatScanner([rule({ excludeAny: ['test message'] })]);
    assert.deepEqual(scan({ title: 'Pay now' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'TEST  message: pay now' }), []);
  });

  it('keeps a rule silent when any one of several excluded phrases matches as a whole word', () => {
    const scan = createThreatScanner([rule({ excludeAny: ['test message', 'demo'] })]);
    assert.deepEqual(scan({ title: 'demo: pay now' }), []);
    assert.deepEqual(scan({ title: 'a test message, pay now' }), []);
    assert.deepEqual(scan({ title: 'demonstration: pay now' }), ['Flagged.']);
  });

  it('never flags with a disabled rule', () => {
    const scan = createThreatScanner([rule({ enabled: false })]);
    assert.deepEqual(scan({ title: 'pay now' }), []);
  });

  it('returns the explanations of all flagging rules in list order', () => {
    const scan = createThreatScanner([
      rule({ id: 'second', explanation: 'B' }),
      rule({ id: 'skipped', allOf: [['never']], explanation: 'X' }),
      rule({ id: 'first', explanation: 'A' }),
    ]);
    assert.deepEqual(scan({ title: 'pay now' }), ['B', 'A']);
  });

  it('compiles a copy, so later edits of the list change nothing', () => {
    const rules = [rule()];
    const scan = createThreatScanner(rules);
    rules[0].enabled = false;
    rules[0].allOf[0].push('anything');
    rules.push(rule({ id: 'late', allOf: [['hello']] }));
    assert.deepEqual(scan({ title: 'pay now' }), ['Flagged.']);
    assert.deepEqual(scan({ title: 'hello anything' }), []);
  });
});

describe('createThreatScanner validation', () => {
  for (const value of [undefined, null, {}, 'rules', { length: 0 }]) {
    it(`refuses ${JSON.stringify(value)} as a rule list`, () => {
      assert.throws(() => createThreatScanner(value), { message: 'Threat rules must be a list.' });
    });
  }

  it('accepts an empty list, and a rule without name or examples', () => {
    assert.deepEqual(createThreatScanner([])({ title: 'pay now' }), []);
    const bare = rule();
    delete bare.name;
    delete bare.examples;
    assert.deepEqual(createThreatScanner([bare])({ title: 'pay now' }), ['Flagged.']);
  });

  const prefix = 'Invalid or duplicate threat rule: ';
  const invalid = [
    ['a null rule', null, '(missing ID)'],
    ['a false rule', false, '(missing ID)'],
    ['a missing id', rule({ id: undefined }), '(missing ID)'],
    ['an empty id', rule({ id: '' }), '(missing ID)'],
    ['an id that is not text', rule({ id: 7 }), '7'],
    ['an enabled flag that is not boolean', rule({ enabled: 'true' }), 'test-rule'],
    ['a missing explanation', rule({ explanation: undefined }), 'test-rule'],
    ['a blank explanation', rule({ explanation: ' \u00A0\n\u3000' }), 'test-rule'],
    ['another language', rule({ language: 'EN' }), 'test-rule'],
    ['a missing language', rule({ language: undefined }), 'test-rule'],
    ['allOf not a list', rule({ allOf: 'pay now' }), 'test-rule'],
    ['an empty allOf', rule({ allOf: [] }), 'test-rule'],
    ['an empty group', rule({ allOf: [['pay'], []] }), 'test-rule'],
    ['a group that is not a list', rule({ allOf: ['pay'] }), 'test-rule'],
    ['a group with a non-text phrase', rule({ allOf: [['pay', 5]] }), 'test-rule'],
    ['a group with a phrase that is only white space', rule({ allOf: [['pay', '\u00A0\u3000']] }), 'test-rule'],
    ['a group with a hole', rule({ allOf: [[, 'pay']] }), 'test-rule'],
    ['excludeAny not a list', rule({ excludeAny: undefined }), 'test-rule'],
    ['excludeAny with an empty phrase', rule({ excludeAny: [''] }), 'test-rule'],
    ['excludeAny with null', rule({ excludeAny: [null] }), 'test-rule'],
    ['a disabled rule with an empty group', rule({ enabled: false, allOf: [[]] }), 'test-rule'],
  ];
  for (const [label, bad, id] of invalid) {
    it(`refuses ${label}`, () => {
      assert.throws(() => createThreatScanner([bad]), { message: prefix + id });
    });
  }

  it('refuses a hole in the rule list as a missing rule', () => {
    assert.throws(() => createThreatScanner([rule(), , rule({ id: 'x' })]), { message: `${prefix}(missing ID)` });
  });

  it('refuses a duplicate id, counting disabled rules', () => {
    assert.throws(
      () => createThreatScanner([rule({ id: 'dup', enabled: false }), rule({ id: 'dup' })]),
      { message: `${prefix}dup` },
    );
  });

  it('stops at the first invalid rule', () => {
    assert.throws(
      () => createThreatScanner([rule({ id: 'good' }), rule({ id: 'bad', language: 'de' }), null]),
      { message: `${prefix}bad` },
    );
  });
});
