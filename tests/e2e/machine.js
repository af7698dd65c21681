// A stand-in Windows machine for one test, made by build/quillmere-demo-machine in a temporary
// folder, with the small edits tests make to it: the stand-in registry (standin.json), Chrome's
// Preferences, and Windows' notification database.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

export const root = path.resolve(import.meta.dirname, '../..');
export const buildDir = path.join(root, 'build');

const run = promisify(execFile);
const SETTINGS_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings';
const FILETIME_UNIX_OFFSET_MS = 11_644_473_600_000n;

export function tempFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quillmere-e2e-${prefix}-`));
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Written to a new file and renamed over the old one, as the stand-in itself does, so a command
// running at that moment never reads half a file.
function writeJson(file, value) {
  const pending = `${file}.e2e-pending`;
  fs.writeFileSync(pending, JSON.stringify(value));
  fs.renameSync(pending, file);
}

function sqlText(text) {
  return `'${String(text).replaceAll("'", "''")}'`;
}

function xmlText(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

export function createMachine() {
  const folder = tempFolder('machine');
  execFileSync(path.join(buildDir, 'quillmere-demo-machine'), [folder]);
  const systemRoot = path.join(folder, 'Windows');
  const local = path.join(folder, 'Users/user/AppData/Local');
  const roaming = path.join(folder, 'Users/user/AppData/Roaming');
  const standinPath = path.join(systemRoot, 'standin.json');
  const notificationDatabase = path.join(local, 'Microsoft/Windows/Notifications/wpndatabase.db');

  const machine = {
    folder,
    systemRoot,
    local,
    roaming,
    // What quillmere-invoke runs with; a test may delete or change members to break the machine.
    environment: { SystemRoot: systemRoot, LOCALAPPDATA: local, APPDATA: roaming },

    readStandin: () => readJson(standinPath),
    editStandin(edit) {
      const state = readJson(standinPath);
      edit(state);
      writeJson(standinPath, state);
    },
    senderValues: (senderId) => readJson(standinPath).registry[`${SETTINGS_KEY}\\${senderId}`],
    setSenderValues(senderId, values) {
      machine.editStandin((state) => {
        Object.assign(state.registry[`${SETTINGS_KEY}\\${senderId}`], values);
      });
    },

    preferencesPath: (browser, profile) => path.join(local, browser, 'User Data', profile, 'Preferences'),
    websiteRules: (browser, profile) =>
      readJson(machine.preferencesPath(browser, profile)).profile.content_settings.exceptions.notifications,
    editWebsiteRules(browser, profile, edit) {
      const file = machine.preferencesPath(browser, profile);
      const preferences = readJson(file);
      edit(preferences.profile.content_settings.exceptions.notifications);
      writeJson(file, preferences);
    },
    restoreData(browser, profile) {
      const file = path.join(local, 'Quillmere', `${browser}-${profile}.json`);
      return fs.existsSync(file) ? readJson(file) : undefined;
    },

    // Waits for the app's own readers instead of failing when it meets their lock.
    sqlite: async (database, sql) => (await run('sqlite3', ['-cmd', '.timeout 5000', database, sql])).stdout,
    // A toast that Windows retains for one of the machine's registered senders.
    async addToast(senderId, { title, body, minutesAgo = 1, id = 9000 }) {
      const arrival = (BigInt(Date.now() - minutesAgo * 60_000) + FILETIME_UNIX_OFFSET_MS) * 10_000n;
      const payload = '<toast><visual><binding template="ToastGeneric">'
        + `<text>${xmlText(title)}</text><text>${xmlText(body)}</text></binding></visual></toast>`;
      await machine.sqlite(notificationDatabase,
        'INSERT INTO Notification (Id, HandlerId, Type, Payload, Tag, ArrivalTime, ExpiryTime, PayloadType)'
        + ` SELECT ${id}, RecordId, 'toast', CAST(${sqlText(payload)} AS BLOB), '${id}', ${arrival},`
        + ` ${arrival + 3n * 864_000_000_000n}, 'Xml' FROM NotificationHandler WHERE PrimaryId = ${sqlText(senderId)};`);
    },
    clearToasts: () => machine.sqlite(notificationDatabase, 'DELETE FROM Notification;'),
    historyCount: async () =>
      Number((await machine.sqlite(path.join(local, 'Quillmere/history.sqlite'), 'SELECT count(*) FROM history;')).trim()),

    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
  return machine;
}
