#include "backend/chromium/preferences_commit.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "browser_fixture.h"
#include "commit_hooks.h"
#include "platform/files.h"
#include "platform/paths.h"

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

  // Runs `action` once, when the change reaches `step`.
  void at_step(CommitStep step, std::function<void()> action) {
    hooks.on_step([step, action = std::move(action), done = false](CommitStep reached) mutable {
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

  void expect_untouched_and_no_backup() {
    EXPECT_EQ(test::read_file(preferences_path), before);
    EXPECT_EQ(backups(), 0);
    EXPECT_FALSE(fs::exists(restore_path));
  }

  void expect_untouched_and_no_pending() {
    EXPECT_EQ(test::read_file(preferences_path), before);
    EXPECT_FALSE(fs::exists(pending_path));
  }

  // The refusal of a change while another one runs, naming what the other holds: the profile's
  // lock, or the pending file of a change run with another data folder.
  std::string conflict_text(const fs::path& held) const {
    return one_separator("Cannot prepare profile update: another change of this profile is still running (it holds " +
                         platform::path_text(held) + ").");
  }
  std::string conflict_text() const { return conflict_text(profile_lock_path(restore_path)); }

  // Windows accepts both separators, and a path there may be joined with either.
  static std::string one_separator(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    return text;
  }

  // A failure whose text names a path, either separator taken for the other.
  static auto fails_naming_a_path(std::string expected) {
    return test::FailsWith(::testing::ResultOf(&CommitSequence::one_separator, one_separator(std::move(expected))));
  }

  std::string before;
  ScopedCommitHooks hooks;
};

TEST_F(CommitSequence, BrowserStartedMeanwhileKeepsTheFile) {
  install_browser_check(1);
  EXPECT_THAT(change("a", false),
              test::FailsWith(
                  "Close Chrome, including background processes, then try again. Your permissions have not been changed."));
  expect_untouched_and_no_pending();
  EXPECT_EQ(backups(), 0);  // a failed attempt leaves no backup behind
  EXPECT_FALSE(fs::exists(restore_path));
  EXPECT_EQ(powershell_calls(), 2);
}

TEST_F(CommitSequence, BrowserRewroteTheFileAndItsVersionStays) {
  // The browser writes the file after the pending file was written, before it is checked again.
  at_step(CommitStep::browser_check, [&] { test::write_file(preferences_path, "{\"browser\":1}"); });
  EXPECT_THAT(change("a", false), test::FailsWith("Browser settings changed during the update. Refresh and try again."));
  EXPECT_EQ(test::read_file(preferences_path), "{\"browser\":1}");
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_FALSE(fs::exists(restore_path));
}

// No change holds the lock, so the pending file was left by one that died; it is removed.
TEST_F(CommitSequence, LeftoverPendingFileOfADeadChangeIsRemoved) {
  test::write_file(pending_path, "left by a change that never finished");
  auto answer = change("a", false);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":2},"b":{"setting":1}})");
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_EQ(backups(), 1);
}

// While a live change holds the lock, its pending file is left alone and nothing is written.
TEST_F(CommitSequence, LiveChangeRefusesASecondOneWithoutABackup) {
  test::write_file(pending_path, "a live change's file");
  fs::create_directories(data_folder());
  auto held = platform::try_lock_file(profile_lock_path(restore_path));
  ASSERT_TRUE(held.ok() && held.value());
  EXPECT_THAT(change("a", false), fails_naming_a_path(conflict_text()));
  EXPECT_EQ(test::read_file(pending_path), "a live change's file");
  expect_untouched_and_no_backup();
}

// A pending file that appears once the backup is written stops the change before anything moves;
// the backup goes again, and the file in the way is not this change's to remove.
TEST_F(CommitSequence, PendingFileInTheWayTakesTheBackupAway) {
  at_step(CommitStep::create_pending, [&] { test::write_file(pending_path, "in the way"); });
  auto answer = change("a", false);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer, test::FailsWith(::testing::StartsWith("Cannot prepare profile update: ")));
  EXPECT_EQ(test::read_file(pending_path), "in the way");
  EXPECT_EQ(test::read_file(preferences_path), before);
  EXPECT_EQ(backups(), 0);
}

TEST_F(CommitSequence, OverlappingChangeFailsWhileThePendingFileIsHeld) {
  std::optional<Result<Json>> second;
  at_step(CommitStep::browser_check, [&] { second = change("b", false); });
  auto first = change("a", false);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, fails_naming_a_path(conflict_text()));
  EXPECT_EQ(backups(), 1);
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":2},"b":{"setting":1}})");
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"keep":"me","setting":1}})");
}

TEST_F(CommitSequence, OverlappingChangeThatReplacedTheFileFirstWins) {
  std::optional<Result<Json>> second;
  at_step(CommitStep::lock, [&] { second = change("b", false); });
  auto first = change("a", false);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->ok()) << second->error();
  EXPECT_THAT(first, test::FailsWith("Browser settings changed during the update. Refresh and try again."));
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":1},"b":{"setting":2}})");
  EXPECT_EQ(test::read_file(restore_path), R"({"b":{"setting":1}})");
  EXPECT_FALSE(fs::exists(pending_path));
}

