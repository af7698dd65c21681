// A large machine held in memory: an inventory with thousands of Windows senders and a logs answer
// with hundreds of entries, made from a fixed seed so every run draws the same screens. Names mix
// what real machines show: numbered apps, accents, other scripts, markup characters, unresolved
// names and duplicates that only the id tells apart.

// A small deterministic generator (mulberry32), so runs and machines compare.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PUBLISHERS = ['Contoso', 'Fabrikam', 'Northwind', 'Litware', 'Tailspin', 'Wingtip', 'Adatum', 'Proseware', 'Woodgrove', 'Lucerne'];
const WORDS = [
  'Mail', 'Calendar', 'Photos', 'Music', 'Notes', 'Tasks', 'Weather', 'Maps', 'Chat', 'Backup', 'Scanner', 'Studio',
  'Café', 'Éditeur', 'Über', 'Ångström', 'Straße', 'Zoë', 'Ñandú', 'Ørsted', 'Łódź', '東京', 'Москва', 'عربى', 'R&D', '<Beta>',
  '"Quoted"', "O'Brien",
];
const MESSAGE_WORDS = [
  'meeting', 'moved', 'tomorrow', 'please', 'review', 'the', 'attached', 'document', 'your', 'order', 'has', 'shipped',
  'new', 'comment', 'on', 'photo', 'reminder', 'team', 'update', 'available', 'download', 'complete', 'weekly', 'summary',
];
const THREATS = [
  ['Security alert', 'Your computer is infected! Pay now to remove the virus.'],
  ['Account locked', 'Verify now: send your verification code to our agent.'],
  ['You won', 'You won a prize! Pay a fee to claim it.'],
];

function pick(random, list) {
  return list[Math.floor(random() * list.length)];
}

function sentence(random, words) {
  return Array.from({ length: words }, () => pick(random, MESSAGE_WORDS)).join(' ');
}

const DAY_MS = 86_400_000;
const NOW = Date.UTC(2025, 5, 1, 12, 0);

function windowsSender(random, index) {
  const publisher = pick(random, PUBLISHERS);
  const word = pick(random, WORDS);
  // Numbered names, so numeric collation matters (App 9 before App 10).
  const name = random() < 0.3 ? `${publisher} App ${index % 40}` : `${publisher} ${word} ${index}`;
  const id = random() < 0.9
    ? `${publisher}.${word.replace(/[^A-Za-z]/g, '') || 'Intl'}${index}_8wekyb3d8bbwe!App`
    : `{${index.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000}\\${publisher}.exe`;
  const unresolved = random() < 0.05;
  const hasDate = random() < 0.7;
  return {
    enabled: random() < 0.8,
    id,
    lastNotificationAt: hasDate ? NOW - Math.floor(random() * 90 * DAY_MS) : null,
    name: unresolved ? id : name,
    nameResolved: !unresolved,
    settingSource: random() < 0.15 ? 'default' : 'explicit',
  };
}

function website(random, index) {
  const host = `${pick(random, MESSAGE_WORDS)}-${index}.example`;
  return {
    enabled: random() < 0.6,
    id: `https://${host}:443,*`,
    lastNotificationAt: random() < 0.5 ? Math.floor((NOW - random() * 60 * DAY_MS) / DAY_MS) * DAY_MS : null,
    lastNotificationPrecision: 'day',
    name: `https://${host}`,
    settingSource: 'explicit',
  };
}

export function largeInventory({ senders: count = 2500, seed = 14 } = {}) {
  const random = generator(seed);
  const senders = Array.from({ length: count }, (_, index) => windowsSender(random, index));
  // A few exact duplicates of name, told apart by id only.
  for (let index = 0; index < 20; index += 1) senders[count - 1 - index].name = senders[index].name;
  const browser = (id, name, sites) => ({
    browser: name.split(' ')[0], error: null, id, kind: 'browser', name, note: `${name} keeps its own site permissions.`,
    process: 'chrome', senders: Array.from({ length: sites }, (_, index) => website(random, index)), supported: true,
  });
  return {
    capturedAt: NOW,
    globalEnabled: true,
    senders,
    source: 'windows-registry',
    warnings: [],
    groups: [
      {
        globalEnabled: true, id: 'windows', kind: 'windows', name: 'Windows notifications',
        note: 'Windows apps that have saved notification preferences.', senders, supported: true, warning: null,
      },
      browser('Chrome:Default', 'Chrome — Personal', 120),
      browser('Edge:Default', 'Edge — Work', 60),
    ],
  };
}

export function largeLogs(inventory, { entries: count = 500, seed = 15 } = {}) {
  const random = generator(seed);
  const senders = inventory.senders;
  const entries = Array.from({ length: count }, (_, index) => {
    const threat = index % 40 === 7 ? THREATS[index % THREATS.length] : null;
    const sourceId = random() < 0.9 ? pick(random, senders).id : `Unregistered.Sender${index}`;
    return {
      body: threat ? threat[1] : `${sentence(random, 8 + Math.floor(random() * 20))}.`,
      id: `retained-${100000 + index}`,
      origin: random() < 0.5 ? 'retained' : 'recorded',
      profile: null,
      sourceId,
      timestamp: NOW - index * 7 * 60_000,
      title: threat ? threat[0] : sentence(random, 2 + Math.floor(random() * 4)),
    };
  });
  return { capturedAt: NOW, entries, warning: null };
}
