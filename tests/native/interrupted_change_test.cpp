// Website changes that die or fail part-way, followed by what the browser and the user write before
// the next change, held to one model: a change counts exactly when it reached "Preferences". The
// next changes must then end where they would have ended had the interrupted change either finished
// or never started, whichever it really did.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/chromium/preferences_commit.h"
#include "browser_fixture.h"
#include "commit_hooks.h"
#include "platform/paths.h"

namespace quillmere {
namespace {

using test::preferences_with;

// Entries as Chromium writes them: each with the time the user last set it. "b" and "e" were
// blocked by this program, which holds their copies; "c" the user blocked in the browser.
const Json kEntries = {
    {"a", {{"last_modified", "100"}, {"setting", 1}}},
    {"b", {{"last_modified", "200"}, {"setting", 2}}},
    {"c", {{"last_modified", "300"}, {"setting", 2}}},
    {"d", {{"last_modified", "400"}, {"setting", 1}}},
    {"e", {{"last_modified", "500"}, {"setting", 2}}},
};
const Json kMap = {
    {"b", {{"last_modified", "150"}, {"setting", 1}}},
    {"e", {{"keep", "me"}, {"last_modified", "450"}, {"setting", 1}}},
};

// One website change: one site, or every listed one when `site` is null.
struct Change {
  const char* site;
  bool enabled;
  std::optional<std::string> sender() const { return site ? std::optional<std::string>(site) : std::nullopt; }
};

// What a change does to the entries and the saved copies, written out here apart from the program's
// own code so that a fault there shows as a difference.
void model_change(Json& entries, Json& map, const Change& change) {
  std::vector<std::string> sites;
  if (change.site) {
    sites.push_back(change.site);
  } else {
    for (const auto& [site, entry] : entries.items()) {
      if (entry["setting"] == 1 || entry["setting"] == 2) sites.push_back(site);
    }
  }
  for (const std::string& site : sites) {
    Json& entry = entries[site];
    if (change.enabled) {
      if (map.contains(site)) {
        entry = map[site];
        map.erase(site);
      } else if (change.site) {
        entry["setting"] = 1;
      }
    } else if (entry["setting"] != 2) {
      map[site] = entry;
      entry["setting"] = 2;
    }
  }
}

// What the browser writes between the interrupted change and the next one. It always writes the
// whole file anew, compact with sorted keys.
enum class Meanwhile { browser_rewrote, user_blocked, user_allowed };

class InterruptedChange : public test::ChromeDefaultProfile {
 protected:
  InterruptedChange() {
    test::write_file(preferences_path, write_json(preferences_with(kEntries)));
    test::write_file(restore_path, write_json(kMap));
  }

  Json entries() const {
    auto document = read_json_file(preferences_path);
    EXPECT_TRUE(document.ok()) << document.error();
    return document.ok() ? document.value()["profile"]["content_settings"]["exceptions"]["notifications"] : Json();
  }

  Json map() const {
    if (!fs::exists(restore_path)) return Json::object();
    auto map = read_json_file(restore_path);
    EXPECT_TRUE(map.ok()) << map.error();
    return map.ok() ? map.value() : Json();
  }

  // The browser starts, or the user sets a website in it: "Preferences" is written anew.
  void browser_writes(const std::function<void(Json&)>& edit) {
    auto document = read_json_file(preferences_path);
    ASSERT_TRUE(document.ok()) << document.error();
    edit(document.value());
    test::write_file(preferences_path, write_json(document.value()));
  }

  void user_sets(const std::string& site, int setting) {
    browser_writes([&](Json& document) {
      document["profile"]["content_settings"]["exceptions"]["notifications"][site] =
          Json{{"last_modified", "900"}, {"setting", setting}};
    });
  }