// The browser's folder gets nothing of ours but the backups: the lock and the backups' order lie
// beside the restore map in our data folder.
TEST_F(CommitSequence, ProfileFolderHoldsOnlyPreferencesAndBackups) {
  ASSERT_THAT(change("a", false), test::Succeeds());
  ASSERT_THAT(change("a", true), test::Succeeds());
  std::vector<std::string> profile_files, our_files;
  for (const auto& file : fs::directory_iterator(preferences_path.parent_path())) {
    const std::string name = file.path().filename().string();
    profile_files.push_back(name.starts_with("Preferences.quillmere-backup-") ? "(backup)" : name);
  }
  for (const auto& file : fs::directory_iterator(data_folder())) our_files.push_back(file.path().filename().string());
  std::sort(profile_files.begin(), profile_files.end());
  std::sort(our_files.begin(), our_files.end());
  EXPECT_EQ(profile_files, (std::vector<std::string>{"(backup)", "(backup)", "Preferences"}));
  EXPECT_EQ(our_files, (std::vector<std::string>{"Chrome-Default.json", "Chrome-Default.json.quillmere-backups",
                                                 "Chrome-Default.json.quillmere-lock"}));
}

// A change that read the profile, then waited while two others ran, must not write a map built
// from the one it would have read before them: here they left "Preferences" byte for byte as it
// was, but the second saved a copy of "a" that only the map now holds.
TEST_F(CommitSequence, ChangeThatWaitedBuildsOnTheRestoreMapInPlace) {
  test::write_file(preferences_path,
                   write_json(preferences_with(Json{{"a", {{"setting", 2}}}, {"b", {{"keep", "me"}, {"setting", 1}}}})));
  const std::string compact = test::read_file(preferences_path);
  std::string between;
  at_step(CommitStep::lock, [&] {
    EXPECT_THAT(change("a", true), test::Succeeds());
    EXPECT_THAT(change("a", false), test::Succeeds());
    between = test::read_file(preferences_path);
  });
  auto waited = change(std::nullopt, false);
  ASSERT_EQ(between, compact);
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_EQ(write_json(waited.value()), R"({"changed":1,"enabled":false})");
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"setting":1},"b":{"keep":"me","setting":1}})");
  // So activating every website brings back the one the second change blocked too.
  ASSERT_THAT(change(std::nullopt, true), test::Succeeds());
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"setting":1},"b":{"keep":"me","setting":1}})");
}

TEST_F(CommitSequence, SuppressingSavesRestoreDataBeforeTheMove) {
  // The data folder is swapped for a file after the pending file is written.
  at_step(CommitStep::browser_check, [&] { swap_data_folder_for_a_file(); });
  EXPECT_THAT(change("a", false), test::FailsWith(test::os_error_text(test::not_a_directory)));
  expect_untouched_and_no_pending();
}

TEST_F(CommitSequence, ActivatingSavesRestoreDataOnlyAfterVerification) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"keep":"me","setting":1}})");
  at_step(CommitStep::browser_check, [&] { swap_data_folder_for_a_file(); });
  EXPECT_THAT(change("a", true), test::FailsWith(test::os_error_text(test::not_a_directory)));
  // The map cannot be saved, so the file is not replaced either: both stay as before.
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"setting":2}})");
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
  EXPECT_THAT(answer, test::FailsWith("File too large (os error 27)"));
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
  EXPECT_THAT(change("a", false), test::FailsWith(test::os_error_text(test::is_a_directory)));
  EXPECT_FALSE(fs::exists(pending_path));
  // The file was not replaced, so the map was not either.
  EXPECT_FALSE(fs::exists(restore_path));
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
}

// ---- the profile's lock file ------------------------------------------------------------------

struct LockFileCase {
  const char* label;
  std::function<void(const fs::path& lock)> put;  // what stands at the lock's path
  test::OsError error;
};

inline void PrintTo(const LockFileCase& c, std::ostream* out) { *out << c.label; }

class UnusableLockFile : public CommitSequence, public ::testing::WithParamInterface<LockFileCase> {};

