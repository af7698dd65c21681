#pragma once
// When a web view's page process fails, whether the page is brought back. Both engines ask the
// same question: a failure before the first page has loaded means the web view could not be made
// at all; after that the page is brought back once, and not again until it has loaded again, so a
// web view whose processes keep dying is not restarted without end.
//
// And when a renderer reported unresponsive is taken for hung, for an engine that reports it: the
// reports are counted here from plain data (the time of each report, and the events that end a
// hang), so the rule does not depend on the engine or on its clock.
#include <cstdint>

namespace quillmere::host {

// What the host knows of its page between failures. Kept by the engine, changed only here.
struct PageRecovery {
  bool has_loaded = false;  // a page has loaded at least once: failures from now on are not a failed start
  bool is_back = false;     // a page has loaded since the last failure that was acted on
};

enum class AfterProcessFailure {
  failed_start,  // no page has loaded yet: the window could not be set up
  bring_back,    // reload the page, or make a new web view when the old one is gone
  leave_down,    // the page brought back last time has not loaded yet: it is not tried again
};

struct ProcessFailureAnswer {
  PageRecovery recovery;
  AfterProcessFailure action;
};

// A page of the app has loaded (a committed or completed navigation, as the engine reports it).
PageRecovery page_loaded(PageRecovery recovery);

// The page's process has failed in a way the engine recovers from (a renderer or browser process
// that ended, a renderer that stayed hung).
ProcessFailureAnswer page_process_failed(PageRecovery recovery);

// The runtime reports a renderer that does not respond every few seconds for as long as it does
// not. A page busy for a moment on a loaded machine (a long list drawn, a garbage collection) is
// reported once or twice and then answers; reloading it would drop the answers on their way to it,
// a finished permission change's among them. Only a renderer still unresponsive at the third
// report of one hang, after the runtime's own hang delay and two more of its intervals, is taken
// for hung.
inline constexpr int kHungRendererReports = 3;
// Reports further apart than this are not one hang: the runtime repeats its report within seconds,
// so a longer gap means the renderer answered in between.
inline constexpr std::uint64_t kOneHangReportGapMs = 60'000;

// The unresponsive reports of the current hang. Kept by the engine, changed only here.
struct HangCount {
  int reports = 0;
  std::uint64_t last_report_ms = 0;  // when the last came, on a clock that only goes forward
};

struct UnresponsiveAnswer {
  HangCount count;
  bool hung;  // this report is the one that shows the renderer hung: its page is reloaded, once a hang
};

// The renderer was reported unresponsive at `now_ms`.
UnresponsiveAnswer renderer_unresponsive(HangCount count, std::uint64_t now_ms);

// The hang reported so far is over, and the next report starts a new count. The engine says so when
// the renderer has shown it runs (the page posted a message, or a page loaded) and when an answer
// has been delivered to the page: the page was given what it waited for, and a reload from a count
// begun before would drop it on its way; a renderer still hung is reported on, and reloaded at the
// third report after it. A page that is truly hung posts no calls, so its answers cannot put the
// reload off for long.
HangCount hang_over(HangCount count);

}  // namespace quillmere::host
