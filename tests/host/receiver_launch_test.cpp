// The launch: the command echo, a launch that fails, which UxPlay is found,
// what it inherits, and the status.
#include "receiver_fixture.hpp"

#include <set>

namespace vistrel::host {
namespace {

// ---- the launch -------------------------------------------------------------------

TEST_F(ReceiverTest, CommandEchoShowsTheProgramAndItsArgumentsUnquoted) {
  // `name`, `audio` and `fps` go into `start()`. `shown_name` is what must follow `-n`, and `tail`
  // is what the audio and frame rate settings add after the video pipeline.
  struct Case {
    std::string name;
    bool audio;
    std::optional<std::uint32_t> fps;
    std::string shown_name;
    Strings tail;
  };
  // Blanks around a name are trimmed, the no-break space (C2 A0) included, while the space inside
  // "Living Room" stays. A rate of 0 counts as given and yields `-fps 0`; only nullopt leaves the
  // option out. The literal is split after `\xBC` because the `c` of "che" would otherwise be read
  // as another hex digit.
  const std::vector<Case> cases = {
      {"  Living Room \xC2\xA0", true, std::nullopt, "Living Room", {}},
      {"\tDen", false, std::nullopt, "Den", {"-as", "0"}},
      {"Kitchen", true, 60u, "Kitchen", {"-fps", "60"}},
      {"K\xC3\xBC" "che \"2\"", false, 0u, "K\xC3\xBC" "che \"2\"", {"-as", "0", "-fps", "0"}},
  };
  std::set<std::string> music_folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The echo is checked as the first event, so events of the previous case have to go first.
    app_->clear();
    ASSERT_EQ(start(c.name, c.audio, c.fps), std::nullopt);
    const Strings args = uxplay_args();
    // No video port was requested, so the one in use is known only from the arguments and is read
    // back to build the expected pipeline.
    const auto port = vrtp_port(args);
    ASSERT_TRUE(port);

    Strings expected = {"-n", c.shown_name, "-nh", "-vrtp", pipeline_tail(*port)};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // The music folder's name differs from run to run, so these four arguments are checked for
    // shape by the helper and then copied into the expectation. With too few arguments the helper
    // returns an empty list, and `at(1)` below throws instead of reading past the end.
    const Strings music = music_file_tail(args);
    expected.insert(expected.end(), music.begin(), music.end());
    EXPECT_EQ(args, expected) << "each argument reaches UxPlay whole";
    const std::filesystem::path music_folder = std::filesystem::path(music.at(1)).parent_path();
    EXPECT_TRUE(std::filesystem::is_directory(music_folder));
    music_folders.insert(music_folder.string());

    // The echo joins the arguments with single spaces and adds no quotes: `-n` and "Living Room"
    // appear as `-n Living Room`, and the quotes in the last case's name stay as typed.
    std::string echo = "$ " + uxplay_.string();
    for (const auto& arg : expected) echo += " " + arg;
    const auto events = app_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "uxplay-log");
    EXPECT_EQ(text_of(events.front().payload), echo);
    EXPECT_TRUE(receiver().stop());
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(music_folder); })) << "the run's music folder stayed";
  }
  EXPECT_EQ(music_folders.size(), cases.size()) << "a start reused another's music folder";
}

