#include "commands/command_table.h"

#include "backend/inventory_assembly.h"
#include "backend/notifications/history.h"
#include "backend/permission_change.h"
#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"

namespace quillmere {

// The one list of commands. A command's name, its arguments, its body and its envelope are
// written here only; the dispatcher, the argument checks and quillmere-invoke's help follow it.
const CommandTable& command_table() {
  static const CommandTable table{
      {.name = "get_inventory",
       .arguments = {},
       .body = [](const ArgumentValues&) { return collect_inventory(); },
       .purpose = "The Windows senders and the browser profiles, with their notification permissions."},
      {.name = "set_source_enabled",
       .arguments = {{"groupId", ArgumentKind::required_text, R"("windows")",
                      R"(a group's id from get_inventory: "windows", or a browser profile such as "Chrome:Default")"},
                     {"senderId", ArgumentKind::optional_text, R"("Microsoft.SkyDrive.Desktop")",
                      "a sender's id in that group; absent or null changes the whole group"},
                     {"enabled", ArgumentKind::required_boolean, "false",
                      "true allows notifications, false suppresses them"}},
       .body =
           [](const ArgumentValues& arguments) {
             return change_source_permission(arguments.text("groupId"), arguments.optional_text("senderId"),
                                             arguments.boolean("enabled"));
           },
       .purpose = "Turns one sender, or a whole group, off or on and verifies the change."},
      {.name = "get_notification_logs",
       .arguments = {{"record", ArgumentKind::required_boolean, "false",
                      "true first copies the notifications Windows retains into the local history"}},
       .body = [](const ArgumentValues& arguments) { return collect_notification_logs(arguments.boolean("record")); },
       .purpose = "The notifications Windows retains and those of the local history, newest first."},
      {.name = "get_notification_settings",
       .arguments = {},
       .body = [](const ArgumentValues&) { return read_windows_settings(); },
       .envelope = EnvelopeKind::settings,
       .purpose = "Windows' notification settings alone (the page itself never asks for them)."},
      {.name = "clear_notification_history",
       .arguments = {},
       .body = [](const ArgumentValues&) { return clear_saved_history(); },
       .purpose = "Empties the local notification history."},
      {.name = "open_notification_settings",
       .arguments = {},
       .body = [](const ArgumentValues&) { return run_powershell_script(ACTION_SCRIPT, Json{{"action", "open"}}); },
       // One short PowerShell run, made on the task's own thread rather than the blocking pool.
       .thread = BodyThread::task,
       .purpose = "Opens Windows' notification settings page."},
  };
  return table;
}

}  // namespace quillmere
