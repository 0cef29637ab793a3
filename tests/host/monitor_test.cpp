// Watching a running UxPlay: the output readers turn a real child's output
// into "uxplay-log" lines, and the exit watcher notices a child that ended
// by itself. The child is the stand-in UxPlay, started straight through the
// platform layer so that each case sets its own output.
#include "host/monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;
using Strings = std::vector<std::string>;

// Starts the stand-in with `settings` on top of the host's environment.
platform::StartedChild start_stand_in(std::vector<std::pair<std::string, std::string>> settings) {
  platform::ChildSpec spec;
  spec.program = standin_uxplay();
  spec.arguments = {"-n", "Monitor Test", "-nh"};
  spec.environment = std::move(settings);
  spec.stdout_line_buffered = true;  // as UxPlay is launched
  auto started = platform::spawn(spec);
  if (!started.ok()) throw std::runtime_error(started.reason());
  return std::move(started.value());
}

// Both readers hold a copy of the application handle until they end.
bool readers_ended(const std::shared_ptr<RecordingApp>& app) {
  return eventually([&] { return app.use_count() == 1; });
}

Strings log_lines(const RecordingApp& app) {
  Strings lines;
  for (const auto& event : app.events()) {
    EXPECT_EQ(event.name, "uxplay-log");
    lines.push_back(nlohmann::json::parse(event.payload).get<std::string>());
  }
  return lines;
}

// The stand-in's settings come from each case alone.
class EnvClean {
 public:
  EnvClean() { scope_.clear_standin_uxplay_settings(); }

 private:
  EnvScope scope_;
};

// ---- output readers --------------------------------------------------------------

