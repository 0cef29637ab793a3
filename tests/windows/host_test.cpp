// The host services on Windows with the stand-in UxPlay: the search, the
// GStreamer environment, and a whole run of the receiver (launch, output
// lines, exit code, stop).
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/windows_rules.hpp"
#include "host/receiver.hpp"
#include "host/uxplay_launch.hpp"
#include "host/win32/bonjour_win32.hpp"
#include "windows_support.hpp"
#include "outcome_text.hpp"
#include "recording_app.hpp"

namespace vistrel::host {
namespace {

using namespace windows_testing;
using namespace std::chrono_literals;

using testing::Event;
using testing::RecordingApp;

class NullChannel : public FrameChannel {
 public:
  ChannelOffer offer(core::SharedBytes) override { return ChannelOffer::queued; }
  bool send(core::SharedBytes) override { return true; }
};

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(FindUxplay, CandidatesInOrder) {
  ScratchFolder scratch;
  auto app_dir = scratch.path() / "app";
  auto own = scratch.touch("app\\uxplay\\uxplay.exe");
  auto named = scratch.touch("named\\my uxplay.exe");
  auto in_path = scratch.touch("semi;colon\\uxplay.exe");
  std::filesystem::create_directories(scratch.path() / "folder.exe");
  std::string path_list = "\"" + utf8(scratch.path() / "semi;colon") + "\"";

  struct Case {
    const char* name;
    bool own_copy;
    std::optional<std::string> named;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> expected;
  };
  const std::vector<Case> cases = {
      {"own copy first", true, utf8(named), path_list, own},
      {"then VISTREL_UXPLAY", false, utf8(named), path_list, named},
      {"a folder is skipped", false, utf8(scratch.path() / "folder.exe"), path_list, in_path},
      {"a missing file is skipped", false, utf8(scratch.path() / "none.exe"), path_list, in_path},
      {"empty PATH entries are skipped", false, std::nullopt, ";;" + path_list, in_path},
      {"nothing", false, std::nullopt, utf8(scratch.path() / "folder.exe"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv named_env("VISTREL_UXPLAY", c.named);
    ScopedEnv path_env("PATH", c.path);
    HostPaths paths{c.own_copy ? std::optional(app_dir) : std::optional(scratch.path() / "no-app"), std::nullopt};
    auto found = find_uxplay(paths);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(utf8(*found), utf8(*c.expected));
    }
  }
}

TEST(GstreamerEnvironment, PluginsBesideUxplay) {
  ScratchFolder scratch;
  auto uxplay = scratch.touch("bundle\\uxplay.exe");
  std::filesystem::create_directories(scratch.path() / "bundle" / "lib" / "gstreamer-1.0");
  auto data = scratch.path() / "data" / "com.vistrel.app";
  platform::ChildSpec spec;
  apply_gstreamer_environment(uxplay, spec, HostPaths{std::nullopt, data});
  std::string bundle = utf8(scratch.path() / "bundle");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"GST_PLUGIN_SYSTEM_PATH_1_0", bundle + "\\lib\\gstreamer-1.0"},
      {"GST_PLUGIN_PATH_1_0", bundle + "\\lib\\gstreamer-1.0"},
      {"GST_PLUGIN_SCANNER_1_0", bundle + "\\gst-plugin-scanner.exe"},
      {"GST_REGISTRY_1_0", utf8(data) + "\\gst-registry.bin"},
  };
  EXPECT_EQ(spec.environment, expected);
  EXPECT_EQ(platform::file_kind(data), platform::FileKind::directory);

  platform::ChildSpec without;
  apply_gstreamer_environment(scratch.touch("bare\\uxplay.exe"), without, HostPaths{std::nullopt, data});
  EXPECT_TRUE(without.environment.empty());  // no MSYS2 folder on this machine either
}

struct ReceiverFixture : ::testing::Test {
  ScratchFolder scratch;
  std::filesystem::path library = scratch.touch("root\\System32\\dnssd.dll");
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

