/*
 * Checks how the engine's state and the approval records reach the disk. save_state writes a given
 * state and leaves memory alone, while commit_state_change applies a change, saves it and keeps it
 * in memory only if both steps succeed. Approval records are files whose names come from a digest
 * of the release's stored form, so the tests compare names as well as contents. Every test gets a
 * new data root with its own engine.
 */
#include "engine/state_persistence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/record_io.h"
#include "storage/atomic_write.h"
#include "storage/data_root_layout.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::TestDataRoot;
using test_support::write_file;

// Two different digests, so an archive's and a file's cannot be mixed up unnoticed.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A release whose stored form is known byte for byte (see kMoonlitForm).
records::Release moonlit() {
  // Every value here feeds the digest in kMoonlitRecordName, so changing one means computing that
  // name anew. The quotes in the title and the slash and newline in the changelog are there
  // because JSON writers differ in how they escape them.
  records::Release release;
  release.id = "moonlit";
  release.title = "Moonlit \"Run\"";
  release.version = "1.0.0";
  release.protocol = "vantmoor-1";
  release.archiveUrl = "https://127.0.0.1/distribution/stable/files/" + kDigestA + "/moonlit.zip";
  release.archiveSha256 = kDigestA;
  release.archiveSize = 1234;
  release.unpackedSize = 5678;
  release.executable = "bin/moonlit.exe";
  release.files = {{"bin/moonlit.exe", kDigestB, 5678}};
  release.changelog = "First/release\n";
  release.adapter = "native";
  return release;
}

// SHA-256 of the stored form {"id":"moonlit",...,"adapter":"native","localOnly":false},
// computed outside this code base.
constexpr const char* kMoonlitRecordName =
    "771d320c0ec4643132f62aa813fed660f4a2adf5ca073e436d81d47a2062754f.json";

std::string serialized(const records::PersistentState& state) {
  std::string json;
  records::serialize_persistent_state(state, json);
  return json;
}

// Differs from a fresh state in its installed game and sequence, so a test can tell whether memory
// was replaced.
records::PersistentState sample_state() {
  records::PersistentState state;
  state.settings.channel = "stable";
  state.installed["moonlit"].current = moonlit();
  state.highestSequences["stable"] = 5;
  return state;
}

class StatePersistenceTest : public ::testing::Test {
 protected:
  // Must be declared first: the engine reference and the path below are initialized from it.
  TestDataRoot data;
  Engine& engine = *data.engine;
  fs::path state_file = data.root() / "state.json";
};

TEST_F(StatePersistenceTest, SaveWritesTheCompactStateAndLeavesNoTemporaryFile) {
  records::PersistentState state = sample_state();
  ASSERT_TRUE(save_state(engine, state).ok());
  EXPECT_EQ(read_file(state_file), serialized(state));
  // The full listing would also reveal a temporary file left behind under any name.
  EXPECT_EQ(folder_names(data.root()), (std::vector<std::string>{"approvals", "downloads", "games",
                                                                 "launcher.lock", "state.json"}));
  EXPECT_EQ(*engine.state().lock(), test_support::fresh_state());  // memory is the caller's
}

TEST_F(StatePersistenceTest, AStateOfExactlyTheLimitIsWrittenAndOneByteMoreIsRefused) {
  records::PersistentState state = sample_state();
  // Each "p" adds one byte to the JSON. If the state took 600 bytes without a player name, the
  // name would get STATE_SIZE_LIMIT - 600 letters and the total would be the limit exactly; the
  // next line confirms it.
  state.settings.playerName = std::string(STATE_SIZE_LIMIT - serialized(state).size(), 'p');
  ASSERT_EQ(serialized(state).size(), STATE_SIZE_LIMIT);
  ASSERT_TRUE(save_state(engine, state).ok());
  EXPECT_EQ(fs::file_size(state_file), STATE_SIZE_LIMIT);

  std::string written = read_file(state_file);
  // One byte over the limit. The refusal has to come before the file is touched, as the comparison
  // below shows.
  state.settings.playerName += 'p';
  auto saved = save_state(engine, state);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Launcher state is full. Your existing installation is unchanged.");
  EXPECT_EQ(read_file(state_file), written);
}

