#include "inventory/preferences_commit.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <csignal>
#include <thread>

#include "browser_fixture.h"

namespace quillmere {
namespace {

using test::preferences_with;

const Json kProfile = preferences_with(Json{{"a", {{"setting", 1}, {"keep", "me"}}}, {"b", {{"setting", 1}}}});

Json notifications_in(const fs::path& path) {
  auto document = read_json_file(path);
  EXPECT_TRUE(document.ok()) << document.error();
  return document.ok() ? document.value()["profile"]["content_settings"]["exceptions"]["notifications"] : Json();
}

class CommitSequence : public test::ChromeDefaultProfile {
 protected:
  CommitSequence() { before = (write_profile(chrome_data(), "Default", kProfile), test::read_file(preferences_path)); }
  ~CommitSequence() override { set_commit_step_hook(nullptr); }

  // Runs `action` once, when the change reaches `step`.
  void at_step(CommitStep step, std::function<void()> action) {
    set_commit_step_hook([step, action = std::move(action), done = false](CommitStep reached) mutable {
      if (reached != step || done) return;
      done = true;
      action();
    });
  }

  // The data folder moves away and a file takes its place.
  void swap_data_folder_for_a_file() {
    fs::rename(data_folder(), machine / "moved");
    test::write_file(data_folder(), "x\n");
  }

  void expect_untouched_and_no_pending() {
    EXPECT_EQ(test::read_file(preferences_path), before);
    EXPECT_FALSE(fs::exists(pending_path));
  }

  std::string before;
};

TEST_F(CommitSequence, BrowserStartedMeanwhileKeepsTheFile) {
  install_browser_check(1);
  EXPECT_EQ(change("a", false).error(),
            "Close Chrome, including background processes, then try again. Your permissions have not been changed.");
  expect_untouched_and_no_pending();
  EXPECT_EQ(backups(), 1);
  EXPECT_FALSE(fs::exists(restore_path));
  EXPECT_EQ(powershell_calls(), 2);
}

TEST_F(CommitSequence, BrowserRewroteTheFileAndItsVersionStays) {
  // The browser writes the file after the pending file was written, before it is checked again.
  at_step(CommitStep::browser_check, [&] { test::write_file(preferences_path, "{\"browser\":1}"); });
  EXPECT_EQ(change("a", false).error(), "Browser settings changed during the update. Refresh and try again.");
  EXPECT_EQ(test::read_file(preferences_path), "{\"browser\":1}");
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_FALSE(fs::exists(restore_path));
}

TEST_F(CommitSequence, LeftoverPendingFileBlocksEveryChange) {
  test::write_file(pending_path, "left by a change that never finished");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(change("a", false).error(), "Cannot prepare profile update: " + test::os_error_text(test::already_exists));
    EXPECT_EQ(backups(), attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_EQ(test::read_file(pending_path), "left by a change that never finished");
  EXPECT_EQ(test::read_file(preferences_path), before);
  EXPECT_FALSE(fs::exists(restore_path));
}

TEST_F(CommitSequence, OverlappingChangeFailsWhileThePendingFileIsHeld) {
  std::optional<Result<Json>> second;
  at_step(CommitStep::browser_check, [&] { second = change("b", false); });
  auto first = change("a", false);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), "Cannot prepare profile update: " + test::os_error_text(test::already_exists));
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":2},"b":{"setting":1}})");
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"keep":"me","setting":1}})");
}

TEST_F(CommitSequence, OverlappingChangeThatReplacedTheFileFirstWins) {
  std::optional<Result<Json>> second;
  at_step(CommitStep::create_pending, [&] { second = change("b", false); });
  auto first = change("a", false);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->ok()) << second->error();
  EXPECT_EQ(first.error(), "Browser settings changed during the update. Refresh and try again.");
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":1},"b":{"setting":2}})");
  EXPECT_EQ(test::read_file(restore_path), R"({"b":{"setting":1}})");
  EXPECT_FALSE(fs::exists(pending_path));
}

TEST_F(CommitSequence, SuppressingSavesRestoreDataBeforeTheMove) {
  // The data folder is swapped for a file after the pending file is written.
  at_step(CommitStep::browser_check, [&] { swap_data_folder_for_a_file(); });
  EXPECT_EQ(change("a", false).error(), test::os_error_text(test::not_a_directory));
  expect_untouched_and_no_pending();
}

TEST_F(CommitSequence, ActivatingSavesRestoreDataOnlyAfterVerification) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"keep":"me","setting":1}})");
  at_step(CommitStep::browser_check, [&] { swap_data_folder_for_a_file(); });
  EXPECT_EQ(change("a", true).error(), test::os_error_text(test::not_a_directory));
  // The restored file is in place and verified; the saved copy was not dropped.
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":1}})");
  EXPECT_EQ(test::read_file(machine / "moved/Chrome-Default.json"), R"({"a":{"keep":"me","setting":1}})");
  EXPECT_FALSE(fs::exists(pending_path));
}

TEST_F(CommitSequence, WriteFailureRemovesThePendingFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process file-size limit with which to make the write fail";
#else
  // Activation puts back a saved entry far larger than the file as read, so the pending file
  // outgrows a file-size limit that the backup stays under.
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  before = test::read_file(preferences_path);
  const std::string saved = write_json(Json{{"a", {{"setting", 1}, {"blob", std::string(64 * 1024, 'x')}}}});
  test::write_file(restore_path, saved);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 16 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  auto answer = change("a", true);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  expect_untouched_and_no_pending();
  EXPECT_EQ(test::read_file(restore_path), saved);
  EXPECT_EQ(powershell_calls(), 1);

#endif
}

TEST_F(CommitSequence, MoveFailureRemovesThePendingFile) {
  at_step(CommitStep::move, [&] {
    fs::remove(preferences_path);
    test::write_file(preferences_path / "inside", "a folder now stands where the file was");
  });
  EXPECT_EQ(change("a", false).error(), test::os_error_text(test::is_a_directory));
  EXPECT_FALSE(fs::exists(pending_path));
  // Suppressing wrote its restore data before the move, as it must.
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"keep":"me","setting":1}})");
}

struct ReadBackCase {
  const char* label;
  std::string rewritten;  // what stands in "Preferences" when it is read back
  std::string error;
};

inline void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.label; }

class ReadBack : public CommitSequence, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBack, FailsAfterTheMoveAndKeepsSavedCopies) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"setting":1}})");
  at_step(CommitStep::read_back, [&] {
    test::write_file(preferences_path, GetParam().rewritten);
    // Another change may already hold a pending file of its own; it is not this change's to remove.
    test::write_file(pending_path, "another change");
  });
  EXPECT_EQ(change("a", true).error(), GetParam().error);
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"setting":1}})");
  EXPECT_EQ(test::read_file(pending_path), "another change");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadBack,
    ::testing::Values(
        ReadBackCase{"NotJson", "{\"profile\":", "EOF while parsing a value at line 1 column 11"},
        ReadBackCase{"OtherContent", R"({"profile":{}})", "The profile update could not be verified."},
        ReadBackCase{"FloatInsteadOfInteger",
                     R"({"profile":{"content_settings":{"exceptions":{"notifications":{"a":{"setting":1.0}}}}}})",
                     "The profile update could not be verified."}));

}  // namespace
}  // namespace quillmere