TEST(OutputReader, TurnsEachLineOfOutputIntoOneLogLine) {
  EnvClean clean;
  // Output is given with printf %b escapes, as the stand-in prints it.
  struct Case {
    const char* what;
    std::string out;
    std::string err;
    Strings lines;  // in order when only one stream writes
  };
  const std::string long_line(20000, 'x');
  const std::string before_boundary(kOutputReadBufferBytes - 1, 'a');
  const std::vector<Case> cases = {
      {"CR LF ending", R"(abc\r\n)", "", {"abc"}},
      {"empty line", R"(\n)", "", {""}},
      {"blank line between two", R"(one\n\ntwo\n)", "", {"one", "", "two"}},
      {"leading spaces kept", R"(  indented\n)", "", {"  indented"}},
      {"a line redrawn after carriage returns: each drawing a line", R"(50%\r75%\r100%\n)", "", {"50%", "75%", "100%"}},
      // Redrawn each second while a phone plays: read, not kept.
      {"a track's progress left out",
       R"(raop_rtp starting audio\naudio progress (min:sec):   0:01; remaining:   3:19; track length 3:20\r)"
       R"(audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20\rraop_rtp stopped audio\n)",
       "", {"raop_rtp starting audio", "raop_rtp stopped audio"}},
      {"trailing white space, Unicode too, trimmed", R"(done \t\xc2\xa0\xe3\x80\x80\xe2\x80\xa9\r\n)", "",
       {"done"}},
      {"white space only", R"( \t \n)", "", {""}},
      {"last line without line feed", R"(first\nlast)", "", {"first", "last"}},
      {"nothing but an unfinished line", R"(no end)", "", {"no end"}},
      {"invalid byte", R"(a\xffb\n)", "", {"a\xEF\xBF\xBD" "b"}},
      {"truncated sequence before ASCII", R"(\xc3(\n)", "", {"\xEF\xBF\xBD("}},
      {"truncated three-byte sequence", R"(\xe2\x82\n)", "", {"\xEF\xBF\xBD"}},
      {"encoded surrogate", R"(\xed\xa0\x80\n)", "", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"valid four-byte character kept", R"(\xf0\x9f\x98\x80 ok\n)", "", {"\xF0\x9F\x98\x80 ok"}},
      {"a line of 20000 bytes", long_line + R"(\n)", "", {long_line}},
      {"a character across the read buffer's end", before_boundary + R"(\xc3\xa9\n)", "",
       {before_boundary + "\xC3\xA9"}},
      {"standard error", "", R"(warning: x\n)", {"warning: x"}},
      {"both streams", R"(out 1\nout 2\n)", R"(err 1\nerr 2)", {"out 1", "out 2", "err 1", "err 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = std::make_shared<RecordingApp>();
    auto started = start_stand_in(
        {{"STANDIN_UXPLAY_STDOUT", c.out}, {"STANDIN_UXPLAY_STDERR", c.err}, {"STANDIN_UXPLAY_SLEEP", "0"}});
    start_output_reader(app, std::move(started.stdout_reader));
    start_output_reader(app, std::move(started.stderr_reader));
    auto code = started.child.wait();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value(), 0);
    ASSERT_TRUE(readers_ended(app)) << "a reader outlived the stream";

    Strings lines = log_lines(*app);
    if (!c.out.empty() && !c.err.empty()) {
      // Nothing orders the two streams among themselves, but each keeps
      // its own order.
      auto position = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
      EXPECT_LT(position("out 1"), position("out 2"));
      EXPECT_LT(position("err 1"), position("err 2"));
      std::sort(lines.begin(), lines.end());
      Strings expected = c.lines;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected);
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(OutputReader, KeepsReadingUntilTheChildHasEnded) {
  EnvClean clean;
  // The readers wait on the open pipes for as long as the child runs, and
  // end once it is gone.
  auto app = std::make_shared<RecordingApp>();
  auto started = start_stand_in({{"STANDIN_UXPLAY_STDOUT", R"(early\n)"}});
  start_output_reader(app, std::move(started.stdout_reader));
  start_output_reader(app, std::move(started.stderr_reader));
  ASSERT_TRUE(app->wait_for_event("uxplay-log", "\"early\""));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.use_count(), 3) << "a reader ended while the child still ran";
  EXPECT_TRUE(started.child.terminate_and_wait(3000).ok());
  EXPECT_TRUE(readers_ended(app));
  EXPECT_EQ(log_lines(*app), Strings{"early"});
}

// ---- exit watcher -------------------------------------------------------------------

// A record as uxplay_start stores it, for a stand-in that sleeps until
// told otherwise, with the test's own socket in the place of the relay.
struct WatchedRun {
  WatchedRun() {
    auto listening = platform::listen_loopback(0);
    if (!listening.ok()) throw std::runtime_error("no port");
    relay = std::move(listening.value());
    port = relay.local_port().value();
  }

  // Runs `accept` on the stand-in relay and notes whether the stop flag
  // was already set when the wake-up connection came.
  void expect_wake_up() {
    waiter = std::thread([this] {
      auto accepted = relay.accept();
      woken = accepted.ok();
      flag_at_wake_up = stop->stop.load();
    });
  }

  ~WatchedRun() {
    if (waiter.joinable()) {
      (void)platform::connect_loopback(port);  // frees a waiter nobody woke
      waiter.join();
    }
  }

  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  ReceiverStatePtr state = std::make_shared<ReceiverState>();
  RelayRunPtr stop = test_relay_run();
  platform::Socket relay;
  std::uint16_t port = 0;
  std::thread waiter;
  std::atomic<bool> woken{false};
  std::atomic<bool> flag_at_wake_up{false};
};

int start_record(WatchedRun& run, std::vector<std::pair<std::string, std::string>> settings) {
  auto started = start_stand_in(std::move(settings));
  const int pid = started.child.pid();
  std::lock_guard lock(run.state->lock);
  auto receiver = std::make_unique<RunningReceiver>();
  receiver->child = std::move(started.child);
  receiver->relay = run.stop;
  receiver->video_port = run.port;
  run.state->running.emplace();
  run.state->running->receivers.push_back(std::move(receiver));
  return pid;
}

TEST(ExitWatcher, ReportsAChildThatEndedByItselfAfterWakingTheRelay) {
  EnvClean clean;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"exit code 2 at once", {{"STANDIN_UXPLAY_SLEEP", "0"}, {"STANDIN_UXPLAY_EXIT", "2"}}, "2"},
      {"exit code 0 later", {{"STANDIN_UXPLAY_SLEEP", "0.7"}}, "0"},
      {"killed by SIGKILL", {{"STANDIN_UXPLAY_SLEEP", "0.2"}, {"STANDIN_UXPLAY_SIGNAL", "KILL"}}, "137"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedRun run;
    run.expect_wake_up();
    const int pid = start_record(run, c.settings);
    start_exit_watcher(run.app, run.state, 1, pid);

    ASSERT_TRUE(run.app->wait_for_count("uxplay-exit", 1));
    {
      std::lock_guard lock(run.state->lock);
      EXPECT_FALSE(run.state->running) << "the record is gone before the event is sent";
    }
    run.waiter.join();
    EXPECT_TRUE(run.woken);
    EXPECT_TRUE(run.flag_at_wake_up) << "the flag must be set before the wake-up connection";
    EXPECT_EQ(run.app->payloads("uxplay-exit"), Strings{c.payload});
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(eventually([&] { return run.app.use_count() == 1; })) << "the watcher did not end";
  }
}

TEST(ExitWatcher, EndsSilentlyWhenItsRecordIsGoneOrReplaced) {
  EnvClean clean;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "record replaced by another child" : "record removed");
    WatchedRun run;
    const int pid = start_record(run, {});
    start_exit_watcher(run.app, run.state, 1, pid);

    // What a stop does: the record goes out under the lock, then the child
    // is ended; a quick restart puts a record for another child in.
    std::optional<ReceiverRun> taken;
    {
      std::lock_guard lock(run.state->lock);
      taken = std::move(run.state->running);
      run.state->running.reset();
    }
    ASSERT_TRUE(taken->receivers.front()->child.terminate_and_wait(3000).ok());
    int other = -1;
    if (replaced) other = start_record(run, {});

    EXPECT_TRUE(eventually([&] { return run.app.use_count() == 1; })) << "the watcher did not end";
    EXPECT_TRUE(run.app->events().empty());
    EXPECT_FALSE(run.stop->stop.load()) << "the watcher touched the run it did not own";
    if (replaced) {
      EXPECT_FALSE(process_gone(other));
      std::lock_guard lock(run.state->lock);
      ASSERT_TRUE(run.state->running);
      EXPECT_TRUE(run.state->running->receivers.front()->child.terminate_and_wait(3000).ok());
      run.state->running.reset();
    }
  }
}

}  // namespace
}  // namespace vistrel::host