// Whatever stands in the lock file's place stops the change before anything is written, and the
// text names the lock file and how to get past it; a link is never followed, so nothing is made
// where it points.
TEST_P(UnusableLockFile, IsNamedWithTheWayOut) {
  const fs::path lock = profile_lock_path(restore_path);
  fs::create_directories(data_folder());
  GetParam().put(lock);
  const auto answer = change("a", false);
  EXPECT_THAT(answer, fails_naming_a_path("Cannot prepare profile update: the lock file " + platform::path_text(lock) +
                                          " cannot be used: " + test::os_error_text(GetParam().error) +
                                          ". Remove it, then try again."));
  expect_untouched_and_no_backup();
  EXPECT_FALSE(fs::exists(machine / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableLockFile,
    ::testing::Values(
        LockFileCase{"Folder", [](const fs::path& lock) { fs::create_directories(lock / "inside"); }, test::is_a_directory}
#ifndef _WIN32
        ,
        LockFileCase{"DanglingLink",
                     [](const fs::path& lock) { fs::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock); },
                     test::OsError{"Too many levels of symbolic links (os error 40)", 0}}
#endif
        ));

// ---- a change that cannot finish undoing --------------------------------------------------------

// A failed activation whose map's pending file cannot be removed (held by a virus scanner, say)
// must not look finished to the next change: its map, without the saved copy it restored, would be
// put in place while "Preferences" still blocks the website.
TEST_F(CommitSequence, FailedChangeWhoseMapPendingFileStaysIsNotTakenAsDone) {
#ifdef _WIN32
  GTEST_SKIP() << "the test takes the map's pending file away from its open writer, which Windows refuses";
#else
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  before = test::read_file(preferences_path);
  const std::string saved = R"({"a":{"keep":"me","setting":1}})";
  test::write_file(restore_path, saved);
  const fs::path map_pending = restore_map_pending_path(restore_path);
  std::string failed_map;
  at_step(CommitStep::move, [&] {
    failed_map = test::read_file(map_pending);
    // The map's pending file cannot be removed, and the move fails.
    fs::remove(map_pending);
    test::write_file(map_pending / "busy", "");
    fs::remove(preferences_path);
    test::write_file(preferences_path / "inside", "");
  });
  EXPECT_THAT(change("a", true), test::FailsWith(test::os_error_text(test::is_a_directory)));
  ASSERT_EQ(failed_map, "{}");
  EXPECT_TRUE(fs::exists(pending_path)) << "alone, the map's pending file would read as a finished change";

  // What was in the way goes; the failed change's map is still there.
  fs::remove_all(map_pending);
  test::write_file(map_pending, failed_map);
  fs::remove_all(preferences_path);
  test::write_file(preferences_path, before);
  auto again = change("a", true);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), R"({"keep":"me","setting":1})");
  EXPECT_EQ(test::read_file(restore_path), "{}");
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_FALSE(fs::exists(map_pending));
#endif
}

// Two data folders (two values of LOCALAPPDATA) reach the same profile; their profile locks are
// two files. The settling of one must leave the other's live change alone.
TEST_F(CommitSequence, LiveChangeOfAnotherDataFolderKeepsItsPendingFile) {
  const fs::path other_map = machine / "Other data" / "Chrome-Default.json";
  fs::create_directories(other_map.parent_path());
  std::optional<Result<platform::FileLock>> other;
  std::string pending_then;
  at_step(CommitStep::browser_check, [&] {
    other = lock_profile_for_change(preferences_path, other_map);
    pending_then = test::read_file(pending_path);
  });
  auto answer = change("a", false);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(other.has_value());
  EXPECT_THAT(*other, fails_naming_a_path(conflict_text(pending_path)));
  EXPECT_FALSE(pending_then.empty());
  EXPECT_EQ(write_json(notifications_in(preferences_path)), R"({"a":{"keep":"me","setting":2},"b":{"setting":1}})");
  EXPECT_EQ(test::read_file(restore_path), R"({"a":{"keep":"me","setting":1}})");
  // Once that change is done, the other data folder's changes go ahead.
  EXPECT_TRUE(lock_profile_for_change(preferences_path, other_map).ok());
}

// A change whose file was moved into place although a later step reported a failure: the entry
// and the restore map before it, and what both must hold afterwards.
struct MovedChangeCase {
  const char* label;
  bool enabled;
  Json entry_before;
  std::optional<std::string> map_before;
  Json entry_after;
  std::string map_after;
};

inline void PrintTo(const MovedChangeCase& c, std::ostream* out) { *out << c.label; }

class MoveReportedAsFailed : public CommitSequence, public ::testing::WithParamInterface<MovedChangeCase> {};

// A rename that answers with a failure although it happened (as network file systems do) is seen
// for what it is: the new file is in place, so the restore map follows it and the backup stays.
TEST_P(MoveReportedAsFailed, ButDoneIsTakenAsDone) {
  const MovedChangeCase& c = GetParam();
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", c.entry_before}}));
  before = test::read_file(preferences_path);
  if (c.map_before) test::write_file(restore_path, *c.map_before);
  int renames = 0;
  ScopedCommitHooks failing_rename;
  failing_rename.on_move([&renames](Result<void> moved) -> Result<void> {
    ++renames;
    EXPECT_TRUE(moved.ok());
    return fail("Input/output error (os error 5)");
  });
  auto answer = change("a", c.enabled);
  EXPECT_EQ(renames, 1);  // the failure was reported, not left out
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), write_json(c.entry_after));
  EXPECT_EQ(test::read_file(restore_path), c.map_after);
  ASSERT_EQ(backups(), 1);
  EXPECT_EQ(test::read_file(preferences_backup_path(preferences_path,
                                                    read_json_file(backup_list_path(restore_path)).value()["written"][0].get<std::int64_t>())),
            before);
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MoveReportedAsFailed,
    ::testing::Values(MovedChangeCase{"Suppressing", false, {{"keep", "me"}, {"setting", 1}}, std::nullopt,
                                          {{"keep", "me"}, {"setting", 2}}, R"({"a":{"keep":"me","setting":1}})"},
                      MovedChangeCase{"Activating", true, {{"setting", 2}}, R"({"a":{"keep":"me","setting":1}})",
                                          {{"keep", "me"}, {"setting", 1}}, "{}"}));

struct ReadBackCase {
  const char* label;
  std::string rewritten;  // what stands in "Preferences" when it is read back
  std::string error;
};

inline void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.label; }

class ReadBack : public CommitSequence, public ::testing::WithParamInterface<ReadBackCase> {};

