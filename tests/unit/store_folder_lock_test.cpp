// The owner lock of a data folder and the clean-up of killed writes' temporary files.
//
// flock locks belong to open files, so two locks taken in this one process contend exactly as
// two processes do.

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app_test_support.h"
#include "src/store/folder_lock.h"

namespace vt::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Hold = DataFolderLock::Hold;

// Takes the lock for `hold` and lets it go after `after`, on a thread of its own.
std::future<void> hold_then_release(const fs::path& dir, Hold hold, std::chrono::milliseconds after,
                                    std::promise<void>& taken) {
  return std::async(std::launch::async, [dir, hold, after, &taken] {
    auto lock = DataFolderLock::acquire(dir, hold, 0ms);
    taken.set_value();
    ASSERT_TRUE(lock.ok()) << lock.error();
    std::this_thread::sleep_for(after);
  });
}

TEST(DataFolderLock, WhoWaitsAndWhoGivesUp) {
  struct Case {
    const char* name;
    Hold holder;
    std::chrono::milliseconds released_after;
    Hold asker;
    std::chrono::milliseconds wait;
    bool taken;  // false: refused with the busy text
  };
  const Case cases[] = {
      // A call waits for another call that lets go in time...
      {"call behind call", Hold::run, 300ms, Hold::run, 10000ms, true},
      // ...and gives up when it does not.
      {"call behind a slow call", Hold::run, 1000ms, Hold::run, 200ms, false},
      // A window or serve is not waited for: the call fails although the holder would let go
      // well within its time-out.
      {"call behind serve", Hold::lifetime, 1000ms, Hold::run, 10000ms, false},
      {"serve behind serve", Hold::lifetime, 1000ms, Hold::lifetime, 10000ms, false},
      // A window or serve that starts while a call runs waits for it.
      {"serve behind call", Hold::run, 300ms, Hold::lifetime, 10000ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::testing::TempDir dir;
    std::promise<void> taken;
    auto holder = hold_then_release(dir.path(), c.holder, c.released_after, taken);
    taken.get_future().wait();
    auto lock = DataFolderLock::acquire(dir.path(), c.asker, c.wait);
    if (c.taken) {
      ASSERT_TRUE(lock.ok()) << lock.error();
      EXPECT_TRUE(lock->held());
    } else {
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error(), kFolderBusy);
    }
    holder.get();
  }
}

TEST(DataFolderLock, ReleasedWhenDestroyedNotWhenMoved) {
  vt::testing::TempDir dir;
  {
    auto first = DataFolderLock::acquire(dir.path(), Hold::lifetime, 0ms);
    ASSERT_TRUE(first.ok()) << first.error();
    std::optional<DataFolderLock> moved(std::move(*first));
    EXPECT_TRUE(moved->held());
    EXPECT_FALSE(first->held());
    auto blocked = DataFolderLock::acquire(dir.path(), Hold::run, 0ms);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), kFolderBusy);
  }
  auto again = DataFolderLock::acquire(dir.path(), Hold::run, 0ms);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->held());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / kLockFileName));
}

TEST(DataFolderLock, UnusualFolders) {
  vt::testing::TempDir dir;
  auto made = DataFolderLock::acquire(dir.path() / "a" / "b", Hold::run, 0ms);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made->held());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "a" / "b" / kLockFileName));

  // A folder that cannot exist cannot be written either: nothing to protect.
  vt::testing::write_text(dir.path() / "file", "x");
  auto unusable = DataFolderLock::acquire(dir.path() / "file" / "sub", Hold::run, 0ms);
  ASSERT_TRUE(unusable.ok()) << unusable.error();
  EXPECT_FALSE(unusable->held());

  // A folder standing at the lock file's name is locked, not passed over. (A link there is
  // refused: see SymlinkedLockFileIsRefusedAndNotFollowed.)
  fs::create_directories(dir.path() / "folder" / kLockFileName);
  for (const char* name : {"folder"}) {
    SCOPED_TRACE(name);
    auto first = DataFolderLock::acquire(dir.path() / name, Hold::run, 0ms);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->held());
    auto second = DataFolderLock::acquire(dir.path() / name, Hold::run, 0ms);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kFolderBusy);
  }
}

TEST(DataFolderLock, TakingOwnershipRemovesTemporariesOfKilledWrites) {
  vt::testing::TempDir dir;
  const fs::path data = dir.path();
  fs::create_directories(data / "exports");
  fs::create_directories(data / "sub");
  const char* stale[] = {
      ".workspace.json.1f2e3d4c.tmp",     ".settings.json.00ff00ff.tmp",
      ".veltrane-89abcdef.tmp",           "exports/.veltrane-01234567.tmp",
      "exports/.report.txt.deadbeef.tmp",
  };
  const char* kept[] = {
      "workspace.json",
      "settings.json",
      "workspace.json.unreadable-1700000000",
      ".hidden",
      "exports/report.tmp",
      "exports/.veltrane-notdigits.tmp",
      "sub/.veltrane-01234567.tmp",  // only the data folder and its exports folder are ours
  };
  for (const char* name : stale) vt::testing::write_text(data / name, "partial");
  for (const char* name : kept) vt::testing::write_text(data / name, "mine");
  // A link with a temporary's name is not a file we wrote.
  fs::create_symlink(data / "workspace.json", data / ".veltrane-aaaaaaaa.tmp");

  {
    // Another owner may be in the middle of a write: a refused lock removes nothing.
    auto owner = DataFolderLock::acquire(data, Hold::run, 0ms);
    ASSERT_TRUE(owner.ok()) << owner.error();
    for (const char* name : stale) vt::testing::write_text(data / name, "being written");
    auto refused = DataFolderLock::acquire(data, Hold::run, 0ms);
    ASSERT_FALSE(refused.ok());
    for (const char* name : stale) EXPECT_TRUE(fs::exists(data / name)) << name;
  }

  auto lock = DataFolderLock::acquire(data, Hold::run, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error();
  for (const char* name : stale) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const char* name : kept) {
    EXPECT_EQ(vt::testing::read_text(data / name), "mine") << name;
  }
  EXPECT_TRUE(fs::is_symlink(data / ".veltrane-aaaaaaaa.tmp"));
}

}  // namespace
TEST(DataFolderLock, SymlinkedLockFileIsRefusedAndNotFollowed) {
  vt::testing::TempDir dir;
  vt::testing::TempDir elsewhere;
  const auto target = elsewhere.path() / "planted";
  for (bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists);
    if (target_exists) std::ofstream(target) << "x";
    std::filesystem::remove(dir.path() / "veltrane.lock");
    std::filesystem::create_symlink(target, dir.path() / "veltrane.lock");
    for (Hold hold : {Hold::run, Hold::lifetime}) {
      auto lock = DataFolderLock::acquire(dir.path(), hold, 0ms);
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error(), "数据文件夹中的 veltrane.lock 是符号链接，已拒绝使用: " +
                                  (dir.path() / "veltrane.lock").string());
    }
    // The link's target was neither made nor changed.
    EXPECT_EQ(std::filesystem::exists(target), target_exists);
  }
}

}  // namespace vt::store
