// quillmere-invoke.exe under wine on a stand-in machine, step by step beside build/quillmere-invoke
// on Linux on the same machine: every answer (without its capture time), the stand-in's call log
// and the files left in the profile and the data folder must be the same. On Windows the machine
// is the wine prefix itself, because wine gives every process the prefix's SystemRoot,
// LOCALAPPDATA and APPDATA: standin.json in its windows folder, the stand-in copied over wine's
// powershell.exe, the browsers' folders under its user's AppData.
// Usage: node tests/windows/commands.js (WINEPREFIX set, wineserver up).
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const root = new URL('../..', import.meta.url).pathname;
const settings = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings';
// Sender ids and profile names a user may meet, and hostile ones.
// Windows keeps an id that holds a backslash as nested keys (Windows PowerShell's own, the last).
const senders = ['Contoso.Mail', 'Café.Notes', '通知.Center', 'quote"and\'apostrophe <b>&amp;',
  '{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe'];
// (A profile folder cannot hold " < > | : * ? on Windows, so none does here.)
const profiles = ['Default', 'Profil été', "Profile 1; & 'rm' %TEMP% $HOME"];

const machineState = {
  registry: Object.fromEntries([
    ...senders.map((id, i) => [`${settings}\\${id}`, { Enabled: i % 2, LastNotificationAddedTime: 133800000000000000 }]),
    ['HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications', { ToastEnabled: 1 }],
  ]),
  startApps: [{ AppID: 'Café.Notes', Name: 'Café Notes' }],
  indirectStrings: {},
  environment: {},
  processes: ['explorer'],
  fail: [],
};
const preferences = (sites) =>
  JSON.stringify({ profile: { name: 'x', content_settings: { exceptions: { notifications: sites } } } }, null, 3);
const sites = {
  'https://news.example:443,*': { setting: 1, last_modified: '13380000000000000' },
  'https://café.example:443,*': { setting: 1 },
  'https://blocked.example:443,*': { setting: 2 },
};

const steps = [
  ['get_inventory'],
  ['get_notification_settings'],
  ['set_source_enabled', { groupId: 'windows', senderId: 'Café.Notes', enabled: false }],
  ['set_source_enabled', { groupId: 'windows', senderId: '通知.Center', enabled: true }],
  ['set_source_enabled', { groupId: 'windows', senderId: senders[3], enabled: true }],
  ['set_source_enabled', { groupId: 'windows', senderId: senders[4], enabled: true }],
  ['set_source_enabled', { groupId: 'windows', senderId: null, enabled: false }],
  ['set_source_enabled', { groupId: 'Chrome:Default', senderId: 'https://news.example:443,*', enabled: false }],
  ['set_source_enabled', { groupId: 'Chrome:Default', senderId: 'https://news.example:443,*', enabled: true }],
  ['set_source_enabled', { groupId: `Chrome:${profiles[1]}`, senderId: null, enabled: false }],
  ['set_source_enabled', { groupId: `Chrome:${profiles[1]}`, senderId: null, enabled: true }],
  ['set_source_enabled', { groupId: `Chrome:${profiles[2]}`, senderId: null, enabled: false }],
  ['get_notification_logs', { record: true }],
  ['get_notification_logs', { record: false }],
  ['clear_notification_history'],
  ['open_notification_settings'],
  ['get_inventory'],
  // Refusals.
  ['set_source_enabled', { groupId: 'windows', senderId: 'No.Such.Sender', enabled: true }],
  ['set_source_enabled', { groupId: 'windows', senderId: 'a\\b', enabled: true }],
  ['set_source_enabled', { groupId: 'Chrome:Nope', senderId: null, enabled: true }],
  ['set_source_enabled', { groupId: 'windows', enabled: 'false' }],
  ['get_notification_logs', {}],
  ['Get_Inventory'],
];

// Lays out the machine's user folders under local (LOCALAPPDATA) and the registry in systemRoot.
function layMachine(systemRoot, local) {
  mkdirSync(systemRoot, { recursive: true });
  writeFileSync(join(systemRoot, 'standin.json'), JSON.stringify(machineState));
  rmSync(join(systemRoot, 'standin-calls.log'), { force: true });
  for (const folder of ['Google', 'Microsoft/Edge', 'BraveSoftware', 'Quillmere']) rmSync(join(local, folder), { recursive: true, force: true });
  const userData = join(local, 'Google/Chrome/User Data');
  for (const profile of profiles) {
    mkdirSync(join(userData, profile), { recursive: true });
    writeFileSync(join(userData, profile, 'Preferences'), preferences(sites));
  }
  writeFileSync(join(userData, 'Local State'), JSON.stringify({ profile: { info_cache: { Default: { name: 'Person 1' } } } }));
}

// What the steps leave behind: the call log and every file of the browser's and our folders,
// backups named by their time left out, and of a profile's list of backups only how many it names.
function leftBehind(systemRoot, local) {
  const files = {};
  const walk = (folder, prefix) => {
    if (!existsSync(folder)) return;
    for (const entry of readdirSync(folder, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path, `${prefix}${entry.name}/`);
      else if (entry.name.includes('quillmere-backup-')) files[`${prefix}(backup)`] = (files[`${prefix}(backup)`] ?? 0) + 1;
      else if (entry.name.endsWith('.quillmere-backups')) files[`${prefix}${entry.name}`] = JSON.parse(readFileSync(path, 'utf8')).written.length;
      else if (!entry.name.endsWith('.sqlite')) files[`${prefix}${entry.name}`] = readFileSync(path, 'utf8');
    }
  };
  walk(join(local, 'Google'), 'Google/');
  walk(join(local, 'Quillmere'), 'Quillmere/');
  return { calls: readFileSync(join(systemRoot, 'standin-calls.log'), 'utf8').split('\n').filter(Boolean), files };
}

