#pragma once
// When a web view's page process fails, whether the page is brought back. Both engines ask the
// same question: a failure before the first page has loaded means the web view could not be made
// at all; after that the page is brought back once, and not again until it has loaded again, so a
// web view whose processes keep dying is not restarted without end.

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

}  // namespace quillmere::host