  Receiver make_receiver() {
    ReceiverConfig config;
    config.paths = HostPaths{scratch.path() / "app", scratch.path() / "data"};
    config.bonjour = windows_bonjour_config();
    config.bonjour.probe = library;
    return Receiver(app, config);
  }
};

// UxPlay ending by itself: its lines arrive, then "uxplay-exit" with the code
// as a signed number, and the receiver is stopped. (Ctrl+C's end: a status
// that looks like an exception's but is a request, so it is not restarted.)
TEST_F(ReceiverFixture, SelfExitReportsLinesAndSignedCode) {
  ScopedEnv uxplay("VISTREL_UXPLAY", utf8(standin_uxplay()));
  ScopedEnv port("VISTREL_VIDEO_PORT", std::nullopt);
  ScopedEnv out("STANDIN_UXPLAY_STDOUT", "abc\\r\\n  indented\\n\\ntail");
  ScopedEnv err("STANDIN_UXPLAY_STDERR", "\\xff bad\\n");
  ScopedEnv code("STANDIN_UXPLAY_EXIT", "0xC000013A");
  ScopedEnv sleep("STANDIN_UXPLAY_SLEEP", "0");
  auto receiver = make_receiver();
  auto status = receiver.status();
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(status.bonjour_missing);

  auto failure = failure_text(receiver.start(core::StartOptions{"  Living Room  ", false, 60}, std::make_shared<NullChannel>()));
  ASSERT_FALSE(failure.has_value()) << *failure;
  app->wait_for("uxplay-exit");
  app->wait_for("uxplay-log", 7);
  auto logs = app->named("uxplay-log");
  ASSERT_GE(logs.size(), 2u);
  // The command echo, then which UxPlay that is, then UxPlay's own lines.
  std::string echo = nlohmann::json::parse(logs[0].payload).get<std::string>();
  EXPECT_EQ(nlohmann::json::parse(logs[1].payload).get<std::string>(), "Vistrel runs UxPlay 1.73: " + utf8(standin_uxplay()));
  EXPECT_TRUE(echo.starts_with("$ " + utf8(standin_uxplay()) + " -n Living Room -nh -vrtp config-interval=-1")) << echo;
  // Then where UxPlay writes a phone's music: a folder of the run's own in the data folder.
  EXPECT_NE(echo.find(" sync=false -as 0 -fps 60 -md "), std::string::npos) << echo;
  EXPECT_NE(echo.find("\\music-"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\\track.txt -ca " + echo.substr(echo.find(" -md ") + 5, echo.find("\\track.txt") - echo.find(" -md ") - 5) + "\\cover.jpg")) << echo;
  std::multiset<std::string> lines;
  for (std::size_t i = 2; i < logs.size(); ++i) lines.insert(logs[i].payload);
  EXPECT_EQ(lines, (std::multiset<std::string>{json_text("abc"), json_text("  indented"), json_text(""),
                                               json_text("tail"), json_text("\xEF\xBF\xBD bad")}));
  EXPECT_EQ(app->named("uxplay-exit"), (std::vector<Event>{{"uxplay-exit", "-1073741510"}}));
  EXPECT_FALSE(receiver.status().running);
  EXPECT_FALSE(receiver.stop());
}

// UxPlay ended by an exception (an access violation) is started again as it
// was, at most three times in a minute; the fourth such end is reported.
TEST_F(ReceiverFixture, ExceptionEndIsRestartedThreeTimesThenReported) {
  ScopedEnv uxplay("VISTREL_UXPLAY", utf8(standin_uxplay()));
  ScopedEnv port("VISTREL_VIDEO_PORT", std::nullopt);
  ScopedEnv code("STANDIN_UXPLAY_EXIT", "0xC0000005");
  ScopedEnv sleep("STANDIN_UXPLAY_SLEEP", "0");
  auto receiver = make_receiver();
  auto failure = failure_text(receiver.start(core::StartOptions{"TV", false, 30}, std::make_shared<NullChannel>()));
  ASSERT_FALSE(failure.has_value()) << *failure;
  app->wait_for("uxplay-exit");

  std::vector<std::string> echoes;
  std::vector<std::string> about_crashes;
  for (const auto& event : app->named("uxplay-log")) {
    auto line = nlohmann::json::parse(event.payload).get<std::string>();
    if (line.starts_with("$ ")) echoes.push_back(line);
    if (line.starts_with("UxPlay stopped")) about_crashes.push_back(line);
  }
  ASSERT_EQ(echoes.size(), 4u) << "one start and three restarts";
  for (const auto& echo : echoes) EXPECT_EQ(echo, echoes.front()) << "a restart ran another command";
  const std::string restarting = "UxPlay stopped unexpectedly (exit code 0xc0000005); restarting it.";
  EXPECT_EQ(about_crashes, (std::vector<std::string>{restarting, restarting, restarting,
                                                     "UxPlay stopped unexpectedly (exit code 0xc0000005) after 3 "
                                                     "restarts within a minute; it is not restarted again."}));
  EXPECT_EQ(app->named("uxplay-exit"), (std::vector<Event>{{"uxplay-exit", "-1073741819"}}));
  EXPECT_FALSE(receiver.status().running);
  EXPECT_FALSE(receiver.stop());
}

// With a code and a UxPlay that takes a password (1.72 and newer), the code
// reaches UxPlay in a configuration file of the run's own, never on its
// command line, and the file goes with the run.
TEST_F(ReceiverFixture, CodeReachesUxplayAsItsPasswordInAFileNotOnTheCommandLine) {
  ScopedEnv uxplay("VISTREL_UXPLAY", utf8(standin_uxplay()));
  ScopedEnv port("VISTREL_VIDEO_PORT", std::nullopt);
  ScopedEnv report("STANDIN_UXPLAY_REPORT", "UXPLAYRC");
  const auto command_line_file = scratch.path() / "command-line";
  ScopedEnv command_line("STANDIN_UXPLAY_COMMAND_LINE_FILE", utf8(command_line_file));
  auto receiver = make_receiver();
  auto failure = failure_text(receiver.start(core::StartOptions{"TV", true, std::nullopt, true}, std::make_shared<NullChannel>()));
  ASSERT_FALSE(failure.has_value()) << *failure;
  const auto code = receiver.pairing_code();
  ASSERT_TRUE(code);

  const std::string prefix = json_text("env UXPLAYRC=").substr(0, json_text("env UXPLAYRC=").size() - 1);
  ASSERT_TRUE(app->wait_for([&](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.payload.starts_with(prefix); });
  }));
  std::filesystem::path config;
  for (const auto& event : app->named("uxplay-log")) {
    auto line = nlohmann::json::parse(event.payload).get<std::string>();
    if (line.starts_with("env UXPLAYRC=")) config = from_utf8(line.substr(13));
  }
  EXPECT_EQ(utf8(config.parent_path()), utf8(scratch.path() / "data"));
  EXPECT_TRUE(config.filename().string().starts_with("uxplayrc-")) << utf8(config);
  EXPECT_EQ(read_file(config), "pw " + *code + "\n");
  const std::string line = read_file(command_line_file);
  EXPECT_EQ(line.find(" -pin"), std::string::npos) << line;
  EXPECT_EQ(line.find(*code), std::string::npos) << "the code is on the command line: " << line;

  EXPECT_TRUE(receiver.stop());
  EXPECT_FALSE(std::filesystem::exists(config)) << "the code outlived the run";
}

// A stop ends UxPlay, answers only once it has gone, and sends no exit event.
TEST_F(ReceiverFixture, StopEndsUxplayWithoutExitEvent) {
  ScopedEnv uxplay("VISTREL_UXPLAY", utf8(standin_uxplay()));
  auto receiver = make_receiver();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto failure = failure_text(receiver.start(core::StartOptions{"TV", true, std::nullopt}, std::make_shared<NullChannel>()));
    ASSERT_FALSE(failure.has_value()) << *failure;
    EXPECT_EQ(receiver.start(core::StartOptions{"TV", true, std::nullopt}, std::make_shared<NullChannel>()),
              std::optional<std::string>("The receiver is already running."));
    EXPECT_TRUE(receiver.status().running);
    EXPECT_TRUE(receiver.stop());
    EXPECT_FALSE(receiver.status().running);
    EXPECT_FALSE(receiver.stop());
  }
  Sleep(700);  // past two looks of the last exit watcher
  EXPECT_TRUE(app->named("uxplay-exit").empty());
}

