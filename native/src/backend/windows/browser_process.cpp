#include "backend/windows/browser_process.h"

#include "backend/windows/powershell_runner.h"
#include "backend/windows/powershell_scripts.h"

namespace quillmere {

Result<void> ensure_browser_closed(const std::string& process_name, const std::string& browser_name) {
  auto answer = run_powershell_script(ACTION_SCRIPT, Json{{"action", "process"}, {"process", process_name}});
  RETURN_ON_FAILURE(answer);
  const Json& running = answer.value();
  if (running.is_object() && running.contains("running") && running["running"].is_boolean() &&
      running["running"].get<bool>()) {
    return fail("Close " + browser_name +
                ", including background processes, then try again. Your permissions have not been changed.");
  }
  return {};
}

}  // namespace quillmere