// The activation reached the file, so its map follows it: the copies it put back are used up.
TEST_P(ReadBack, FailsAfterTheMoveAndTheMapFollowsTheFile) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"setting":1}})");
  at_step(CommitStep::read_back, [&] {
    test::write_file(preferences_path, GetParam().rewritten);
    // Another change may already hold a pending file of its own; it is not this change's to remove.
    test::write_file(pending_path, "another change");
  });
  EXPECT_THAT(change("a", true), test::FailsWith(GetParam().error));
  EXPECT_EQ(test::read_file(restore_path), "{}");
  EXPECT_EQ(test::read_file(pending_path), "another change");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadBack,
    ::testing::Values(
        ReadBackCase{"NotJson", "{\"profile\":",
                     std::string(kChangedButUnread) + "EOF while parsing a value at line 1 column 11"},
        ReadBackCase{"OtherContent", R"({"profile":{}})", "The profile update could not be verified."},
        ReadBackCase{"FloatInsteadOfInteger",
                     R"({"profile":{"content_settings":{"exceptions":{"notifications":{"a":{"setting":1.0}}}}}})",
                     "The profile update could not be verified."}));

// Once "Preferences" holds the change, a restore map that cannot be put in place is no reason to
// answer as if nothing changed: the text says the permissions changed, and the switch follows it.
TEST_F(CommitSequence, RestoreMapNotSavedAfterTheMoveSaysThePermissionsChanged) {
  at_step(CommitStep::commit_restore_data, [&] { test::write_file(restore_path / "inside", "in the way"); });
  auto answer = change("a", false);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer, test::FailsWith(::testing::StartsWith(std::string(kChangedButMapNotSaved))));
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), R"({"keep":"me","setting":2})");
}

// Bytes other than those written that still say the same (here the same document indented) verify.
TEST_F(CommitSequence, ReadBackOfOtherBytesWithTheSameContentVerifies) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}, {"x", 0.5}}}}));
  test::write_file(restore_path, R"({"a":{"setting":1,"x":0.5}})");
  at_step(CommitStep::read_back, [&] {
    test::write_file(preferences_path, parse_json_text(test::read_file(preferences_path)).value().dump(2));
  });
  auto answer = change("a", true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(test::read_file(restore_path), "{}");
}

// ---- a failure once the file is in place ----------------------------------------------------

#ifndef _WIN32
// Lowers the process's descriptor limit to the lowest free descriptor, so that the next open
// fails, until restored.
class DescriptorShortage {
 public:
  void begin() {
    getrlimit(RLIMIT_NOFILE, &old_);
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(probe);
    setrlimit(RLIMIT_NOFILE, &limit);
    active_ = true;
  }
  void end() {
    if (active_) setrlimit(RLIMIT_NOFILE, &old_);
    active_ = false;
  }
  ~DescriptorShortage() { end(); }

 private:
  rlimit old_{};
  bool active_ = false;
};

class SyncFailureAfterTheMove : public CommitSequence, public ::testing::WithParamInterface<MovedChangeCase> {};

// The folder cannot be synced once "Preferences" has been replaced: the change is made, so the
// answer says so, the restore map goes with the file in place and the backup of the old file stays.
// An activation's map waits, pending, for the next change: only that one can tell whether a power
// loss undid the move, which would bring back websites whose copies the map must still hold.
TEST_P(SyncFailureAfterTheMove, KeepsTheBackupAndTheSavedCopies) {
  const MovedChangeCase& c = GetParam();
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", c.entry_before}}));
  before = test::read_file(preferences_path);
  if (c.map_before) test::write_file(restore_path, *c.map_before);
  DescriptorShortage shortage;
  std::optional<Result<Json>> answer;
  {
    ScopedCommitHooks short_of_descriptors;
    short_of_descriptors.on_step([&](CommitStep reached) {
      if (reached == CommitStep::make_move_durable) shortage.begin();
      else shortage.end();
    });
    answer = change("a", c.enabled);
  }
  shortage.end();

  EXPECT_THAT(*answer, test::FailsWith(std::string(kNotConfirmedOnDisk) + "Too many open files (os error 24)"));
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), write_json(c.entry_after));
  EXPECT_EQ(test::read_file(restore_path), c.map_after);
  ASSERT_EQ(backups(), 1);
  for (const auto& file : fs::directory_iterator(preferences_path.parent_path())) {
    if (file.path().filename().string().starts_with("Preferences.quillmere-backup-")) {
      EXPECT_EQ(test::read_file(file.path()), before);
    }
  }
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_EQ(fs::exists(restore_map_pending_path(restore_path)), c.enabled);

  // Activating every website later finds the copy of a website that was blocked, and no copy of
  // one already put back.
  ASSERT_THAT(change(std::nullopt, true), test::Succeeds());
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), R"({"keep":"me","setting":1})");
  EXPECT_EQ(test::read_file(restore_path), "{}");
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncFailureAfterTheMove,
    ::testing::Values(
        MovedChangeCase{"Suppressing", false, {{"keep", "me"}, {"setting", 1}}, std::nullopt,
                        {{"keep", "me"}, {"setting", 2}}, R"({"a":{"keep":"me","setting":1}})"},
        // Activating lets its saved copy go only once the move is known to be on the device.
        MovedChangeCase{"Activating", true, {{"setting", 2}}, R"({"a":{"keep":"me","setting":1}})",
                        {{"keep", "me"}, {"setting", 1}}, R"({"a":{"keep":"me","setting":1}})"}));