  void happen(Meanwhile meanwhile, const std::string& site) {
    switch (meanwhile) {
      case Meanwhile::browser_rewrote:
        browser_writes([](Json& document) { document["browser"] = Json{{"last_run", "1000"}}; });
        break;
      case Meanwhile::user_blocked: user_sets(site, 2); break;
      case Meanwhile::user_allowed: user_sets(site, 1); break;
    }
  }

  static void model_happen(Json& entries, Meanwhile meanwhile, const std::string& site) {
    if (meanwhile == Meanwhile::browser_rewrote) return;
    entries[site] = Json{{"last_modified", "900"}, {"setting", meanwhile == Meanwhile::user_blocked ? 2 : 1}};
  }

  // "Turn all on", "turn all off", "turn all on": each must go through, and the end must be the
  // model's.
  void expect_next_changes_as_modelled(Json model_entries, Json model_map) {
    for (bool enabled : {true, false, true}) {
      auto answer = change(std::nullopt, enabled);
      ASSERT_THAT(answer, test::Succeeds()) << answer.error();
      model_change(model_entries, model_map, Change{nullptr, enabled});
    }
    EXPECT_EQ(write_json(entries()), write_json(model_entries));
    EXPECT_EQ(write_json(map()), write_json(model_map));
    EXPECT_FALSE(fs::exists(pending_path));
    EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
    EXPECT_FALSE(fs::exists(restore_map_record_path(restore_path)));
    // Only a change of another data folder needs a note of what was dropped for it.
    EXPECT_FALSE(fs::exists(preferences_dropped_note_path(preferences_path)));
  }

  // The restore map's rename is refused while the returned guard lives, as Windows refuses it while a
  // scanner holds the file without sharing it. On POSIX, where an open file never stops a rename, a
  // folder that is not empty takes the map's place for as long.
  struct HeldMap {
    explicit HeldMap(fs::path held) : path(std::move(held)) {
#ifdef _WIN32
      handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(handle, INVALID_HANDLE_VALUE);
#else
      if (fs::exists(path)) fs::rename(path, aside());
      test::write_file(path / "held", "");
#endif
    }
    ~HeldMap() {
#ifdef _WIN32
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
#else
      fs::remove_all(path);
      if (fs::exists(aside())) fs::rename(aside(), path);
#endif
    }
    HeldMap(const HeldMap&) = delete;
    HeldMap& operator=(const HeldMap&) = delete;
    fs::path aside() const { return platform::path_with_suffix(path, ".aside"); }
    fs::path path;
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
#endif
  };