TEST_F(ReceiverTest, LaunchFailureNamesTheProgramAndEndsTheRelay) {
  struct Case {
    const char* what;
    std::string content;
    std::filesystem::perms mode;
    int error;
  };
  // Both files exist, so the search finds them and the failure comes from running them. The first
  // lacks the execute bit; the second is executable, but its interpreter does not exist, which the
  // system reports as ENOENT although the script itself is there.
  const std::vector<Case> cases = {
      {"not executable", "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       EACCES},
      {"what it runs is gone", "#!/nonexistent/interpreter\n", std::filesystem::perms::owner_all, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto program = dir_ / "broken" / "uxplay";
    std::filesystem::create_directories(program.parent_path());
    write_file(program, c.content);
    std::filesystem::permissions(program, c.mode);
    // The port is fixed in advance because a failed launch writes no arguments from which it could
    // be read afterwards.
    const std::uint16_t port = free_port();
    EnvScope scope;
    scope.set("VISTREL_UXPLAY", program.string());
    scope.set("VISTREL_VIDEO_PORT", std::to_string(port));
    app_->clear();

    // For the first case this reads "Could not start <program>: Permission denied (os error 13)".
    EXPECT_EQ(start(), "Could not start " + program.string() + ": " + system_text(c.error));
    EXPECT_TRUE(app_->events().empty()) << "no command echo for a launch that failed";
    EXPECT_FALSE(receiver().status().running);
    expect_run_wound_down(port);
    // Nothing is left to stop, so `stop()` answers false, where it answers true after a launch
    // that worked.
    EXPECT_FALSE(receiver().stop());
  }
}

TEST(FindUxplay, TakesTheFirstRegularFileInSearchOrder) {
  TempDir dir;
  const auto own = install_standin_uxplay(dir / "app" / "uxplay");
  const auto named = install_standin_uxplay(dir / "named");
  const auto first_on_path = install_standin_uxplay(dir / "path1");
  const auto second_on_path = install_standin_uxplay(dir / "path2");
  std::filesystem::create_directories(dir / "empty");
  // This one tree serves two cases: a folder sits where the application's own program file would
  // be, and `folder-app` itself is used as a named path that is not a file.
  std::filesystem::create_directories(dir / "folder-app" / "uxplay" / "uxplay");
  const std::string path1 = (dir / "path1").string();
  const std::string path2 = (dir / "path2").string();
  const std::string empty = (dir / "empty").string();
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> app_dir;
    std::optional<std::string> named;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> found;
  };
  // Candidates further down the search order are left in place, so the result proves precedence
  // and not mere presence. In the PATH case, `path2` stands before `path1` and both hold a
  // program, so the expected result is the one in `path2`.
  const std::vector<Case> cases = {
      {"the application's own copy comes first", dir / "app", named.string(), path1, own},
      {"the named file without an own copy", dir / "empty", named.string(), path1, named},
      {"the named file when the application folder is unknown", std::nullopt, named.string(), path1, named},
      {"an own copy that is a folder does not count", dir / "folder-app", named.string(), path1, named},
      {"a named folder is skipped", std::nullopt, (dir / "folder-app").string(), path1, first_on_path},
      {"a named file that does not exist is skipped", std::nullopt, (dir / "nothing").string(), path1, first_on_path},
      {"an empty name is skipped", std::nullopt, "", path1, first_on_path},
      {"PATH is searched in order", std::nullopt, std::nullopt, empty + ":" + path2 + ":" + path1, second_on_path},
      {"empty PATH entries are not the current folder", std::nullopt, std::nullopt, "::" + path1 + ":", first_on_path},
      {"nothing anywhere", dir / "empty", std::nullopt, empty, std::nullopt},
      {"no PATH at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables are set or unset for each case, so a UxPlay installed on the test machine
    // cannot be found by accident.
    ScopedEnv named_env("VISTREL_UXPLAY", c.named);
    ScopedEnv path_env("PATH", c.path);
    EXPECT_EQ(find_uxplay(HostPaths{c.app_dir, dir / "data"}), c.found);
  }
}

// The variables of a running process, read from the system.
std::map<std::string, std::string> environment_of(int pid) {
  std::map<std::string, std::string> values;
  auto text = read_file("/proc/" + std::to_string(pid) + "/environ");
  // An unreadable process gives an empty map, which lets a caller poll until the variables appear.
  if (!text) return values;
  std::size_t from = 0;
  while (from < text->size()) {
    // Entries are separated by NUL bytes; the last one may lack its terminator and then runs to
    // the end of the text.
    auto end = text->find('\0', from);
    if (end == std::string::npos) end = text->size();
    std::string entry = text->substr(from, end - from);
    // Only the first equals sign splits an entry, so `A=b=c` gives `A` the value `b=c`. An entry
    // without one is skipped.
    auto equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
    from = end + 1;
  }
  return values;
}

TEST_F(ReceiverTest, UxPlayFindsTheGStreamerShippedBesideIt) {
  const Strings gstreamer_variables = {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",
                                       "GST_REGISTRY_1_0"};
  env_.set("VISTREL_TEST_MARKER", "passed on");
  for (const bool shipped : {true, false}) {
    SCOPED_TRACE(shipped ? "plugin folder beside UxPlay" : "no plugin folder");
    const auto folder = dir_ / (shipped ? "bundle" : "bare");
    const auto program = install_standin_uxplay(folder);
    if (shipped) std::filesystem::create_directories(folder / "lib" / "gstreamer-1.0");
    EnvScope scope;
    // Values inherited from the test machine are cleared: they could pass for the host's own
    // settings in the first round and would break the check for absence in the second.
    for (const auto& name : gstreamer_variables) scope.set(name, std::nullopt);
    scope.set("VISTREL_UXPLAY", program.string());

    ASSERT_EQ(start(), std::nullopt);
    // Read once the stand-in runs under UxPlay's name, not while it execs.
    const int pid = uxplay_pid();
    ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "uxplay\n"; }));
    // The new name shows a moment before the new environment does.
    std::map<std::string, std::string> environment;
    // The lambda keeps its last reading in `environment`. The result of the wait is not checked
    // here, because an empty map fails the marker check that follows.
    eventually([&] { return !(environment = environment_of(pid)).empty(); });
    EXPECT_EQ(environment.count("VISTREL_TEST_MARKER") ? environment.at("VISTREL_TEST_MARKER") : "", "passed on");
    if (shipped) {
      const std::string plugins = (folder / "lib" / "gstreamer-1.0").string();
      // Both search paths name the shipped folder, so GStreamer does not fall back to the system's
      // plugins. The registry is a file that gets written, so it belongs in the data folder and
      // not beside the program.
      const std::map<std::string, std::string> expected = {
          {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
          {"GST_PLUGIN_PATH_1_0", plugins},
          {"GST_PLUGIN_SCANNER_1_0", (folder / "gst-plugin-scanner").string()},
          {"GST_REGISTRY_1_0", (dir_ / "data" / "gst-registry.bin").string()},
      };
      for (const auto& [name, value] : expected) {
        ASSERT_TRUE(environment.count(name)) << name;
        EXPECT_EQ(environment.at(name), value) << name;
      }
      EXPECT_EQ(platform::file_kind(dir_ / "data"), platform::FileKind::directory);
    } else {
      for (const auto& name : gstreamer_variables) EXPECT_FALSE(environment.count(name)) << name;
    }
    EXPECT_TRUE(receiver().stop());
    // The second round starts without a data folder, so nothing the first run left there can
    // influence it. The run is stopped before its files are removed.
    std::filesystem::remove_all(dir_ / "data");
  }
}

