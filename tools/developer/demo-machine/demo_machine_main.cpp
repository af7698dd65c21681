// quillmere-demo-machine ROOT [STANDIN]: makes a stand-in Windows machine under ROOT for the demo
// and the window smoke test: fifteen Windows senders in standin.json (two of them nested keys), two
// Chrome profiles and one Edge profile with allowed and blocked websites, a Firefox profile and
// Windows' notification database with a few dozen toasts. A file that already exists is left as it is, so a second run
// keeps what the app has changed since; the PowerShell link always points at STANDIN (by default
// the stand-in built beside this tool).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/document.h"
#include "foreign_database.h"
#include "platform/paths.h"
#include "wpn_database.h"

namespace {

namespace fs = std::filesystem;
using quillmere::Json;
using quillmere::fixtures::filetime_from_unix_ms;
using quillmere::fixtures::toast_xml;
using quillmere::fixtures::utf16le_bytes;
using quillmere::fixtures::WpnDatabase;

// Milliseconds in one day; day offsets below are multiples of it, and day_key divides by it to
// count whole days since the Unix epoch.
constexpr std::int64_t kDayMs = 86'400'000;

// Wall-clock milliseconds since the Unix epoch from the system clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// Creates `path` through `write` into a pending file renamed into place, only when it is missing.
void create_once(const fs::path& path, const std::function<void(const fs::path&)>& write) {
  // Only the final name is checked, so an existing file, perhaps changed by the app, is kept
  // untouched and write never runs; a leftover pending file does not count as existing.
  if (fs::exists(path)) return;
  fs::create_directories(path.parent_path());
  fs::path pending = path;
  pending += ".pending";
  // A pending file left by an earlier run whose write threw is removed first, so write always
  // starts on an empty name, and the final name appears only after write returns without throwing.
  fs::remove(pending);
  write(pending);
  fs::rename(pending, path);
}

// Binary mode writes the text byte for byte with no newline translation; a failed flush throws,
// which ends create_once before its rename so the final file stays missing.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------------------------------------
// Windows senders

struct Sender {
  // Used unchanged as the Settings subkey name, the AppUserModelId subkey name, the startApps
  // AppID and the handler name in the notification database.
  const char* id;
  const char* start_name;       // Get-StartApps name, or nullptr
  const char* hklm_display;     // HKLM AppUserModelId DisplayName, or nullptr
  const char* hkcu_display;     // HKCU AppUserModelId DisplayName, or nullptr
  // Written as the Settings key's Enabled value when 0 or 1; -1 leaves the key without an Enabled
  // value.
  int enabled;                  // -1: no saved value (Windows' default, on)
  // Days before now for LastNotificationAddedTime; -1 leaves that value out.
  int last_notified_days_ago;   // -1: never
};

// Built once on first call and shared by standin_state and make_notification_database, so registry
// keys and database handlers name the same fifteen ids.
const std::vector<Sender>& senders() {
  static const std::vector<Sender> list = {
      {"Microsoft.WindowsStore_8wekyb3d8bbwe!App", "Microsoft Store", nullptr, nullptr, -1, 2},
      {"Microsoft.Windows.Photos_8wekyb3d8bbwe!App", "Photos", nullptr, nullptr, 1, 6},
      {"MSTeams_8wekyb3d8bbwe!MSTeams", "Microsoft Teams", nullptr, nullptr, 0, 1},
      {"Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", "Outlook (new)", nullptr, nullptr, 1, 0},
      {"Windows.SystemToast.SecurityAndMaintenance", nullptr,
       "@%SystemRoot%\\system32\\SecurityHealthAgent.dll,-1002", nullptr, 1, 3},
      {"Windows.SystemToast.AutoPlay", nullptr, "@%SystemRoot%\\system32\\shell32.dll,-17184", nullptr, -1, -1},
      {"Microsoft.SkyDrive.Desktop", "OneDrive", nullptr, nullptr, -1, 1},
      {"com.squirrel.slack.slack", "Slack", nullptr, nullptr, 0, 4},
      {"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "Spotify", nullptr, nullptr, 1, 0},
      {"Chrome", "Google Chrome", nullptr, nullptr, 1, 0},
      {"MSEdge", "Microsoft Edge", nullptr, nullptr, 1, 0},
      {"Windows.Defender.SecurityCenter", nullptr, nullptr, "Windows Security", 1, 9},
      {"Windows.SystemToast.BthQuickPair", nullptr, nullptr, nullptr, 0, 12},
      // Unpackaged programs named by a known folder: Windows keeps an id with "\\" as nested keys.
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe", "Windows PowerShell", nullptr,
       nullptr, 1, 5},
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\cmd.exe", "Command Prompt", nullptr, nullptr, -1, 8},
  };
  return list;
}

// Every sender gets a Settings subkey, even with no values: AutoPlay has both fields at -1 and
// ends up as an empty object.
Json standin_state(std::int64_t now) {
  const std::string settings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
  Json registry = Json::object();
  registry[settings] = Json::object();
  registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications"] = {{"ToastEnabled", 1}};
  Json start_apps = Json::array();
  for (const Sender& sender : senders()) {
    Json values = Json::object();
    if (sender.enabled >= 0) values["Enabled"] = sender.enabled;
    if (sender.last_notified_days_ago >= 0) {
      // For days_ago 2 the instant is 2 × 86,400,000 + 37 × 60,000 = 174,990,000 ms before now,
      // then passed through filetime_from_unix_ms.
      values["LastNotificationAddedTime"] = filetime_from_unix_ms(now - sender.last_notified_days_ago * kDayMs - 37 * 60'000);
    }
    registry[settings + "\\" + sender.id] = values;
    // Four senders have no start_name, so their names can come only from the AppUserModelId keys
    // below, and BthQuickPair has no name from any source.
    if (sender.start_name) start_apps.push_back({{"AppID", sender.id}, {"Name", sender.start_name}});
    if (sender.hklm_display) {
      // HKLM and HKCU DisplayName keys are written independently; no sender in the list sets both.
      registry[std::string("HKLM\\Software\\Classes\\AppUserModelId\\") + sender.id] = {{"DisplayName", sender.hklm_display}};
    }
    if (sender.hkcu_display) {
      registry[std::string("HKCU\\Software\\Classes\\AppUserModelId\\") + sender.id] = {{"DisplayName", sender.hkcu_display}};
    }
  }
  // Start menu entries that never raised a notification.
  start_apps.push_back({{"AppID", "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"}, {"Name", "Calculator"}});
  // Unlike every entry from senders(), these two get no Settings subkey and no handler in the
  // notification database.
  start_apps.push_back({{"AppID", "windows.immersivecontrolpanel_cw5n1h2txyewy!microsoft.windows.immersivecontrolpanel"},
                        {"Name", "Settings"}});
  // The indirectStrings key is SecurityAndMaintenance's HKLM DisplayName with %SystemRoot% written
  // out as the environment's SystemRoot value, C:\Windows.
  return {
      {"registry", registry},
      {"startApps", start_apps},
      // AutoPlay's name stays unresolved: its resource string is not listed.
      {"indirectStrings", {{"@C:\\Windows\\system32\\SecurityHealthAgent.dll,-1002", "Security and Maintenance"}}},
      {"environment",
       {{"SystemRoot", "C:\\Windows"}, {"ProgramFiles", "C:\\Program Files"}, {"LOCALAPPDATA", "C:\\Users\\user\\AppData\\Local"}}},
      {"processes", Json::array({"explorer", "svchost"})},
      {"fail", Json::array()},
  };
}

// ---------------------------------------------------------------------------------------------
// Chromium profiles

struct Site {
  // Scheme and host only; chromium_preferences appends ":443,*" to form the content-settings
  // pattern.
  const char* origin;
  int setting;  // 1 allowed, 2 blocked
  // One display_count entry per listed day; an empty list means the site gets no
  // notification_interactions entry.
  std::vector<int> active_days_ago;
};

// Whole days since the epoch, minus days_ago, in seconds: for now = 129,600,000 ms (a day and a
// half), days_ago 0 gives 1 × 86,400 = "86400" and days_ago 1 gives "0".
std::string day_key(std::int64_t now, int days_ago) {
  std::int64_t day = (now / kDayMs - days_ago) * 86'400;
  return std::to_string(day);
}

Json chromium_preferences(const char* profile_name, const std::vector<Site>& sites, std::int64_t now) {
  Json notifications = Json::object();
  Json interactions = Json::object();
  for (const Site& site : sites) {
    std::string pattern = std::string(site.origin) + ":443,*";
    // last_modified is one tenth of the value filetime_from_unix_ms gives for 20 days ago, written
    // as a decimal string rather than a JSON number.
    notifications[pattern] = {{"last_modified", std::to_string(filetime_from_unix_ms(now - 20 * kDayMs) / 10)}, {"setting", site.setting}};
    if (site.active_days_ago.empty()) continue;
    Json days = Json::object();
    // Counts start at 2 and rise in list order: {0, 1, 3} gives display_count 2, 3 and 4 to those
    // days.
    int count = 2;
    for (int days_ago : site.active_days_ago) days[day_key(now, days_ago)] = {{"display_count", count++}};
    // Interactions are stamped with now, notifications with 20 days ago, so the two exception
    // lists carry different modification times.
    interactions[pattern] = {{"last_modified", std::to_string(filetime_from_unix_ms(now) / 10)}, {"setting", days}};
  }
  return {
      {"browser", {{"has_seen_welcome_page", true}}},
      {"profile",
       {{"name", profile_name},
        {"exit_type", "Normal"},
        {"content_settings",
         {{"exceptions", {{"notifications", notifications}, {"notification_interactions", interactions}}}}}}},
  };
}

// Local State and each profile's Preferences go through create_once separately, so deleting one
// file and running again recreates only that file; info_cache keys are expected to match the
// profile folder names.
void make_chromium(const fs::path& user_data, const Json& info_cache,
                   const std::vector<std::pair<std::string, Json>>& profiles) {
  create_once(user_data / "Local State", [&](const fs::path& path) {
    write_text(path, quillmere::write_json({{"profile", {{"info_cache", info_cache}}}}));
  });
  for (const auto& [folder, preferences] : profiles) {
    create_once(user_data / folder / "Preferences",
                [&](const fs::path& path) { write_text(path, quillmere::write_json(preferences)); });
  }
}

void make_firefox_profile(const fs::path& profile, std::int64_t now) {
  create_once(profile / "permissions.sqlite", [&](const fs::path& path) {
    quillmere::fixtures::ForeignDatabase db(path);
    // The database opens at a pending name removed just before, so a plain CREATE TABLE meets an
    // empty file.
    db.execute(
        "CREATE TABLE moz_perms (id INTEGER PRIMARY KEY, origin TEXT, type TEXT, permission INTEGER,"
        " expireType INTEGER, expireTime INTEGER, modificationTime INTEGER);");
    struct Row {
      const char* origin;
      const char* type;
      std::int64_t permission;
    };
    // Four rows have type desktop-notification with permission 1 or 2; the last has a different
    // type.
    const Row rows[] = {
        {"https://www.theguardian.com", "desktop-notification", 1},
        {"https://mail.proton.me", "desktop-notification", 1},
        {"https://www.amazon.com", "desktop-notification", 2},
        {"https://daily-reward-spin.example", "desktop-notification", 2},
        {"https://maps.example.org", "geo", 1},
    };
    for (const Row& row : rows) {
      // Every row has expireType and expireTime 0 and a modificationTime 30 days before now, in
      // the ms units of now.
      db.insert("INSERT INTO moz_perms (origin, type, permission, expireType, expireTime, modificationTime)"
                " VALUES (?, ?, ?, 0, 0, ?)",
                {std::string(row.origin), std::string(row.type), row.permission, now - 30 * kDayMs});
    }
  });
}

struct Toast {
  // Must be an id from senders(), or handler_of throws and the database is never renamed into
  // place.
  const char* sender;
  int minutes_ago;
  const char* title;
  const char* body;
};

// 32 toasts, given ids 4100 to 4131 in list order by make_notification_database.
const std::vector<Toast>& toasts() {
  static const std::vector<Toast> list = {
      {"Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", 12, "Dana Whitfield", "Re: Q3 planning — I added two slides on the budget."},
      {"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", 25, "Now playing", "Weightless — Marconi Union"},
      {"Chrome", 41, "Security alert: your PC is infected", "Trojan detected on this device. Pay now to remove the virus before your files are lost."},
      {"MSTeams_8wekyb3d8bbwe!MSTeams", 58, "Priya Raman", "Can you join the stand-up five minutes early?"},
      {"Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", 75, "Calendar", "Design review in 15 minutes, Room 4.12"},
      {"MSEdge", 96, "Your bank account is suspended", "Urgent: verify now and share your verification code with our agent to restore access."},
      {"Microsoft.SkyDrive.Desktop", 130, "OneDrive", "Your files are up to date."},
      {"Chrome", 160, "web.whatsapp.com", "Mum: Dinner on Sunday? Bring the kids!"},
      {"Microsoft.WindowsStore_8wekyb3d8bbwe!App", 220, "Updates installed", "Photos and 3 other apps were updated."},
      {"Windows.SystemToast.SecurityAndMaintenance", 300, "Back up your files", "Set up File History to protect your documents."},
      {"MSTeams_8wekyb3d8bbwe!MSTeams", 380, "Jonas Berg", "Shared a file: Roadmap-2025.xlsx"},
      {"com.squirrel.slack.slack", 420, "#releases", "Build 4.18.2 is out — release notes in the thread."},
      {"Chrome", 510, "calendar.google.com", "Dentist appointment tomorrow at 09:30"},
      {"MSEdge", 600, "outlook.live.com", "New sign-in to your account from Edge on Windows"},
      {"Microsoft.Windows.Photos_8wekyb3d8bbwe!App", 720, "Memories", "Take a look back at your trip to Lisbon."},
      {"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", 900, "New release", "A new album from an artist you follow is out now."},
      {"Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", 1100, "Parcel Tracking", "Your package is out for delivery."},
      {"Chrome", 1300, "www.youtube.com", "A channel you subscribe to uploaded: Ten minute stretching routine"},
      {"MSTeams_8wekyb3d8bbwe!MSTeams", 1500, "Weekly sync", "Meeting notes are ready."},
      {"Windows.Defender.SecurityCenter", 1700, "Windows Security", "Quick scan finished. No threats found."},
      {"Microsoft.SkyDrive.Desktop", 1900, "OneDrive", "You have 3 new photos backed up."},
      {"com.squirrel.slack.slack", 2100, "Elena Novak", "Thanks for the review!"},
      {"Chrome", 2300, "app.slack.com", "New message in #support"},
      {"MSEdge", 2500, "www.msn.com", "Weather: showers expected this afternoon"},
      {"Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", 2800, "Newsletter", "This week in photography: light and shadow."},
      {"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", 3100, "Discover Weekly", "Your playlist has been updated."},
      {"Microsoft.WindowsStore_8wekyb3d8bbwe!App", 3400, "Microsoft Store", "Spotify was updated."},
      {"MSTeams_8wekyb3d8bbwe!MSTeams", 3700, "Priya Raman", "Lunch at noon?"},
      {"Windows.SystemToast.SecurityAndMaintenance", 4000, "Restart required", "Your device needs to restart to finish installing updates."},
      {"Chrome", 4300, "web.whatsapp.com", "Sam: See you at the station"},
      {"Microsoft.Windows.Photos_8wekyb3d8bbwe!App", 4600, "Photos", "12 new photos imported from your phone."},
      {"com.squirrel.slack.slack", 5000, "#general", "Office closed on Friday for maintenance."},
  };
  return list;
}

void make_notification_database(const fs::path& path, std::int64_t now) {
  create_once(path, [&](const fs::path& pending) {
    WpnDatabase db(WpnDatabase::AtFile{pending});
    // All rows go in one transaction; an exception before commit also skips create_once's rename,
    // so no final database appears.
    db.begin();
    std::map<std::string, std::int64_t> handlers;
    // Every sender gets a handler, including four with no toasts (AutoPlay, BthQuickPair, and the
    // two nested-key programs).
    for (const Sender& sender : senders()) handlers[sender.id] = db.add_handler(sender.id);
    // An id missing from the map throws runtime_error naming it, which main prints before
    // returning 1.
    auto handler_of = [&handlers](const char* id) {
      auto found = handlers.find(id);
      if (found == handlers.end()) throw std::runtime_error(std::string("no handler for ") + id);
      return found->second;
    };
    // Ids rise by one per row, so the tile and badge below take 4132 and 4133.
    std::int64_t id = 4100;
    for (const Toast& toast : toasts()) {
      std::string xml = toast_xml({toast.title, toast.body});
      // Some Windows builds keep payloads as UTF-16; the reader accepts both.
      std::string payload = id % 7 == 0 ? utf16le_bytes(xml) : xml;
      // Arrival is minutes_ago × 60,000 ms before now: 12 minutes gives 720,000 ms.
      db.add_toast({.handler = handler_of(toast.sender),
                    .arrival = filetime_from_unix_ms(now - toast.minutes_ago * 60'000LL),
                    .payload = payload},
                   id++);
    }
    // Tiles and badges live in the same table; they are not toasts.
    db.add_toast({.handler = handler_of("Microsoft.WindowsStore_8wekyb3d8bbwe!App"),
                  .arrival = filetime_from_unix_ms(now - 5 * 60'000),
                  .payload = "<tile><visual><binding template=\"TileMedium\"><text>Deals</text></binding></visual></tile>",
                  .type = "tile"},
                 id++);
    // Badge rows share the table with toasts but carry type "badge".
    db.add_toast({.handler = handler_of("MSTeams_8wekyb3d8bbwe!MSTeams"),
                  .arrival = filetime_from_unix_ms(now - 6 * 60'000),
                  .payload = "<badge value=\"3\"/>",
                  .type = "badge"},
                 id++);
    // Only here do the rows become durable; create_once renames the file after this lambda
    // returns.
    db.commit();
  });
}

// ---------------------------------------------------------------------------------------------

void link_powershell(const fs::path& system_root, const fs::path& standin) {
  // The path is fixed under system_root; parent directories are created even when a link already
  // exists.
  fs::path program = system_root / "System32/WindowsPowerShell/v1.0/powershell.exe";
  fs::create_directories(program.parent_path());
  std::error_code ignored;
  // A program that is already a link storing exactly standin is left alone; the error_code
  // overloads make a missing file or a non-link read as not matching instead of throwing.
  if (fs::is_symlink(program, ignored) && fs::read_symlink(program, ignored) == standin) return;
  // Whatever sits at the name, an older link or a regular file, is removed with errors discarded;
  // create_symlink has no error_code and throws if it cannot create the link.
  fs::remove(program, ignored);
  fs::create_symlink(standin, program);
}

void make_machine(const fs::path& root, const fs::path& standin) {
  // Read once, so every timestamp in every file of one run is measured from the same instant.
  const std::int64_t now = now_ms();
  const fs::path system_root = root / "Windows";
  const fs::path local = root / "Users/user/AppData/Local";
  const fs::path roaming = root / "Users/user/AppData/Roaming";

  // Runs before and outside create_once, so the link is re-pointed on every run while the other
  // files are only created when missing.
  link_powershell(system_root, standin);
  // standin.json ends in a newline after the JSON text.
  create_once(system_root / "standin.json",
              [&](const fs::path& path) { write_text(path, quillmere::write_json(standin_state(now)) + "\n"); });

  // Chrome gets two profile folders with matching info_cache entries; Edge below gets one.
  make_chromium(local / "Google/Chrome/User Data", {{"Default", {{"name", "Personal"}}}, {"Profile 1", {{"name", "Work"}}}},
                {{"Default", chromium_preferences("Personal",
                                                  {{"https://web.whatsapp.com", 1, {0, 1, 3}},
                                                   {"https://calendar.google.com", 1, {1}},
                                                   {"https://www.youtube.com", 1, {0, 2}},
                                                   {"https://www.reddit.com", 2, {}},
                                                   {"https://free-prize-alerts.example", 2, {}}},
                                                  now)},
                 {"Profile 1", chromium_preferences("Work",
                                                    {{"https://app.slack.com", 1, {0, 1}},
                                                     {"https://outlook.office.com", 1, {2}},
                                                     {"https://www.linkedin.com", 2, {}}},
                                                    now)}});
  make_chromium(local / "Microsoft/Edge/User Data", {{"Default", {{"name", "Profile 1"}}}},
                {{"Default", chromium_preferences("Profile 1",
                                                  {{"https://outlook.live.com", 1, {0}},
                                                   {"https://www.msn.com", 1, {1, 4}},
                                                   {"https://support-alert-center.example", 2, {}}},
                                                  now)}});
  // Firefox has only permissions.sqlite created, under a fixed profile folder name.
  make_firefox_profile(roaming / "Mozilla/Firefox/Profiles/k3x9v2qa.default-release", now);
  make_notification_database(local / "Microsoft/Windows/Notifications/wpndatabase.db", now);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quillmere-demo-machine ROOT [STANDIN]\n";
    return 64;
  }
  try {
    // STANDIN is made absolute so the link resolves from any directory; by default it is
    // quillmere-powershell-standin in the directory of this program's own executable, found
    // through /proc/self/exe.
    fs::path standin = argc == 3 ? fs::absolute(argv[2])
                                 : fs::read_symlink("/proc/self/exe").parent_path() / "quillmere-powershell-standin";
    make_machine(fs::absolute(argv[1]), standin);
  } catch (const std::exception& error) {
    std::cerr << "quillmere-demo-machine: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