// What this process holds, counted so that a leak per run shows.

// Wine answers 0 to GetProcessHandleCount, so handles are found by asking
// after each handle value in turn: they are multiples of 4, lowest free first,
// so a leak of one per run climbs well within the range asked.
std::vector<std::uintptr_t> open_handles() {
  std::vector<std::uintptr_t> handles;
  for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) handles.push_back(value);
  }
  return handles;
}

// The kind of object behind a handle ("Event", "File", ...), for failure messages.
std::string handle_kind(std::uintptr_t value) {
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query_object =
      reinterpret_cast<QueryObject>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
  constexpr int kObjectTypeInformation = 2;
  alignas(8) unsigned char buffer[1024];
  ULONG length = 0;
  if (query_object == nullptr ||
      query_object(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof buffer, &length) != 0)
    return "?";
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  return utf8(std::wstring(name->Buffer, name->Length / sizeof(wchar_t)));
}

std::vector<std::string> new_handle_kinds(const std::vector<std::uintptr_t>& before) {
  std::vector<std::string> kinds;
  for (auto handle : open_handles())
    if (std::find(before.begin(), before.end(), handle) == before.end()) kinds.push_back(handle_kind(handle));
  return kinds;
}

std::string describe_new_handles(const std::vector<std::uintptr_t>& before) {
  std::string text;
  for (const auto& kind : new_handle_kinds(before)) text += " " + kind;
  return text;
}