TEST_F(ReceiverTest, UxPlayGetsNoDescriptorOfTheHostBeyondItsStandardThree) {
  // The video port's listening socket above all: a UxPlay holding it would
  // keep the port open after the relay let go of it.
  ASSERT_EQ(start(), std::nullopt);
  const int pid = uxplay_pid();
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  ASSERT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "uxplay\n"; }));
  // A descriptor may close between being listed and being resolved; its target is then an empty
  // string. If the folder cannot be opened, the map stays empty.
  auto listing = [&] {
    std::map<std::string, std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored))
      found[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ignored).string();
    return found;
  };
  // The kernel renames the process during exec a moment before it closes the
  // shell's close-on-exec descriptors, so the count may take a moment to settle.
  std::map<std::string, std::string> open;
  eventually([&] { return (open = listing()).size() == 3; });
  std::string seen;
  for (const auto& [fd, target] : open) seen += fd + " -> " + target + "\n";
  ASSERT_EQ(open.size(), 3u) << seen;
  // The count alone does not show which numbers are open. A missing one is looked up as an empty
  // string here and fails its check.
  EXPECT_EQ(open["0"], "/dev/null");
  EXPECT_TRUE(open["1"].starts_with("/dev/pts/")) << "standard output is a terminal, so UxPlay writes it line by line: "
                                                 << open["1"];
  EXPECT_TRUE(open["2"].starts_with("pipe:")) << open["2"];
}

// ---- status ----------------------------------------------------------------------------

TEST_F(ReceiverTest, StatusIsLookedUpAfreshEachTime) {
  struct Case {
    const char* what;
    bool bonjour;
    bool uxplay;
    bool running;
    std::string json;
  };
  // `available` speaks of UxPlay alone and `bonjourMissing` of Bonjour alone. Losing either during
  // a run does not change `running`, as the last case shows.
  const std::vector<Case> cases = {
      {"idle, all present", true, true, false, R"({"running":false,"available":true,"bonjourMissing":false})"},
      {"UxPlay missing", true, false, false, R"({"running":false,"available":false,"bonjourMissing":false})"},
      {"Bonjour missing", false, true, false, R"({"running":false,"available":true,"bonjourMissing":true})"},
      {"both missing", false, false, false, R"({"running":false,"available":false,"bonjourMissing":true})"},
      {"running", true, true, true, R"({"running":true,"available":true,"bonjourMissing":false})"},
      {"running, then both went missing", false, false, true,
       R"({"running":true,"available":false,"bonjourMissing":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvScope scope;
    // The run starts while both programs are still present; the last case takes them away only
    // afterwards.
    if (c.running) {
      ASSERT_EQ(start(), std::nullopt);
    }
    if (!c.bonjour) remove_bonjour();
    if (!c.uxplay) hide_uxplay(scope);
    // The same receiver serves all the cases, so an answer remembered from an earlier one would
    // show up as a mismatch.
    EXPECT_EQ(core::encode_receiver_status(receiver().status()), c.json);
    // The result is ignored because the idle cases have nothing to stop. The probe file is then
    // put back for the next case.
    receiver().stop();
    restore_bonjour();
  }
}

}  // namespace
}  // namespace vistrel::host
