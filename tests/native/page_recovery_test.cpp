// Whether a page whose web process failed is brought back: never before the first page has loaded,
// once after it, and not again until the page brought back has loaded. And when a renderer reported
// unresponsive is taken for hung: at the third report of one hang, once.
#include "host/page_recovery.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

const char* action_name(AfterProcessFailure action) {
  switch (action) {
    case AfterProcessFailure::failed_start: return "failed-start";
    case AfterProcessFailure::bring_back: return "bring-back";
    case AfterProcessFailure::leave_down: return "leave-down";
  }
  return "?";
}

// Plays the events ("load" or "fail", space-separated) from a fresh window and names the action
// taken at each failure.
std::string play(const std::string& events) {
  PageRecovery recovery;
  std::istringstream words(events);
  std::string word;
  std::string actions;
  while (words >> word) {
    if (word == "load") {
      recovery = page_loaded(recovery);
      continue;
    }
    ProcessFailureAnswer answer = page_process_failed(recovery);
    recovery = answer.recovery;
    if (!actions.empty()) actions += ' ';
    actions += action_name(answer.action);
  }
  return actions;
}

TEST(PageRecovery, BringsThePageBackOnceUntilItHasLoadedAgain) {
  struct Case {
    const char* events;
    const char* actions;
  };
  const std::vector<Case> cases = {
      // Before any page has loaded, a failure is a failed start; after, never again, however the
      // failures and loads come.
      {"fail", "failed-start"},
      {"fail fail", "failed-start failed-start"},
      {"load fail", "bring-back"},
      {"load load fail", "bring-back"},
      // The page brought back has not loaded: no second attempt, for as long as that lasts.
      {"load fail fail", "bring-back leave-down"},
      {"load fail fail fail", "bring-back leave-down leave-down"},
      // Each load earns one more recovery, also after the window had given up.
      {"load fail load fail", "bring-back bring-back"},
      {"load fail load fail fail", "bring-back bring-back leave-down"},
      {"load fail fail load fail", "bring-back leave-down bring-back"},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c.events), c.actions) << c.events;
}

// Plays unresponsive reports ("@MS", the report's time in milliseconds) and hangs ended ("over"),
// space-separated, and marks each report "hung" or "-".
std::string play_reports(const std::string& events) {
  HangCount count;
  std::istringstream words(events);
  std::string word;
  std::string marks;
  while (words >> word) {
    if (word == "over") {
      count = hang_over(count);
      continue;
    }
    UnresponsiveAnswer answer = renderer_unresponsive(count, std::stoull(word.substr(1)));
    count = answer.count;
    if (!marks.empty()) marks += ' ';
    marks += answer.hung ? "hung" : "-";
  }
  return marks;
}

TEST(PageRecovery, TakesARendererForHungAtTheThirdReportOfOneHang) {
  struct Case {
    const char* events;
    const char* marks;
  };
  const std::vector<Case> cases = {
      // The third report in a row, and only that one: a hang is acted on once.
      {"@0 @5000", "- -"},
      {"@0 @5000 @10000", "- - hung"},
      {"@0 @5000 @10000 @15000 @20000 @25000", "- - hung - - -"},
      // A hang that ended starts the next count from nothing, however many reports it had.
      {"@0 @5000 over @10000 @15000", "- - - -"},
      {"@0 @5000 over @10000 @15000 @20000", "- - - - hung"},
      {"@0 @5000 @10000 over @15000 @20000 @25000", "- - hung - - hung"},
      {"over @0 @5000 @10000", "- - hung"},
      // Reports more than a minute apart belong to separate hangs; a minute exactly is one hang.
      {"@0 @5000 @65001 @70000", "- - - -"},
      {"@0 @5000 @65001 @70000 @75000", "- - - - hung"},
      {"@0 @5000 @65000", "- - hung"},
      {"@100000 @160000 @220000", "- - hung"},
      {"@100000 @160001 @220002", "- - -"},
  };
  for (const Case& c : cases) EXPECT_EQ(play_reports(c.events), c.marks) << c.events;
}

}  // namespace
}  // namespace quillmere::host