#else
TEST_F(CommitSequence, SyncFailureAfterTheMove) {
  GTEST_SKIP() << "Windows writes the rename through, so no folder sync follows it";
}
#endif

// ---- a change that dies at any step ----------------------------------------------------------

#ifndef _WIN32
struct Direction {
  const char* name;
  bool enabled;
  Json entry_before, map_before;  // the map as JSON, or null for no file
  Json entry_after, map_after;
};

std::string map_state(const fs::path& path) { return fs::exists(path) ? test::read_file(path) : "none"; }
std::string map_text(const Json& map) { return map.is_null() ? "none" : write_json(map); }

class DyingChange : public CommitSequence {
 protected:
  // Runs the change in a child process that ends itself, as a crash would, on reaching `step`.
  void die_at(CommitStep step, bool enabled) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      hooks.on_step([step](CommitStep reached) {
        if (reached == step) _exit(0);
      });
      auto answer = change("a", enabled);
      _exit(answer.ok() ? 3 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Steps a change does not reach when it succeeds end it normally instead.
    EXPECT_NE(WEXITSTATUS(status), 4);
  }
};

TEST_F(DyingChange, FileAndRestoreMapAgreeAfterADeathAtEveryStep) {
  const Json allowed = {{"keep", "me"}, {"setting", 1}};
  const std::vector<Direction> directions = {
      {"suppress", false, allowed, nullptr, {{"keep", "me"}, {"setting", 2}}, Json{{"a", allowed}}},
      {"activate", true, {{"setting", 2}}, Json{{"a", allowed}}, allowed, Json::object()},
  };
  const std::vector<CommitStep> steps = {
      CommitStep::lock, CommitStep::backup, CommitStep::create_pending, CommitStep::browser_check,
      CommitStep::save_restore_data, CommitStep::move, CommitStep::make_move_durable,
      CommitStep::commit_restore_data, CommitStep::read_back, CommitStep::prune_backups};
  for (const Direction& direction : directions) {
    for (CommitStep step : steps) {
      SCOPED_TRACE(std::string(direction.name) + " dying at step " + std::to_string(static_cast<int>(step)));
      fs::remove_all(chrome_data());
      fs::remove_all(data_folder());
      write_profile(chrome_data(), "Default", preferences_with(Json{{"a", direction.entry_before}}));
      if (!direction.map_before.is_null()) test::write_file(restore_path, write_json(direction.map_before));

      die_at(step, direction.enabled);

      // The next change settles what the dead one left before it reads the restore map.
      ASSERT_TRUE(lock_profile_for_change(preferences_path, restore_path).ok());
      const std::string entry = write_json(notifications_in(preferences_path)["a"]);
      const std::string map = map_state(restore_path);
      const bool as_before = entry == write_json(direction.entry_before) && map == map_text(direction.map_before);
      const bool as_after = entry == write_json(direction.entry_after) && map == map_text(direction.map_after);
      EXPECT_TRUE(as_before || as_after) << entry << " with map " << map;
      EXPECT_FALSE(fs::exists(pending_path));
      EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
      EXPECT_LE(backups(), 1);

      // The profile can be read and changed again, both ways.
      auto next = change("a", !direction.enabled);
      ASSERT_TRUE(next.ok()) << next.error();
      auto back = change("a", direction.enabled);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), write_json(direction.entry_after));
    }
  }
}

std::set<std::string> backup_names(const fs::path& folder);

// The first change of a profile is cut short by a power loss before its backup reached the device:
// the backup is listed but holds only part of the browser's file. The next change's backup is the
// complete copy of that same file, and however many changes follow, pruning keeps it.
TEST_F(DyingChange, FirstBackupCutShortDoesNotStandForTheOriginal) {
  die_at(CommitStep::browser_check, false);
  ASSERT_EQ(backups(), 1);
  const auto cut = *backup_names(preferences_path.parent_path()).begin();
  const fs::path cut_path = preferences_path.parent_path() / cut;
  test::write_file(cut_path, before.substr(0, before.size() / 2));

  for (int turn = 0; turn < 8; ++turn) ASSERT_THAT(change("a", turn % 2 == 1), test::Succeeds()) << turn;
  int whole_copies = 0;
  for (const std::string& name : backup_names(preferences_path.parent_path())) {
    if (test::read_file(preferences_path.parent_path() / name) == before) ++whole_copies;
  }
  EXPECT_EQ(whole_copies, 1) << "the browser's own file";
  EXPECT_FALSE(fs::exists(cut_path)) << "an older, cut copy of the same file";
  EXPECT_EQ(backups(), static_cast<int>(kBackupsKept));
}

// Two data folders (two values of LOCALAPPDATA) share the profile. A change of the first dies just
// before its move; a change of the second then settles the profile and removes the dead change's
// "Preferences" pending file, knowing nothing of the first's map's pending file. That map must not
// be taken for one whose change moved: the first's next "turn all on" finds the map as it was.
struct SharedProfileCase {
  const char* label;
  bool dead_change_enabled;
  Json entry_before;
  Json map_before;  // null for no file
  Json entry_by_browser;  // what the user sets in the browser afterwards; null for nothing
  std::string entry_after;
  std::string map_after;
};

