// Files, environment, folders, random bytes and the Bonjour probe against
// the real file system.
#include <gtest/gtest.h>

#include <set>

#include "core/windows_rules.hpp"
#include "host/win32/bonjour_win32.hpp"
#include "windows_support.hpp"

namespace vistrel::platform {
namespace {

using namespace windows_testing;

// Checks that the kind comes from what is on disk and not from the name, so a folder called
// folder.exe still counts as a directory. Non-ASCII names go in as UTF-8 to cover the conversion
// to wide paths.
TEST(FileKinds, OfWhatIsOnDisk) {
  ScratchFolder scratch;
  scratch.touch("file.exe");
  // The literal is split because a hex escape takes every hex digit after it: unsplit, \xBC would
  // swallow the "c" of "che". This call also creates the parent folder that a later case expects
  // to be a directory.
  scratch.touch("K\xC3\xBC" "che\\n\xC3\xA4me.dll");
  std::filesystem::create_directories(scratch.path() / "folder.exe");
  struct Case {
    std::string relative;
    FileKind expected;
  };
  // A path below a regular file, such as file.exe\below, must count as missing.
  const std::vector<Case> cases = {
      {"file.exe", FileKind::regular},
      {"K\xC3\xBC" "che\\n\xC3\xA4me.dll", FileKind::regular},
      {"folder.exe", FileKind::directory},
      {"K\xC3\xBC" "che", FileKind::directory},
      {"missing.exe", FileKind::missing},
      {"missing\\file.exe", FileKind::missing},
      {"file.exe\\below", FileKind::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(file_kind(from_utf8(core::windows_join(utf8(scratch.path()), c.relative))), c.expected);
  }
}

TEST(Environment, UnsetEmptyAndSetAreTold) {
  struct Case {
    std::optional<std::string> value;
  };
  // Unset and empty must stay distinct: nullopt against "". The 5000-character value checks that
  // long text comes back whole.
  const std::vector<Case> cases = {{std::nullopt}, {""}, {"5000"}, {"W\xC3\xBCrfel \xE2\x82\xAC"}, {std::string(5000, 'p')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Declared inside the loop, so the previous value is restored before the next case starts.
    ScopedEnv setting("VISTREL_TEST_VALUE", c.value);
    EXPECT_EQ(get_env("VISTREL_TEST_VALUE"), c.value);
  }
}

TEST(Folders, DataFolderIsLocalAppDataJoinedWithTheId) {
  auto folder = app_data_dir("com.vistrel.app");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->filename(), "com.vistrel.app");
  auto local = get_env("LOCALAPPDATA");
  // Without LOCALAPPDATA there is nothing to compare against, so only the folder name is checked.
  if (local) {
    EXPECT_EQ(utf8(*folder), core::windows_join(*local, "com.vistrel.app"));
  }
  auto exe = executable_dir();
  ASSERT_TRUE(exe.has_value());
  // Ties the test to its own binary's name: renaming windows_tests.exe breaks this check.
  EXPECT_EQ(file_kind(*exe / "windows_tests.exe"), FileKind::regular);
}

TEST(Random, BytesDiffer) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 8; ++i) {
    auto bytes = random_bytes(16);
    ASSERT_EQ(bytes.size(), 16u);
    seen.insert(bytes);
  }
  // The set drops duplicates, so 8 entries mean that no two draws were equal. With 16 bytes each,
  // a chance repeat is negligible.
  EXPECT_EQ(seen.size(), 8u);
}

// The probe of %SystemRoot%\System32\dnssd.dll with the real file system.
TEST(BonjourProbe, FollowsSystemRoot) {
  ScratchFolder scratch;
  auto with_library = scratch.path() / "with";
  auto with_folder = scratch.path() / "folder";
  auto empty_root = scratch.path() / "empty";
  scratch.touch("with\\System32\\dnssd.dll");
  std::filesystem::create_directories(with_folder / "System32" / "dnssd.dll");
  std::filesystem::create_directories(empty_root / "System32");
  auto cwd_with_library = scratch.path() / "cwd";
  scratch.touch("cwd\\System32\\dnssd.dll");

  struct Case {
    const char* name;
    std::optional<std::string> system_root;
    // nullopt leaves the current folder as it is.
    std::optional<std::filesystem::path> current_dir;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"library present", utf8(with_library), {}, false},
      {"ends in a backslash", utf8(with_library) + "\\", {}, false},
      {"a folder named dnssd.dll", utf8(with_folder), {}, true},
      {"no library", utf8(empty_root), {}, true},
      {"no such root", utf8(scratch.path() / "nowhere"), {}, true},
      // Empty: the relative System32\dnssd.dll, against the current folder.
      {"empty, current folder has it", "", cwd_with_library, false},
      {"empty, current folder lacks it", "", empty_root / "System32", true},
  };
  auto saved_dir = std::filesystem::current_path();
  // Built once, before SystemRoot changes, so the cases pass only if missing() looks at the
  // variable on each call.
  host::Bonjour bonjour(host::windows_bonjour_config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv root("SystemRoot", c.system_root);
    // In the last case the current folder is empty\System32, so the relative path leads to
    // empty\System32\System32\dnssd.dll, which does not exist.
    if (c.current_dir) std::filesystem::current_path(*c.current_dir);
    EXPECT_EQ(bonjour.missing(), c.missing);
    std::filesystem::current_path(saved_dir);
  }
  // Unset: C:\Windows\System32\dnssd.dll, whatever this machine has there.
  ScopedEnv unset("SystemRoot", std::nullopt);
  auto kind = file_kind("C:\\Windows\\System32\\dnssd.dll");
  // A directory at that path counts as missing, just like no entry at all.
  EXPECT_EQ(bonjour.missing(), kind != FileKind::regular && kind != FileKind::other);
}

