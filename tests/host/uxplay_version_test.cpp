// Asking UxPlay for its version: the stand-in answers -v as each release
// does (or as a broken one would), and the answer is remembered per file.
#include "host/uxplay_version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/uxplay_launch.hpp"
#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;

class VersionProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uxplay_ = install_standin_uxplay(dir_ / "bin");
    // Settings inherited from the surrounding shell would change what the copy answers; env_ puts
    // them back when the fixture is destroyed.
    env_.clear_standin_uxplay_settings();
  }

  platform::ChildSpec spec() { return uxplay_child_spec(uxplay_, HostPaths{std::nullopt, dir_ / "data"}); }

  // Members are destroyed in reverse order, so the environment is restored first and the folder is
  // removed last.
  TempDir dir_;
  std::filesystem::path uxplay_;
  EnvScope env_;
};

TEST_F(VersionProbeTest, ReadsTheVersionFromWhatUxPlayPrints) {
  // A text that is set wins over the version, and nullopt unsets the variable.
  struct Case {
    const char* what;
    std::optional<std::string> version;  // STANDIN_UXPLAY_VERSION
    std::optional<std::string> text;     // STANDIN_UXPLAY_VERSION_TEXT
    std::optional<core::UxplayVersion> expected;
    std::string first_line;
  };
  // The doubled backslashes reach the child as escapes, which it decodes itself. In the last row
  // \xff and \xfe become two invalid bytes, and each is expected back as one U+FFFD (EF BF BD).
  const std::vector<Case> cases = {
      {"Debian 12's release", "1.62", std::nullopt, core::UxplayVersion{1, 62},
       "UxPlay version 1.62; for help, use option \"-h\""},
      {"a point release", "1.73.7", std::nullopt, core::UxplayVersion{1, 73, 7},
       "UxPlay version 1.73.7; for help, use option \"-h\""},
      {"the configuration-file line first", std::nullopt,
       "UxPlay: reading configuration from /root/.uxplayrc\\nUxPlay version 1.71; for help, use option \"-h\"\\n",
       core::UxplayVersion{1, 71}, "UxPlay: reading configuration from /root/.uxplayrc"},
      {"nonsense", std::nullopt, "Segmentation fault\\n", std::nullopt, "Segmentation fault"},
      {"nothing at all", std::nullopt, "", std::nullopt, ""},
      {"a line that is not UTF-8", std::nullopt, "\\xff\\xfe version?\\n", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD version?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Scoped to one pass of the loop, so no case sees the variables of the one before.
    EnvScope scope;
    scope.set("STANDIN_UXPLAY_VERSION", c.version);
    scope.set("STANDIN_UXPLAY_VERSION_TEXT", c.text);
    auto probed = probe_uxplay_version(spec());
    // An answer without a recognisable version is still a successful probe; only its version is
    // empty.
    ASSERT_TRUE(probed.ok()) << probed.reason();
    const auto& answer = probed.value();
    EXPECT_EQ(answer.version, c.expected);
    EXPECT_EQ(answer.first_line, c.first_line);
  }
  // Zombies count as children too, so an empty list means each probe was also reaped.
  EXPECT_TRUE(eventually([] { return child_processes().empty(); })) << "a probe was left behind";
}

TEST_F(VersionProbeTest, AProbeThatNeverAnswersIsEndedWithinTheLimit) {
  EnvScope scope;
  scope.set("STANDIN_UXPLAY_PROBE_HANG", "1");
  const auto before = std::chrono::steady_clock::now();
  auto probed = probe_uxplay_version(spec(), 300ms);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.reason(),
            "UxPlay (" + uxplay_.string() + ") did not answer when asked for its version, so it was not started.");
  // Far above the 300 ms limit, to leave room for a busy machine.
  EXPECT_LT(took, 5s) << "the probe was not bounded";
  // Checked without polling: the child must be ended and reaped by the time the probe returns.
  EXPECT_TRUE(child_processes().empty()) << "the hanging probe is still there";
}

TEST_F(VersionProbeTest, AProgramThatCannotStartIsNamedInTheError) {
  // The file still exists but has no execute bit, so starting it fails even for root.
  std::filesystem::permissions(uxplay_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto probed = probe_uxplay_version(spec());
  ASSERT_FALSE(probed.ok());
  EXPECT_TRUE(probed.reason().starts_with("Could not start " + uxplay_.string() + ": Permission denied"))
      << probed.reason();
}

TEST_F(VersionProbeTest, TheAnswerIsRememberedUntilTheFileChanges) {
  // A UxPlay that counts how often it is asked.
  const auto counter = dir_ / "asked";
  const auto program = dir_ / "bin" / "counting-uxplay";
  auto write_program = [&](const std::string& version) {
    write_file(program, "#!/bin/sh\necho x >> '" + counter.string() + "'\necho 'UxPlay version " + version +
                            "; for help, use option \"-h\"'\n");
    // A newly written file is not executable; later rewrites truncate it in place and keep these
    // bits.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  };
  // One line per run; before the first run there is no file, which counts as 0.
  auto asked = [&] { return split_lines(read_file(counter).value_or("")).size(); };
  auto version_of = [&](UxplayVersionCache& cache, std::chrono::milliseconds limit = kVersionProbeLimit) {
    auto spec = uxplay_child_spec(program, HostPaths{});
    auto told = cache.version_of(program, spec, limit);
    // A failed probe and an unrecognised answer both come out as nullopt here.
    return told.ok() ? told.value().version : std::nullopt;
  };

  UxplayVersionCache cache;
  write_program("1.62");
  EXPECT_EQ(version_of(cache), (core::UxplayVersion{1, 62}));
  EXPECT_EQ(version_of(cache), (core::UxplayVersion{1, 62}));
  EXPECT_EQ(asked(), 1u) << "the second start asked again";

  // An upgrade in place: another size and time.
  write_program("1.73.7");
  // Rewrites can follow each other within the file system's time resolution, so the time is moved
  // on explicitly. The offsets grow from 2 to 4 to 6 seconds because each write first resets the
  // time to now.
  std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) + 2s);
  EXPECT_EQ(version_of(cache), (core::UxplayVersion{1, 73, 7}));
  EXPECT_EQ(asked(), 2u);

  // A probe that failed is tried again next time.
  write_file(program, "#!/bin/sh\nsleep 30\n");
  std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) + 4s);
  EXPECT_EQ(version_of(cache, 200ms), std::nullopt);
  write_program("1.71.1");
  std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) + 6s);
  EXPECT_EQ(version_of(cache), (core::UxplayVersion{1, 71, 1}));
}

}  // namespace
}  // namespace vistrel::host
