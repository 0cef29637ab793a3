// Bonjour: the probe that tells whether it is there, and its installer.
#include "receiver_fixture.hpp"

namespace vistrel::host {
namespace {

// ---- Bonjour ------------------------------------------------------------------------

// A listening Unix socket at `path`, as the daemon's own.
void make_unix_socket(const std::filesystem::path& path, std::optional<platform::Socket>& keep) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The caller's optional takes the descriptor before the next assertions, because a failing
  // ASSERT returns from this helper at once. It also keeps the socket listening after the helper
  // returns.
  keep.emplace(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the size less one keep the path NUL-terminated. A path too long for
  // sun_path would be cut, and the socket would then appear under another name than the test looks
  // for.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
}

// Links are followed, so what counts is the thing at the end: a link to a folder is as missing as
// the folder itself, and so is a link whose target does not exist. The kind of file matters only
// for folders; a plain file counts as present.
TEST(Bonjour, CountsAsMissingUnlessTheProbeIsThereAndNoFolder) {
  enum class Probe { absent, file, socket, folder, link_to_socket, link_to_folder, dangling_link };
  struct Case {
    const char* what;
    Probe probe;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"nothing there", Probe::absent, true},
      {"the daemon's socket", Probe::socket, false},
      {"a regular file", Probe::file, false},
      {"a folder of that name", Probe::folder, true},
      {"a link to the socket", Probe::link_to_socket, false},
      {"a link to a folder", Probe::link_to_folder, true},
      {"a link to nothing", Probe::dangling_link, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto probe = dir / "socket";
    // Declared outside the switch so that the socket is still listening when missing() is asked.
    std::optional<platform::Socket> listening;
    switch (c.probe) {
      case Probe::absent: break;
      case Probe::file: write_file(probe, ""); break;
      case Probe::socket: make_unix_socket(probe, listening); break;
      case Probe::folder: std::filesystem::create_directory(probe); break;
      case Probe::link_to_socket:
        make_unix_socket(dir / "real", listening);
        std::filesystem::create_symlink(dir / "real", probe);
        break;
      case Probe::link_to_folder:
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_symlink(dir / "real", probe);
        break;
      // Nothing creates "real" in this case, so the link has no target.
      case Probe::dangling_link: std::filesystem::create_symlink(dir / "real", probe); break;
    }
    EXPECT_EQ(Bonjour(BonjourConfig{probe, "pkcon", {}}).missing(), c.missing);
  }
}

// The exit code goes into the error text but does not decide the result: exit 1 with the probe in
// place gives no error, exit 0 without it does.
TEST(Bonjour, InstallSucceedsExactlyWhenTheProbeIsThereAfterwards) {
  struct Case {
    const char* what;
    std::string script_body;  // $PROBE is the probe's path
    std::optional<std::string> error;
  };
  // A death by signal is reported the way a shell does, as 128 plus the signal number: KILL is 9,
  // hence 137. The bodies that install create an empty regular file, which is enough to count as
  // present.
  const std::vector<Case> cases = {
      {"exit 0 without installing", "exit 0", "Installing Bonjour failed (exit code: 0)."},
      {"exit 100 without installing", "exit 100", "Installing Bonjour failed (exit code: 100)."},
      {"killed without installing", "kill -KILL $$", "Installing Bonjour failed (exit code: 137)."},
      {"installs and exits 0", ": > \"$PROBE\"; exit 0", std::nullopt},
      {"installs but exits 1", ": > \"$PROBE\"; exit 1", std::nullopt},
      {"leaves a folder where the socket belongs", "mkdir \"$PROBE\"; exit 0",
       "Installing Bonjour failed (exit code: 0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto probe = dir / "socket";
    const auto installer = dir / "pkcon";
    const auto args_file = dir / "installer-args";
    // The arguments are recorded before the body runs, since the body may exit or kill its own
    // shell. One argument per line shows where each begins and ends.
    write_file(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\nPROBE='" +
                              probe.string() + "'\n" + c.script_body + "\n");
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

    // Configured by path and found on PATH, both.
    for (const bool by_path : {true, false}) {
      SCOPED_TRACE(by_path ? "installer named by path" : "installer found on PATH");
      // The first pass may have left a file or a folder here. A leftover file would make the
      // second pass succeed even if its installer did nothing.
      std::filesystem::remove_all(probe);
      // Without this, the first pass's record could hide an installer that was not run in the
      // second.
      std::filesystem::remove(args_file);
      // The test's folder comes first so that its pkcon is found before an installed one; the
      // system folders stay for commands such as mkdir.
      ScopedEnv path("PATH", (dir.path().string() + ":/usr/bin:/bin"));
      Bonjour bonjour(BonjourConfig{probe, by_path ? installer.string() : "pkcon", {"-y", "install", "avahi-daemon"}});
      EXPECT_EQ(bonjour.install(), c.error);
      EXPECT_EQ(read_file(args_file), "-y\ninstall\navahi-daemon\n");
    }
  }
}

// The message carries only the last part of a configured path: /nonexistent/sbin/pkcon is reported
// as pkcon.
TEST(Bonjour, InstallerThatCannotRunIsNamedInTheMessage) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "bin");
  write_file(dir / "bin" / "pkcon", "#!/bin/sh\nexit 0\n");
  // With no execute bit set for anyone, running the file fails with EACCES, even for root.
  std::filesystem::permissions(dir / "bin" / "pkcon",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directory(dir / "folder" );
  // A folder that matches the name must be passed over in the search and end as "not found", not
  // as a permission error.
  std::filesystem::create_directory(dir / "folder" / "pkcon");
  struct Case {
    const char* what;
    std::string installer;
    // An empty optional stands for PATH being unset, as opposed to set to a folder without the
    // program.
    std::optional<std::string> path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not on PATH", "pkcon", (dir / "empty").string(), "Could not run pkcon: program not found"},
      {"no PATH at all", "pkcon", std::nullopt, "Could not run pkcon: program not found"},
      {"only a folder of that name on PATH", "pkcon", (dir / "folder").string(),
       "Could not run pkcon: program not found"},
      {"named by a path that does not exist", "/nonexistent/sbin/pkcon", "/usr/bin:/bin",
       "Could not run pkcon: program not found"},
      {"found but not executable", "pkcon", (dir / "bin").string(), "Could not run pkcon: " + system_text(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path("PATH", c.path);
    Bonjour bonjour(BonjourConfig{dir / "socket", c.installer, {"-y", "install", "avahi-daemon"}});
    EXPECT_EQ(bonjour.install(), c.error);
  }
}

}  // namespace
}  // namespace vistrel::host
