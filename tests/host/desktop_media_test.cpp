// The desktop's media controls as a desktop reads them: playerctl against
// MPRIS, on a session bus of the test's own (a dbus-daemon it starts).
#include "host/desktop_media.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;

// A session bus of the test's own, for as long as it lives.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address, then serves.
    char buffer[512];
    std::string line;
    for (ssize_t got; line.find('\n') == std::string::npos && (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// What `playerctl <args>` prints for the Vistrel player (stderr joined in).
std::string playerctl(const std::string& args) {
  std::string output;
  if (FILE* pipe = ::popen(("playerctl --player=vistrel " + args + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

NowPlaying playing(unsigned receiver, core::TrackFacts facts) {
  NowPlaying now;
  now.receiver = receiver;
  now.playing = true;
  now.facts = std::move(facts);
  now.progress = core::TrackProgress{65, 200};
  now.progress_at = std::chrono::steady_clock::now();
  now.volume = 0.5;
  return now;
}

TEST(DesktopMedia, PlayerctlReadsWhatThePhonePlaysAndThePlayerGoesWhenItStops) {
  if (std::system("command -v playerctl >/dev/null && command -v dbus-daemon >/dev/null") != 0) {
    GTEST_FAIL() << "playerctl and dbus-daemon are needed (scripts/install-deps.sh --with-tests)";
  }
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "the test's session bus did not start";
  EnvScope scope;
  scope.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  TempDir dir;
  const auto cover = dir / "shown 1.jpg";
  write_file(cover, "\xFF\xD8\xFF\xE0");

  DesktopMedia desktop(platform::open_media_controls());
  NowPlaying now = playing(1, {"Songs <b>of</b> Sky", "Zoë", "Album 1"});
  now.cover_file = cover;
  desktop.update(now);
  const std::string format =
      "--format '{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:artUrl}}|{{mpris:length}}'";
  ASSERT_TRUE(eventually([&] { return playerctl("status") == "Playing"; })) << playerctl("status");
  EXPECT_EQ(playerctl("metadata " + format),
            "Songs <b>of</b> Sky|Zoë|Album 1|file://" + (dir / "shown%201.jpg").string() + "|200000000");
  // Where the track is moves on with the time since it was told.
  const double position = std::stod(playerctl("position"));
  EXPECT_GE(position, 65.0);
  EXPECT_LT(position, 75.0);
  EXPECT_EQ(playerctl("volume"), "0.500000");

  // A second phone starts playing: the desktop shows it, then the first again once it stops.
  desktop.update(playing(2, {"Second", "", ""}));
  EXPECT_TRUE(eventually([&] { return playerctl("metadata xesam:title") == "Second"; }));
  NowPlaying second_stops;
  second_stops.receiver = 2;
  desktop.update(second_stops);
  EXPECT_TRUE(eventually([&] { return playerctl("metadata xesam:title") == "Songs <b>of</b> Sky"; }));

  NowPlaying stops;
  stops.receiver = 1;
  desktop.update(stops);
  EXPECT_TRUE(eventually([&] { return playerctl("status").find("No players found") != std::string::npos; }))
      << playerctl("status");
}

TEST(DesktopMedia, WithoutASessionBusThereAreNoControlsAndUpdatesAreDropped) {
  EnvScope scope;
  scope.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  scope.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(platform::open_media_controls(), nullptr);
  DesktopMedia desktop(nullptr);
  desktop.update(playing(1, {"T", "A", "B"}));
}

}  // namespace
}  // namespace vistrel::host
