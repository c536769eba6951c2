/*
 * Checks that a configuration folder has one holder at a time, that taking it clears what
 * interrupted saves left behind, and that a folder which cannot be made is reported as an error.
 * Taking has three outcomes: the lock, a note of who holds it, or an error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "config/instance_lock.hpp"
#include "config_folder.hpp"

namespace brisel::config::testing {
namespace {

using Taken = Result<std::variant<InstanceLock, InstanceLock::Held>>;

// True for the lock alone: a folder that is already held is a successful Result too, but carries
// Held.
bool holds(const Taken& taken) {
  return taken && std::holds_alternative<InstanceLock>(*taken);
}

// The lock belongs to the open file, so a second take in the same process meets it as another
// instance would.
TEST_F(ConfigFolder, OneHolderPerFolderUntilItLetsGo) {
  const fs::path folder = root / "made" / "on demand";
  {
    auto first = InstanceLock::take(folder);
    ASSERT_TRUE(holds(first)) << (first ? "held" : first.error().message());
    EXPECT_EQ(mode(folder / "brisel.lock"), 0600u);
    EXPECT_EQ(readFile(folder / "brisel.lock"), std::to_string(::getpid()) + "\n");

    auto second = InstanceLock::take(folder);
    ASSERT_TRUE(second);
    auto* held = std::get_if<InstanceLock::Held>(&*second);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->pid, ::getpid());
    EXPECT_TRUE(holds(InstanceLock::take(root / "another")));
  }
  EXPECT_TRUE(holds(InstanceLock::take(folder)));  // the first holder has ended
}

TEST_F(ConfigFolder, TakingTheFolderRemovesTemporariesOfKilledSaves) {
  fs::create_directories(dir());
  // Near misses that must stay: config.json.tmp-1234567 ends in seven characters, while the two
  // removed names below end in six, and prompts.tmp-abcdef has six but another base name.
  std::vector<std::string> kept = {
      "brisel.lock",  "config.json", "config.json.tmp", "config.json.tmp-1234567",
      "master.key",   "notes.tmp-abcdef", "prompts.tmp-abcdef"};
  for (const auto& name : kept) writeFile(dir() / name, "x");
  for (const auto& name : {"config.json.tmp-a1B2c3", "master.key.tmp-ZZ9y8x"}) {
    writeFile(dir() / name, "partial");
  }
  auto taken = InstanceLock::take(dir());
  ASSERT_TRUE(holds(taken));
  // entries returns sorted names, so the expected list needs the same order.
  std::ranges::sort(kept);
  EXPECT_EQ(entries(dir()), kept);
}

TEST_F(ConfigFolder, AFolderThatCannotBeMadeIsAnError) {
  // A plain file stands where a parent folder is needed, and the error names that path rather than
  // the brisel folder below it.
  writeFile(root / "plain-file", "");
  auto taken = InstanceLock::take(root / "plain-file" / "brisel");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "mkdir " + (root / "plain-file").string() + ": Not a directory");
}

}  // namespace
}  // namespace brisel::config::testing