// The answer without what differs by nature between the systems: the capture time, where the
// machine's folders are, the path separator, and the system's wording of an OS error (wine's is not
// Windows' either; the native suite pins the codes).
function comparable(text, local) {
  const escapedLocal = JSON.stringify(local).slice(1, -1);
  return text
    .trim()
    .replace(/"capturedAt":\d+/g, '"capturedAt":0')
    .split(escapedLocal)
    .join('<local>')
    .replace(/\\\\/g, '/')
    .replace(/[^":]*\(os error \d+\)/g, '<os error>');
}

function runAll(invoke, local) {
  return steps.map(([command, args]) => {
    const argv = args === undefined ? [command] : [command, JSON.stringify(args)];
    const result = invoke(argv);
    return { step: argv.join(' '), status: result.status, answer: comparable(result.stdout, local) };
  });
}

// Linux: a machine in a temporary folder.
const linuxRoot = mkdtempSync(join(tmpdir(), 'quillmere-commands-'));
const linuxSystemRoot = join(linuxRoot, 'Windows');
const linuxLocal = join(linuxRoot, 'Users/user/AppData/Local');
layMachine(linuxSystemRoot, linuxLocal);
mkdirSync(join(linuxSystemRoot, 'System32/WindowsPowerShell/v1.0'), { recursive: true });
symlinkSync(join(root, 'build/quillmere-powershell-standin'), join(linuxSystemRoot, 'System32/WindowsPowerShell/v1.0/powershell.exe'));
const linuxEnv = { ...process.env, SystemRoot: linuxSystemRoot, LOCALAPPDATA: linuxLocal, APPDATA: join(linuxRoot, 'Users/user/AppData/Roaming') };
const linux = runAll(
  (argv) => spawnSync(join(root, 'build/quillmere-invoke'), argv, { env: linuxEnv, encoding: 'utf8' }),
  linuxLocal,
);
const linuxLeft = leftBehind(linuxSystemRoot, linuxLocal);
rmSync(linuxRoot, { recursive: true, force: true });

// Windows: the wine prefix.
const prefix = process.env.WINEPREFIX;
const drive = join(prefix, 'drive_c');
const user = readdirSync(join(drive, 'users')).find((name) => name !== 'Public');
const winSystemRoot = join(drive, 'windows');
const winLocal = join(drive, 'users', user, 'AppData/Local');
layMachine(winSystemRoot, winLocal);
for (const system of ['system32', 'syswow64']) {
  const folder = join(winSystemRoot, system, 'WindowsPowerShell/v1.0');
  if (existsSync(folder)) copyFileSync(join(root, 'build-windows/quillmere-powershell-standin.exe'), join(folder, 'powershell.exe'));
}
const windows = runAll(
  (argv) => {
    const run = () => spawnSync('wine', [join(root, 'build-windows/quillmere-invoke.exe'), ...argv], { encoding: 'utf8' });
    const first = run();
    if (first.status === 0 || first.stdout !== '') return first;
    // No answer at all: the program never ran or never got to answer. Said, with what wine wrote,
    // and tried once more; only a second such run is a difference.
    console.log(`no answer in step ${argv.join(' ')} (exit ${first.status}, signal ${first.signal}): ${first.stderr.trim()}`);
    return run();
  },
  `C:\\users\\${user}\\AppData\\Local`,
);
const windowsLeft = leftBehind(winSystemRoot, winLocal);

let faults = 0;
for (let i = 0; i < steps.length; i += 1) {
  const [a, b] = [linux[i], windows[i]];
  if (a.status !== b.status || a.answer !== b.answer) {
    faults += 1;
    console.log(`step ${a.step}\n  Linux   (${a.status}): ${a.answer}\n  Windows (${b.status}): ${b.answer}`);
  }
}
const compare = (label, x, y) => {
  if (JSON.stringify(x) !== JSON.stringify(y)) {
    faults += 1;
    console.log(`${label} differ:\n  Linux:   ${JSON.stringify(x)}\n  Windows: ${JSON.stringify(y)}`);
  }
};
compare('call logs', linuxLeft.calls, windowsLeft.calls);
compare('files', linuxLeft.files, windowsLeft.files);
// The runs must also have done something: a Windows answer that is all failures would match only
// a Linux run that failed the same way.
const succeeded = linux.filter((step) => step.status === 0 && step.answer.includes('"ok":true')).length;
if (succeeded < 12) {
  faults += 1;
  console.log(`only ${succeeded} steps succeeded on Linux`);
}
console.log(`${steps.length} steps, ${linuxLeft.calls.length} PowerShell runs, ${Object.keys(linuxLeft.files).length} files compared; ${faults === 0 ? 'all the same' : `${faults} differences`}`);
process.exit(faults === 0 ? 0 : 1);
