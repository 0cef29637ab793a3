// Many starts and stops in a row must not leave anything behind: no child
// process (running or zombie), no open descriptor and no thread, once the
// detached threads of each run have ended by themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host/receiver.hpp"
#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;

TEST(Lifecycle, ThousandStartsAndStopsLeaveNothingBehind) {
  constexpr int kCycles = 1000;
  TempDir dir;
  const auto uxplay = install_standin_uxplay(dir / "bin");
  write_file(dir / "probe", "");
  EnvScope env;
  env.clear_standin_uxplay_settings();
  env.set("VISTREL_UXPLAY", uxplay.string());
  env.set("VISTREL_VIDEO_PORT", std::nullopt);

  auto app = std::make_shared<RecordingApp>();
  ReceiverConfig config;
  config.paths = HostPaths{std::nullopt, dir / "data"};
  config.bonjour.probe = dir / "probe";
  Receiver receiver(app, config);
  auto cycle = [&] {
    auto error = failure_text(receiver.start(core::StartOptions{"Cycle", true, std::nullopt},
                                             recording_channel(std::make_shared<FrameLog>())));
    EXPECT_EQ(error, std::nullopt);
    return !error && receiver.stop();
  };

  // One cycle first, so that whatever the runtime sets up once on first use
  // (a sanitizer's helper thread, say) is part of the baseline; then time
  // for it and for earlier tests' threads to wind down.
  ASSERT_TRUE(cycle());
  const auto no_children = [] { return child_processes().empty(); };
  ASSERT_TRUE(eventually(no_children)) << "a child was left behind";
  std::this_thread::sleep_for(1s);
  const std::size_t descriptors_before = open_descriptors();
  const std::size_t threads_before = running_threads();
  app->clear();

  const auto began = std::chrono::steady_clock::now();
  for (int round = 0; round < kCycles; ++round) ASSERT_TRUE(cycle()) << "cycle " << round;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("[ info     ] %d start/stop cycles took %lld ms\n", kCycles, static_cast<long long>(took.count()));

  EXPECT_EQ(app->count("uxplay-exit"), 0u) << "a stop was reported as UxPlay's own exit";
  // Each start logs its command echo and which UxPlay that is, nothing else.
  std::string others;
  for (const auto& line : app->payloads("uxplay-log"))
    if (!line.starts_with("\"$ ") && !line.starts_with("\"Vistrel runs UxPlay ")) others += line + "\n";
  EXPECT_EQ(app->count("uxplay-log"), static_cast<std::size_t>(2 * kCycles)) << "two lines per start; also:\n" << others;
  EXPECT_TRUE(no_children()) << "children left behind (running or zombie)";
  EXPECT_TRUE(eventually([&] { return running_threads() <= threads_before; }))
      << "threads: " << running_threads() << " now, " << threads_before << " before";
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
      << "descriptors: " << open_descriptors() << " now, " << descriptors_before << " before";
}

}  // namespace
}  // namespace vistrel::host
