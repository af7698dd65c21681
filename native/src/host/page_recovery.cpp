#include "host/page_recovery.h"

namespace quillmere::host {

PageRecovery page_loaded(PageRecovery) { return PageRecovery{.has_loaded = true, .is_back = true}; }

ProcessFailureAnswer page_process_failed(PageRecovery recovery) {
  if (!recovery.has_loaded) return {recovery, AfterProcessFailure::failed_start};
  if (!recovery.is_back) return {recovery, AfterProcessFailure::leave_down};
  recovery.is_back = false;
  return {recovery, AfterProcessFailure::bring_back};
}

UnresponsiveAnswer renderer_unresponsive(HangCount count, std::uint64_t now_ms) {
  if (count.reports > 0 && now_ms - count.last_report_ms > kOneHangReportGapMs) count = hang_over(count);
  count.last_report_ms = now_ms;
  // Equal, not at least: later reports of the same hang are not acted on again.
  ++count.reports;
  return {count, count.reports == kHungRendererReports};
}

HangCount hang_over(HangCount) { return HangCount{}; }

}  // namespace quillmere::host