  ScopedCommitHooks hooks;
};

// ---- one refused rename of the restore map ----------------------------------------------------

// Suppressing every website moved "Preferences", but the map's rename was refused once. The answer
// says so; then the browser starts and rewrites the file. The next "turn all on" still finds every
// saved copy, for the change did reach the file.
TEST_F(InterruptedChange, RefusedMapRenameIsFinishedByTheNextChange) {
  Json model_entries = kEntries, model_map = kMap;
  std::optional<HeldMap> held;
  hooks.on_step([&](CommitStep step) {
    if (step == CommitStep::commit_restore_data && !held) held.emplace(restore_path);
  });
  auto answer = change(std::nullopt, false);
  EXPECT_THAT(answer, test::FailsWith(::testing::StartsWith(std::string(kChangedButMapNotSaved))));
  held.reset();
  hooks.on_step(nullptr);
  model_change(model_entries, model_map, Change{nullptr, false});
  EXPECT_EQ(write_json(entries()), write_json(model_entries));

  happen(Meanwhile::browser_rewrote, "a");
  auto restored = change(std::nullopt, true);
  ASSERT_THAT(restored, test::Succeeds());
  EXPECT_EQ(write_json(restored.value()), R"({"changed":4,"enabled":true})");
  model_change(model_entries, model_map, Change{nullptr, true});
  EXPECT_EQ(write_json(entries()), write_json(model_entries));
  EXPECT_EQ(write_json(map()), write_json(model_map));
}

// ---- an activation that reached the file, then the user's own choice --------------------------

enum class AfterTheMove { map_rename_refused, read_back_fails };

struct AfterTheMoveCase {
  const char* label;
  AfterTheMove fault;
  std::string text;  // what the activation answers begins with
};

inline void PrintTo(const AfterTheMoveCase& c, std::ostream* out) { *out << c.label; }

class StaleCopy : public InterruptedChange, public ::testing::WithParamInterface<AfterTheMoveCase> {};

// "Turn all on" put back b and e, then failed after its move. The user then blocks b in the browser.
// The next "turn all on" must leave the user's block alone: the copy it would put back was used.
// (A kill after the move is among the cases of KilledMidChange.)
TEST_P(StaleCopy, DoesNotOverwriteTheUsersChoice) {
  const AfterTheMoveCase& c = GetParam();
  std::optional<HeldMap> held;
  const fs::path preferences_aside = platform::path_with_suffix(preferences_path, ".aside");
  hooks.on_step([&](CommitStep step) {
    if (c.fault == AfterTheMove::map_rename_refused && step == CommitStep::commit_restore_data && !held) {
      held.emplace(restore_path);
    }
    // Nothing stands at the path for a moment, as when another program replaces the file.
    if (c.fault == AfterTheMove::read_back_fails && step == CommitStep::read_back) {
      fs::rename(preferences_path, preferences_aside);
    }
  });
  EXPECT_THAT(change(std::nullopt, true), test::FailsWith(::testing::StartsWith(c.text)));
  hooks.on_step(nullptr);
  held.reset();
  if (fs::exists(preferences_aside)) fs::rename(preferences_aside, preferences_path);

  Json model_entries = kEntries, model_map = kMap;
  model_change(model_entries, model_map, Change{nullptr, true});
  ASSERT_EQ(write_json(entries()), write_json(model_entries));
  happen(Meanwhile::user_blocked, "b");
  model_happen(model_entries, Meanwhile::user_blocked, "b");
  expect_next_changes_as_modelled(model_entries, model_map);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaleCopy,
    ::testing::Values(
        AfterTheMoveCase{"MapRenameRefused", AfterTheMove::map_rename_refused,
                         std::string(kChangedButCopiesNotRemoved)},
        AfterTheMoveCase{"ReadBackFails", AfterTheMove::read_back_fails, std::string(kChangedButUnread)}));

#ifndef _WIN32
// Runs `change` in a child process that ends itself, as a crash would, just before `step`.
void die_at(const std::function<Result<Json>()>& change, CommitStep step) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedCommitHooks hooks;
    hooks.on_step([step](CommitStep reached) {
      if (reached == step) _exit(0);
    });
    auto answer = change();
    _exit(answer.ok() ? 3 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Steps a change does not reach when it succeeds end it normally instead; it never fails.
  EXPECT_NE(WEXITSTATUS(status), 4);
}

const CommitStep kSteps[] = {
    CommitStep::lock,         CommitStep::backup,    CommitStep::create_pending,      CommitStep::browser_check,
    CommitStep::save_restore_data, CommitStep::move, CommitStep::make_move_durable, CommitStep::commit_restore_data,
    CommitStep::read_back,    CommitStep::prune_backups};

struct ChangeCase {
  const char* name;
  Change change;
  std::string touched;  // the website the user then sets in the browser
};

const ChangeCase kChanges[] = {
    {"suppress one", {"a", false}, "a"},
    {"suppress all", {nullptr, false}, "a"},
    {"activate one", {"b", true}, "b"},
    {"activate all", {nullptr, true}, "b"},
};

const std::pair<Meanwhile, const char*> kMeanwhile[] = {
    {Meanwhile::browser_rewrote, "the browser rewrote the file"},
    {Meanwhile::user_blocked, "the user blocked the site"},
    {Meanwhile::user_allowed, "the user allowed the site"},
};

inline void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class KilledMidChange : public InterruptedChange, public ::testing::WithParamInterface<ChangeCase> {};

// The change killed before every step of its commit, then each of the browser's writes, then three
// whole-profile changes: the end is the model's, with the killed change counted exactly when it
// reached "Preferences". The kill is a forked child's end, so this runs on Linux only.
TEST_P(KilledMidChange, AtEveryStepEndsAsTheModelSays) {
  const ChangeCase& killed = GetParam();
  const std::string before = test::read_file(preferences_path);
  const std::string map_before = test::read_file(restore_path);
  for (CommitStep step : kSteps) {
    for (const auto& [meanwhile, what] : kMeanwhile) {
      SCOPED_TRACE(std::string("killed before step ") + std::to_string(static_cast<int>(step)) + ", then " + what);
      fs::remove_all(data_folder());
      fs::remove_all(preferences_path.parent_path());
      test::write_file(preferences_path, before);
      test::write_file(restore_path, map_before);

      die_at([&] { return change(killed.change.sender(), killed.change.enabled); }, step);
      // The change reached the file when its move happened: the file is no longer the one read.
      const bool reached = test::read_file(preferences_path) != before;
      EXPECT_EQ(reached, step >= CommitStep::make_move_durable);

      Json model_entries = kEntries, model_map = kMap;
      if (reached) model_change(model_entries, model_map, killed.change);
      happen(meanwhile, killed.touched);
      model_happen(model_entries, meanwhile, killed.touched);
      expect_next_changes_as_modelled(model_entries, model_map);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KilledMidChange, ::testing::ValuesIn(kChanges));

// Two data folders (two values of LOCALAPPDATA) share the profile. The first one's "turn all off"
// dies with its map's pending file cut short (nothing written into it yet). The second makes the
// same change, so "Preferences" ends holding exactly what the first meant to write. The first one's
// next change must not take the cut-short file for its map: its map stays as it was, and it can go
// on changing the profile.
TEST_F(InterruptedChange, CutShortMapOfAnotherDataFoldersChangeNeverReplacesTheMap) {
  const std::string map_before = test::read_file(restore_path);
  die_at([&] { return change(std::nullopt, false); }, CommitStep::move);
  ASSERT_TRUE(fs::exists(pending_path));
  test::write_file(restore_map_pending_path(restore_path), "");

  {
    const fs::path other_local = machine / "Other";
    test::ScopedEnv other_env{"LOCALAPPDATA", other_local.string()};
    auto other = change(std::nullopt, false);
    ASSERT_THAT(other, test::Succeeds()) << other.error();
  }
  Json model_entries = kEntries, model_map = kMap;
  Json other_map = kMap;
  model_change(model_entries, other_map, Change{nullptr, false});
  ASSERT_EQ(write_json(entries()), write_json(model_entries));

  auto next = change(std::nullopt, true);
  ASSERT_THAT(next, test::Succeeds()) << next.error();
  model_change(model_entries, model_map, Change{nullptr, true});
  EXPECT_EQ(write_json(entries()), write_json(model_entries));
  EXPECT_EQ(write_json(map()), write_json(model_map));
  EXPECT_FALSE(fs::exists(restore_map_pending_path(restore_path)));
  EXPECT_FALSE(fs::exists(preferences_dropped_note_path(preferences_path))) << "its one entry has done its work";
  ASSERT_THAT(change(std::nullopt, false), test::Succeeds());
}
#else
TEST_F(InterruptedChange, KilledMidChangeEndsAsTheModelSays) {
  GTEST_SKIP() << "a kill at each step ends a forked child, and Windows has no fork";
}
TEST_F(InterruptedChange, CutShortMapOfAnotherDataFoldersChangeNeverReplacesTheMap) {
  GTEST_SKIP() << "the first change dies in a forked child, and Windows has no fork";
}
#endif

}  // namespace
}  // namespace quillmere