int count_snapshot_entries(DWORD kind) {
  HANDLE snapshot = CreateToolhelp32Snapshot(kind, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  if (kind == TH32CS_SNAPTHREAD) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      count += entry.th32OwnerProcessID == self;
  } else {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      count += entry.th32ParentProcessID == self;
  }
  CloseHandle(snapshot);
  return count;
}
int running_threads() { return count_snapshot_entries(TH32CS_SNAPTHREAD); }
int children_alive() { return count_snapshot_entries(TH32CS_SNAPPROCESS); }

// 200 runs leave nothing behind: no child alive, and no more threads or
// handles than before, once each run's detached threads have ended.
TEST_F(ReceiverFixture, TwoHundredStartStopCyclesLeaveNothingBehind) {
  ScopedEnv uxplay("VISTREL_UXPLAY", utf8(standin_uxplay()));
  auto receiver = make_receiver();
  // Wine's CreateProcess now and then fails a start with its own internal
  // error (1359) on a busy machine (twice in a few thousand cycles); such a
  // start is tried once more, since what is measured here is what runs leave behind.
  int wine_retries = 0;
  auto start = [&] {
    return failure_text(receiver.start(core::StartOptions{"TV", true, std::nullopt}, std::make_shared<NullChannel>()));
  };
  auto cycle = [&] {
    auto failure = start();
    if (failure && failure->ends_with(" (os error 1359)")) {
      ++wine_retries;
      failure = start();
    }
    if (failure) return *failure;
    return receiver.stop() ? std::string() : std::string("stop found nothing running");
  };
  // A few runs first: Winsock and the threads library create some events of
  // their own on first use, once, and those belong to the baseline.
  for (int round = 0; round < 10; ++round) ASSERT_EQ(cycle(), "");
  Sleep(1000);
  const auto handles_before = open_handles();
  const int threads_before = running_threads();

  const auto began = GetTickCount64();
  for (int round = 0; round < 200; ++round) ASSERT_EQ(cycle(), "") << "run " << round;
  std::printf("[ info     ] 200 start/stop cycles took %llu ms (%d starts tried again after Wine's internal error)\n",
              static_cast<unsigned long long>(GetTickCount64() - began), wine_retries);

  // The threads library gives a lock an event the first time two threads
  // meet at it and keeps it for the lock's life, so the receiver's long-lived
  // locks (its state, its launch queue) may each add one during the measured
  // runs. Anything else new, or more than those, is a leak: one per run
  // would show hundreds.
  constexpr std::size_t kLockEvents = 2;
  auto leaked = [&] {
    auto kinds = new_handle_kinds(handles_before);
    return kinds.size() > kLockEvents || std::any_of(kinds.begin(), kinds.end(), [](const std::string& kind) {
             return kind != "Event";
           });
  };
  // Each run's exit watcher ends at its next look, 300 ms after the stop.
  auto settled = [&] { return children_alive() == 0 && running_threads() <= threads_before && !leaked(); };
  for (int waited = 0; waited < 40 && !settled(); ++waited) Sleep(250);
  EXPECT_EQ(children_alive(), 0);
  EXPECT_LE(running_threads(), threads_before);
  EXPECT_FALSE(leaked()) << "new handles:" << describe_new_handles(handles_before);
}

// Start failures in their order, with the system's text where there is one.
TEST_F(ReceiverFixture, StartFailures) {
  auto busy = platform::listen_loopback(0, 128);
  ASSERT_TRUE(busy.ok());
  auto busy_port = busy.value().local_port().value();
  auto missing_exe = scratch.touch("broken\\uxplay.exe");  // not a program
  struct Case {
    const char* name;
    std::optional<std::string> uxplay;
    std::optional<std::string> port;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"no uxplay", std::nullopt, std::nullopt, "The AirPlay receiver (UxPlay) is missing from this installation."},
      {"port in use", utf8(standin_uxplay()), std::to_string(busy_port), "Could not open the local video port: "},
      {"not a program", utf8(missing_exe), std::nullopt, "Could not start " + utf8(missing_exe) + ": "},
  };
  auto receiver = make_receiver();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv uxplay("VISTREL_UXPLAY", c.uxplay);
    ScopedEnv port("VISTREL_VIDEO_PORT", c.port);
    ScopedEnv path("PATH", utf8(scratch.path() / "empty"));
    auto failure = failure_text(receiver.start(core::StartOptions{"TV", true, std::nullopt}, std::make_shared<NullChannel>()));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with(c.expected_prefix)) << *failure;
    if (failure->size() > c.expected_prefix.size()) {
      EXPECT_NE(failure->find("(os error "), std::string::npos) << *failure;
    }
    EXPECT_FALSE(receiver.status().running);
  }
}

}  // namespace
}  // namespace vistrel::host