inline void PrintTo(const SharedProfileCase& c, std::ostream* out) { *out << c.label; }

class SharedProfile : public DyingChange, public ::testing::WithParamInterface<SharedProfileCase> {};

TEST_P(SharedProfile, DeadChangeOfTheOtherDataFolderLeavesTheMapAsItWas) {
  const SharedProfileCase& c = GetParam();
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", c.entry_before}}));
  if (!c.map_before.is_null()) test::write_file(restore_path, write_json(c.map_before));
  die_at(CommitStep::move, c.dead_change_enabled);
  ASSERT_TRUE(fs::exists(pending_path));
  {
    const fs::path other_map = machine / "Other data" / "Chrome-Default.json";
    fs::create_directories(other_map.parent_path());
    auto other = lock_profile_for_change(preferences_path, other_map);
    ASSERT_TRUE(other.ok()) << other.error();
  }
  ASSERT_FALSE(fs::exists(pending_path));
  if (!c.entry_by_browser.is_null()) write_profile(chrome_data(), "Default", preferences_with(Json{{"a", c.entry_by_browser}}));

  ASSERT_THAT(change(std::nullopt, true), test::Succeeds());
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), c.entry_after);
  EXPECT_EQ(map_state(restore_path), c.map_after);
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedProfile,
    ::testing::Values(
        // The saved copy comes back: it was never restored.
        SharedProfileCase{"DeadActivation", true, {{"setting", 2}}, Json{{"a", {{"keep", "me"}, {"setting", 1}}}},
                          nullptr, R"({"keep":"me","setting":1})", "{}"},
        // No copy was saved, so the website the user blocked in the browser stays blocked.
        SharedProfileCase{"DeadSuppression", false, {{"keep", "me"}, {"setting", 1}}, nullptr, {{"setting", 2}},
                          R"({"setting":2})", "none"}));

#else
TEST_F(CommitSequence, FileAndRestoreMapAgreeAfterADeathAtEveryStep) {
  GTEST_SKIP() << "dying at each step runs the change in a forked child, and Windows has no fork";
}
#endif

// A map's pending file left by an earlier version, which wrote no record of its change beside it,
// cannot tell whether that change moved: no saved copy, in it or in the map in place, is lost. Here
// it is an activation's, whose website is still blocked.
TEST_F(CommitSequence, MapPendingFileOfTheEarlierFormLosesNoSavedCopy) {
  write_profile(chrome_data(), "Default", preferences_with(Json{{"a", {{"setting", 2}}}}));
  test::write_file(restore_path, R"({"a":{"keep":"me","setting":1}})");
  test::write_file(restore_map_pending_path(restore_path), "{}");
  auto answer = change(std::nullopt, true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(write_json(answer.value()), R"({"changed":1,"enabled":true})");
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), R"({"keep":"me","setting":1})");
  EXPECT_EQ(test::read_file(restore_path), "{}");
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
}

// ---- backups --------------------------------------------------------------------------------

// The names of the backups in the profile's folder.
std::set<std::string> backup_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (name.starts_with("Preferences.quillmere-backup-")) names.insert(name);
  }
  return names;
}

struct PruningCase {
  const char* label;
  std::vector<std::int64_t> clock;  // what the clock reads at each change, in turn
};

inline void PrintTo(const PruningCase& c, std::ostream* out) { *out << c.label; }

class BackupPruning : public CommitSequence, public ::testing::WithParamInterface<PruningCase> {};