TEST_F(StatePersistenceTest, AFailedSaveLeavesMemoryAndStateJsonAsTheyWere) {
  // Puts the sample into memory and on disk together, so both have a known value to fall back to.
  ASSERT_TRUE(
      commit_state_change(engine, [](records::PersistentState& s) { s = sample_state(); }).ok());
  const records::PersistentState before = sample_state();
  const std::string before_bytes = read_file(state_file);
  ASSERT_EQ(before_bytes, serialized(before));

  // Used twice, first with the file blocked and then with it free, so the only difference between
  // failure and success is the disk.
  auto raise_sequence = [](records::PersistentState& s) { s.highestSequences["stable"] = 9; };
  // A folder in the temporary file's place makes the write fail while state.json itself stays
  // readable.
  fs::create_directory(storage::temporary_path_for(state_file));
  auto failed = commit_state_change(engine, raise_sequence);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Cannot write launcher state: Is a directory (os error 21)");
  EXPECT_EQ(*engine.state().lock(), before);
  EXPECT_EQ(read_file(state_file), before_bytes);

  // A change that fails itself saves nothing either.
  auto refused = commit_state_change(engine, [](records::PersistentState& s) -> Result<void> {
    // Alters the state before failing. The installed game is still there afterwards, so a
    // half-done change does not reach the engine's memory.
    s.installed.clear();
    return Failure{"Invalid game ID"};
  });
  EXPECT_EQ(refused.error(), "Invalid game ID");
  EXPECT_EQ(*engine.state().lock(), before);

  // With the obstacle gone the same change succeeds, so the earlier failure left nothing behind
  // that blocks later saves.
  fs::remove(storage::temporary_path_for(state_file));
  ASSERT_TRUE(commit_state_change(engine, raise_sequence).ok());
  EXPECT_EQ(engine.state().lock()->highestSequences.at("stable"), 9u);
  EXPECT_EQ(read_file(state_file), serialized(*engine.state().lock()));
  EXPECT_FALSE(fs::exists(storage::temporary_path_for(state_file)));
}

TEST_F(StatePersistenceTest, SaveRefusesAStateFileThatIsALink) {
  write_file(data.root() / "elsewhere.json", "keep");
  // The target exists and is writable, so a save that followed the link would overwrite "keep".
  fs::create_symlink(data.root() / "elsewhere.json", state_file);
  EXPECT_EQ(save_state(engine, sample_state()).error(), storage::LINK_REFUSED_MESSAGE);
  EXPECT_EQ(read_file(data.root() / "elsewhere.json"), "keep");
}

TEST_F(StatePersistenceTest, TheApprovalRecordIsNamedByTheDigestOfTheStoredForm) {
  auto path = approval_record_path(engine, moonlit());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, data.root() / "approvals" / kMoonlitRecordName);
}

TEST_F(StatePersistenceTest, OneChangedByteOfTheStoredFormNamesAnotherRecord) {
  // Each entry alters the stored form in one place: a letter's case, a size raised by one, a flag,
  // or a listing that is present but empty instead of absent.
  const std::vector<std::function<void(records::Release&)>> changes = {
      [](records::Release& r) { r.changelog += "."; },
      [](records::Release& r) { r.changelog.back() = '\r'; },
      [](records::Release& r) { r.title[0] = 'm'; },
      [](records::Release& r) { r.archiveSize = 1235; },
      [](records::Release& r) { r.files[0].size = 5679; },
      [](records::Release& r) { r.localOnly = true; },
      [](records::Release& r) { r.listing = records::Listing{}; },
  };
  // Starts with the unchanged release's name. A set drops duplicates, so it grows only when a
  // change yields a new name.
  std::set<fs::path> names = {approval_record_path(engine, moonlit()).value()};
  for (const auto& change : changes) {
    records::Release changed = moonlit();
    change(changed);
    names.insert(approval_record_path(engine, changed).value());
  }
  // Seven changes and the original give eight names, which proves that they differ from each other
  // and not just from the original.
  EXPECT_EQ(names.size(), changes.size() + 1);
  EXPECT_EQ(approval_record_path(engine, moonlit()).value(),
            approval_record_path(engine, moonlit()).value());
}

TEST_F(StatePersistenceTest, TheApprovalRecordHoldsTheEnvelopeBytesAsReceived) {
  // Odd spacing, a line break and another key order than in the second envelope: parsing and
  // writing it again would alter these bytes.
  const std::string first = "{ \"signature\" : \"c2ln\",\n  \"payload\": \"e30=\" }\n";
  const std::string second = R"({"payload":"e30=","signature":"c2lnMg=="})";
  ASSERT_TRUE(write_approval_record(engine, moonlit(), first).ok());
  fs::path record = data.root() / "approvals" / kMoonlitRecordName;
  EXPECT_EQ(read_file(record), first);
  // The name depends on the release and not on the envelope, so the second write replaces the
  // first record and one file remains.
  ASSERT_TRUE(write_approval_record(engine, moonlit(), second).ok());
  EXPECT_EQ(read_file(record), second);
  EXPECT_EQ(folder_names(data.root() / "approvals"), std::vector<std::string>{kMoonlitRecordName});
}

}  // namespace
}  // namespace vantmoor::engine
