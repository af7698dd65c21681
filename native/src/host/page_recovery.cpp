#include "host/page_recovery.h"

namespace quillmere::host {

PageRecovery page_loaded(PageRecovery) { return PageRecovery{.has_loaded = true, .is_back = true}; }

ProcessFailureAnswer page_process_failed(PageRecovery recovery) {
  if (!recovery.has_loaded) return {recovery, AfterProcessFailure::failed_start};
  if (!recovery.is_back) return {recovery, AfterProcessFailure::leave_down};
  recovery.is_back = false;
  return {recovery, AfterProcessFailure::bring_back};
}

}  // namespace quillmere::host