// winget is looked for by bare name with ".exe", never in the current folder.
TEST(BonjourInstall, InstallerLookupAndOutcome) {
  ScratchFolder scratch;
  auto tools = scratch.path() / "tools";
  std::filesystem::create_directories(tools);
  // The copy carries ".exe" while the configured installer name does not, so the lookup has to add
  // it.
  std::filesystem::copy_file(standin_uxplay(), tools / "fakewinget.exe");
  auto root = scratch.path() / "root";
  std::filesystem::create_directories(root / "System32");
  ScopedEnv system_root("SystemRoot", utf8(root));

  struct Case {
    const char* name;
    std::string path;
    std::string exit_setting;
    bool library_present;
    // nullopt means success. The library's presence decides, not the exit code: 0 without the
    // library fails, 3 with it succeeds.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not found", utf8(scratch.path() / "empty"), "0", false, "Could not run fakewinget: program not found"},
      {"found, library still absent", "\"" + utf8(tools) + "\"", "0", false, "Installing Bonjour failed (exit code: 0)."},
      {"found, top bit set", utf8(tools), "0xC0000005", false, "Installing Bonjour failed (exit code: 0xc0000005)."},
      {"failure code but library present", utf8(tools), "3", true, std::nullopt},
  };
  auto saved_dir = std::filesystem::current_path();
  // This folder holds fakewinget.exe, so the "not found" case would fail if the current folder
  // were searched.
  std::filesystem::current_path(tools);  // the current folder is not searched
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    ScopedEnv code("STANDIN_UXPLAY_EXIT", c.exit_setting);
    ScopedEnv sleep("STANDIN_UXPLAY_SLEEP", "0");
    std::error_code ignored;
    std::filesystem::remove(root / "System32" / "dnssd.dll", ignored);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // install() runs.
    if (c.library_present) std::ofstream(root / "System32" / "dnssd.dll") << "x";
    auto config = host::windows_bonjour_config();
    config.installer = "fakewinget";
    EXPECT_EQ(host::Bonjour(config).install(), c.expected);
  }
  // Must come before scratch is destroyed, since Windows will not delete a process's current
  // folder.
  std::filesystem::current_path(saved_dir);
}

}  // namespace
}  // namespace vistrel::platform
