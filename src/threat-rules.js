// The screening rules, kept as data. Add, remove or disable a check here; the
// scanner in security.js needs no change for any of that. The examples are for
// whoever edits a rule and are read by no code.

export const threatRules = [
  {
    id: 'security-action',
    name: 'Security warning asking for action',
    language: 'en',
    enabled: true,
    allOf: [
      ['virus', 'infected', 'malware', 'trojan', 'security alert'],
      [
        'pay now',
        'pay to remove',
        'make a payment',
        'install remote access',
        'download remote access',
        'give us access',
        'allow remote access',
      ],
    ],
    excludeAny: [],
    explanation:
      'A security or infection claim asks for payment or remote access. Verify the request independently before acting.',
    examples: {
      flagged: ['Your computer is infected! Pay now to remove the virus.'],
      allowed: [
        'Your antivirus subscription expires today. Renew your protection.',
        'Malware scan complete. No threats were found.',
        'Security alert: a new sign-in to your account from a new device.',
      ],
    },
  },
  {
    id: 'urgent-account',
    name: 'Urgent account or financial warning',
    language: 'en',
    enabled: true,
    allOf: [
      ['account', 'password', 'bank', 'wallet', 'payment'],
      [
        'suspended',
        'locked',
        'verify now',
        'verify immediately',
        'urgent',
        'expire today',
        'expires today',
      ],
      [
        'send your password',
        'share your password',
        'send your verification code',
        'share your verification code',
        'send the code',
        'share the code',
        'send your recovery phrase',
        'share your recovery phrase',
        'provide your bank details',
      ],
    ],
    excludeAny: [],
    explanation:
      'An urgent account or financial claim asks you to send or share credentials, a verification code, or financial details. Verify it through the service directly.',
    examples: {
      flagged: ['Account locked. Verify now: send your verification code to our agent.'],
      allowed: [
        'Account locked. Verify now.',
        'Your account is locked. Contact support to recover access.',
        'Your payment was received. Thank you for your order.',
        'Never share your verification code with anyone.',
      ],
    },
  },
  {
    id: 'prize-request',
    name: 'Prize or reward asking for action',
    language: 'en',
    enabled: true,
    allOf: [
      ['won', 'winner', 'prize', 'reward', 'lottery'],
      [
        'pay a fee',
        'pay to claim',
        'claim fee',
        'processing fee',
        'provide your bank details',
        'enter your card details',
        'send your card details',
      ],
    ],
    excludeAny: [],
    explanation: 'A prize or reward asks for a fee or financial details to claim it.',
    examples: {
      flagged: ['You won a prize! Pay a fee to claim it.'],
      allowed: [
        'You won! Click to view the competition results.',
        'Your reward points have been added to your profile.',
        'Lottery results are published every Friday evening.',
      ],
    },
  },
  {
    id: 'support-scam',
    name: 'Computer problem asking to contact support',
    language: 'en',
    enabled: true,
    allOf: [
      ['call support', 'phone support', 'call this number', 'contact our technician', 'call a technician'],
      [
        'computer is infected',
        'computer infected',
        'computer locked',
        'computer is locked',
        'device is infected',
        'pc is infected',
        'computer hacked',
        'computer is hacked',
      ],
    ],
    excludeAny: [],
    explanation:
      'A computer problem is paired with an instruction to contact support, a pattern used in support scams.',
    examples: {
      flagged: ['Computer locked. Contact our technician.'],
      allowed: [
        'Your account is locked. Contact support to recover access.',
        'Call support if your order has not arrived within a week.',
        'Your computer is up to date.',
      ],
    },
  },
];