// Whatever the clock does, each change keeps the backup it just wrote and the profile's first
// backup, the browser's own file from before any change of ours, and the profile keeps five.
TEST_P(BackupPruning, KeepsTheFirstAndTheNewestWhateverTheClockSays) {
  const std::vector<std::int64_t>& clock = GetParam().clock;
  std::size_t turn = 0;
  ScopedCommitHooks clock_hook;
  clock_hook.backup_clock([&] { return clock[turn]; });
  std::set<std::string> seen;
  std::vector<std::string> written;  // in the order the changes wrote them
  for (turn = 0; turn < clock.size(); ++turn) {
    SCOPED_TRACE("change " + std::to_string(turn));
    ASSERT_THAT(change("a", turn % 2 == 1), test::Succeeds());
    std::set<std::string> now = backup_names(preferences_path.parent_path());
    std::vector<std::string> added;
    std::set_difference(now.begin(), now.end(), seen.begin(), seen.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    // Named by the clock, or a little after it where that name is taken.
    const std::int64_t number = std::stoll(added[0].substr(added[0].rfind('-') + 1));
    EXPECT_GE(number, clock[turn]);
    EXPECT_LT(number, clock[turn] + static_cast<std::int64_t>(clock.size()));
    written.push_back(added[0]);
    seen = now;
    EXPECT_EQ(now.size(), std::min<std::size_t>(turn + 1, kBackupsKept));
    EXPECT_TRUE(now.contains(written.front()));
    // The newest four, this change's among them.
    for (std::size_t newest = written.size() > 4 ? written.size() - 4 : 0; newest < written.size(); ++newest) {
      EXPECT_TRUE(now.contains(written[newest])) << written[newest];
    }
  }
  EXPECT_EQ(test::read_file(preferences_path.parent_path() / written.front()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackupPruning,
    ::testing::Values(
        PruningCase{"SteadyClock", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}},
        // Five changes while the clock stood years ahead, then it was put right.
        PruningCase{"ClockSetBack", {900000000000000, 900000000001000, 900000000002000, 900000000003000,
                                     900000000004000, 1000, 2000, 3000, 4000}},
        PruningCase{"ClockRunningBackwards", {9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000}},
        // A clock that stands still names the backups one apart.
        PruningCase{"ClockStandingStill", {5000, 5000, 5000, 5000, 5000, 5000, 5000}}));

struct UnlistedBackupsCase {
  const char* label;
  std::optional<std::string> list;  // what the list of backups holds; nothing for no list
};

inline void PrintTo(const UnlistedBackupsCase& c, std::ostream* out) { *out << c.label; }

class UnlistedBackups : public CommitSequence, public ::testing::WithParamInterface<UnlistedBackupsCase> {};

// Backups of unknown order or completeness (written before the list existed, named in a damaged
// list or in one of the earlier form) are never removed: which of them is the browser's own file
// cannot be told.
TEST_P(UnlistedBackups, AreKept) {
  for (int i = 1; i <= 7; ++i) test::write_file(preferences_backup_path(preferences_path, i), "old " + std::to_string(i));
  test::write_file(preferences_path.parent_path() / "Preferences.quillmere-backup-notes", "kept");
  if (GetParam().list) test::write_file(backup_list_path(restore_path), *GetParam().list);
  ASSERT_THAT(change("a", false), test::Succeeds());
  EXPECT_EQ(backups(), 9);  // the seven, the note and this change's
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(test::read_file(preferences_backup_path(preferences_path, i)), "old " + std::to_string(i));
  // This change's holds the bytes as read, and the list names it alone, as whole.
  auto list = read_json_file(backup_list_path(restore_path));
  ASSERT_TRUE(list.ok() && list.value()["written"].size() == 1u) << test::read_file(backup_list_path(restore_path));
  EXPECT_EQ(list.value()["complete"], list.value()["written"]);
  EXPECT_EQ(test::read_file(preferences_backup_path(preferences_path, list.value()["written"][0].get<std::int64_t>())),
            before);
}

INSTANTIATE_TEST_SUITE_P(Table, UnlistedBackups,
                         ::testing::Values(UnlistedBackupsCase{"NoList", std::nullopt},
                                           UnlistedBackupsCase{"DamagedList", "[3,"},
                                           UnlistedBackupsCase{"ListOfOtherValues", R"(["1",-2])"},
                                           // The earlier form, a bare array, orders its backups but
                                           // cannot tell one cut short from a whole one.
                                           UnlistedBackupsCase{"ListOfTheEarlierForm", "[1,2,3,4,5,6,7]"}));

// One read of the backup list fails while the change confirms its backup. The backup cannot be
// recorded as whole, so the change does not move; otherwise a later pruning would take it for a
// copy of a change that never moved and remove the one copy of the browser's own file.
TEST_F(CommitSequence, BackupThatCannotBeRecordedWholeStopsTheChange) {
  const fs::path list = backup_list_path(restore_path);
  const fs::path aside = machine / "list aside";
  bool unreadable = false;
  const auto put_back = [&] {
    if (!unreadable) return;
    fs::remove(list);
    fs::rename(aside, list);
    unreadable = false;
  };
  {
    ScopedCommitHooks one_failed_read;
    one_failed_read.on_step([&, done = false](CommitStep step) mutable {
      if (step != CommitStep::move || done) return put_back();
      // A folder where the list was fails its read, as an I/O error would, until the next step.
      done = unreadable = true;
      fs::rename(list, aside);
      fs::create_directory(list);
    });
    EXPECT_THAT(change("a", false), test::FailsWith(::testing::AllOf(
                                        ::testing::StartsWith("The list of this profile's backups, "),
                                        ::testing::EndsWith(". The profile has not been changed."))));
    put_back();
  }
  EXPECT_EQ(test::read_file(preferences_path), before);

  for (int turn = 0; turn < 8; ++turn) ASSERT_THAT(change("a", turn % 2 == 1), test::Succeeds()) << turn;
  int whole_copies = 0;
  for (const std::string& name : backup_names(preferences_path.parent_path())) {
    if (test::read_file(preferences_path.parent_path() / name) == before) ++whole_copies;
  }
  EXPECT_EQ(whole_copies, 1) << "the browser's own file";
}

// ---- a pipe in place of the file --------------------------------------------------------------

TEST_F(CommitSequence, PipeInPlaceOfPreferencesIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "a named pipe cannot stand in a folder on Windows";
#else
  fs::remove(preferences_path);
  ASSERT_EQ(mkfifo(preferences_path.c_str(), 0644), 0);
  EXPECT_THAT(change("a", false),
              test::FailsWith(preferences_path.string() + " is not a regular file, so it was not read."));
  EXPECT_EQ(backups(), 0);
  EXPECT_FALSE(fs::exists(pending_path));
#endif
}

// ---- file modes ------------------------------------------------------------------------------

#ifndef _WIN32
struct ModeCase {
  const char* label;
  mode_t preferences_mode;
  mode_t umask;
};

inline void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.label; }

class FileModes : public CommitSequence, public ::testing::WithParamInterface<ModeCase> {};

// A settings file readable by its owner alone stays so, and so do its copies; the process's umask
// takes nothing away from the mode either.
TEST_P(FileModes, NewFileAndBackupsKeepTheReplacedFilesMode) {
  const ModeCase& c = GetParam();
  ASSERT_EQ(::chmod(preferences_path.c_str(), c.preferences_mode), 0);
  const mode_t old_umask = ::umask(c.umask);
  auto suppressed = change("a", false);
  auto activated = change("a", true);
  ::umask(old_umask);
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  ASSERT_TRUE(activated.ok()) << activated.error();
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(preferences_path), c.preferences_mode);
  ASSERT_EQ(backups(), 2);
  for (const auto& file : fs::directory_iterator(preferences_path.parent_path())) {
    if (file.path().filename().string().starts_with("Preferences.quillmere-backup-")) {
      EXPECT_EQ(mode_of(file.path()), c.preferences_mode) << file.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileModes,
                         ::testing::Values(ModeCase{"OwnerOnly", 0600, 022}, ModeCase{"GroupReads", 0640, 022},
                                           ModeCase{"EveryoneReadsUnderAStrictUmask", 0644, 077}));
#else
TEST_F(CommitSequence, NewFileAndBackupsKeepTheReplacedFilesMode) {
  GTEST_SKIP() << "a new file on Windows takes its folder's access control, as the replaced one did";
}
#endif

// ---- a real change killed at many moments --------------------------------------------------------

#ifndef _WIN32
class KilledChange : public CommitSequence {
 protected:
  // Starts quillmere-invoke changing website "a"; its output is not needed.
  static pid_t start_change(bool enabled) {
    const std::string program = (test::build_dir() / "quillmere-invoke").string();
    const std::string arguments =
        std::string(R"({"groupId":"Chrome:Default","senderId":"a","enabled":)") + (enabled ? "true" : "false") + "}";
    pid_t child = fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(program.c_str(), program.c_str(), "set_source_enabled", arguments.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }

  static void wait_for(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
  }

  // A PowerShell that the killed change was starting holds a copy of its descriptors, the lock's
  // among them, until its own program replaces it an instant later; until then the lock is taken.
  void wait_for_the_lock() const {
    int fd = ::open(profile_lock_path(restore_path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;  // no change got as far as the lock
    ::flock(fd, LOCK_EX);
    ::close(fd);
  }
};

// Kills land across the whole change, spread over the time one uninterrupted change takes here;
// after each, the file and the restore map agree, and the profile can still be read and changed.
TEST_F(KilledChange, LargeProfileSurvivesSigkillAtAnyMoment) {
  const Json allowed = {{"keep", "me"}, {"setting", 1}};
  Json preferences = preferences_with(Json{{"a", allowed}, {"b", {{"setting", 1}}}});
  preferences["padding"] = std::string(1024 * 1024, 'p');
  test::write_file(preferences_path, preferences.dump());

  const auto started = std::chrono::steady_clock::now();
  wait_for(start_change(false));
  wait_for(start_change(true));
  const auto one_change = (std::chrono::steady_clock::now() - started) / 2;
  ASSERT_EQ(write_json(notifications_in(preferences_path)["a"]), write_json(allowed));

  constexpr int kKills = 24;
  for (int i = 0; i < kKills; ++i) {
    const bool enabled = i % 2 == 1;
    SCOPED_TRACE("kill " + std::to_string(i));
    pid_t child = start_change(enabled);
    std::this_thread::sleep_for(one_change * ((i * 7) % kKills) / kKills);
    kill(child, SIGKILL);
    wait_for(child);
    wait_for_the_lock();

    auto settled = lock_profile_for_change(preferences_path, restore_path);
    ASSERT_TRUE(settled.ok()) << settled.error();
    auto document = read_json_file(preferences_path);
    ASSERT_TRUE(document.ok()) << document.error();
    const Json entry = document.value()["profile"]["content_settings"]["exceptions"]["notifications"]["a"];
    auto map = fs::exists(restore_path) ? read_json_file(restore_path) : Result<Json>(Json::object());
    ASSERT_TRUE(map.ok()) << map.error();
    if (write_json(entry) == write_json(allowed)) {
      EXPECT_FALSE(map.value().contains("a")) << write_json(map.value());
    } else {
      EXPECT_EQ(write_json(entry), R"({"keep":"me","setting":2})");
      EXPECT_EQ(write_json(map.value()), write_json(Json{{"a", allowed}}));
    }
    EXPECT_FALSE(fs::exists(pending_path));
    EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
  }

  // Whatever the last kill left, a whole change goes through and the backups stay bounded.
  wait_for(start_change(true));
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), write_json(allowed));
  wait_for(start_change(false));
  EXPECT_EQ(write_json(notifications_in(preferences_path)["a"]), R"({"keep":"me","setting":2})");
  EXPECT_LE(backups(), static_cast<int>(kBackupsKept));
}

#else
TEST_F(CommitSequence, LargeProfileSurvivesSigkillAtAnyMoment) {
  GTEST_SKIP() << "the kill loop stops the harness with SIGKILL at chosen moments, which needs POSIX signals";
}
#endif

}  // namespace
}  // namespace quillmere
