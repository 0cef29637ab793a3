#include "host/monitor.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pairing_code.hpp"
#include "core/restart_rules.hpp"
#include "core/text_lines.hpp"
#include "core/uxplay_output.hpp"

namespace vistrel::host {
namespace {

void handle_line(AppHandle& app, std::string_view raw_line, const LineWatcher& watcher) {
  std::string line = core::log_line_from_raw(raw_line);
  emit_log_line(app, core::uxplay_line_for_log(line));
  if (watcher) watcher(line);
}

void read_output(AppHandlePtr app, platform::PipeReader pipe, LineWatcher watcher) {
  std::vector<std::uint8_t> buffer(kOutputReadBufferBytes);
  core::LineSplitter splitter;
  std::vector<std::string> lines;
  for (;;) {
    auto read = pipe.read(buffer);
    if (!read.ok()) return;  // a real read error drops the unfinished line
    std::size_t count = read.value();
    if (count == 0) {
      if (auto tail = splitter.finish()) handle_line(*app, *tail, watcher);
      return;
    }
    splitter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), count), lines);
    for (const auto& line : lines) handle_line(*app, line, watcher);
    lines.clear();
  }
}

// The run has ended (the child is reaped): the relay stops, the record goes
// and the page hears the exit code. Called with the receiver lock held.
void finish_run(AppHandle& app, ReceiverState& state, std::int32_t code) {
  state.running->end_relays();
  state.running.reset();
  app.emit("uxplay-exit", std::to_string(code));
}

// Starts the run's UxPlay again (its relaunch) and makes the new child the
// run's, with both relays told: its process id, or nullopt (the failure
// logged) when it could not start. Called with the receiver lock held.
std::optional<int> start_again(AppHandle& app, const ReceiverStatePtr& state) {
  RunningReceiver& run = *state->running;
  auto relaunched = run.relaunch(state);
  if (!relaunched) {
    emit_log_line(app, relaunched.reason());
    return std::nullopt;
  }
  run.child = std::move(relaunched).value();
  run.owned_by(run.child.pid());
  return run.child.pid();
}

// The run's UxPlay crashed: within the limit it is started again with the
// same relay, so the page keeps its frame channel and only goes back to
// waiting. The new child's process id, or nullopt when the run is over.
// Called with the receiver lock held.
std::optional<int> restart_after_crash(AppHandle& app, const ReceiverStatePtr& state, const core::RunEnd& end) {
  RunningReceiver& run = *state->running;
  const auto verdict = run.restarts.on_crash(std::chrono::steady_clock::now());
  if (verdict == core::RestartVerdict::too_many_in_minute) {
    emit_log_line(app, core::restart_limit_sentence(end));
    return std::nullopt;
  }
  if (verdict == core::RestartVerdict::too_many_in_run) {
    emit_log_line(app, core::restart_run_limit_sentence(end));
    return std::nullopt;
  }
  emit_log_line(app, core::restart_sentence(end));
  if (verdict == core::RestartVerdict::restart_and_warn) {
    emit_log_line(app, core::keeps_crashing_sentence());
    app.emit("uxplay-warning", nlohmann::json(core::keeps_crashing_sentence()).dump());
  }
  app.emit("video-close", "null");
  // Until the new child is known, a connection to either relay waits for it
  // rather than being checked against the dead one.
  run.owned_by(0);
  return start_again(app, state);
}

// Enough wrong answers to the code: UxPlay ends, the page shows a new code
// at once, and after the pause UxPlay runs again with it. The new child's
// process id, or nullopt when the run is over. Called with `lock` (the
// receiver lock) held; it is let go during the pause.
std::optional<int> change_code(AppHandle& app, const ReceiverStatePtr& state, std::unique_lock<std::mutex>& lock) {
  RunningReceiver& run = *state->running;
  const auto pause = *run.new_code_pause;
  const int old_pid = run.child.pid();
  (void)run.child.terminate_and_wait(run.stop_grace_ms);
  run.owned_by(0);
  run.pairing_code = draw_pairing_code(run.pairing_code->size());
  app.emit("pairing-code", nlohmann::json(*run.pairing_code).dump());
  emit_log_line(app, core::new_code_sentence(pause));
  // A stop meanwhile takes the record away (its child has ended already).
  const auto resume_at = std::chrono::steady_clock::now() + pause;
  do {
    lock.unlock();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        resume_at - std::chrono::steady_clock::now(), std::chrono::milliseconds(kExitWatchIntervalMs)));
    lock.lock();
    if (!state->running || state->running->child.pid() != old_pid) return std::nullopt;
  } while (std::chrono::steady_clock::now() < resume_at);
  state->running->new_code_pause.reset();
  return start_again(app, state);
}

void watch_exit(AppHandlePtr app, ReceiverStatePtr state, int pid) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitWatchIntervalMs));
    std::unique_lock lock(state->lock);
    if (!state->running || state->running->child.pid() != pid) return;
    auto& child = state->running->child;
    auto polled = child.try_wait();
    if (!polled.ok()) continue;
    auto code = polled.value();
    if (!code && state->running->new_code_pause && state->running->relaunch) {
      if (auto restarted = change_code(*app, state, lock)) {
        pid = *restarted;
        continue;
      }
      if (!state->running || state->running->child.pid() != pid) return;
      // UxPlay could not be started again: the run ends as the old one did.
      auto ended = state->running->child.try_wait();
      auto old_code = ended.ok() ? ended.value() : std::nullopt;
      finish_run(*app, *state, old_code.value_or(-1));
      return;
    }
    if (!code) continue;
    core::RunEnd end{*code, child.end_signal(), child.end_signal() ? platform::signal_name(*child.end_signal()) : ""};
    if (core::is_crash(end) && state->running->relaunch) {
      if (auto restarted = restart_after_crash(*app, state, end)) {
        pid = *restarted;
        continue;
      }
    }
    finish_run(*app, *state, *code);
    return;
  }
}

}  // namespace

std::string draw_pairing_code(std::size_t digits) {
  for (;;) {
    auto bytes = platform::random_bytes(4);
    const auto random = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                        static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    if (auto code = core::pairing_code_from(random, digits)) return *code;
  }
}

void note_wrong_code(ReceiverState& state, int pid) {
  std::lock_guard lock(state.lock);
  if (!state.running || state.running->child.pid() != pid || !state.running->pairing_code) return;
  // Once the code is to change, UxPlay checks no more answers (it takes
  // kWrongAnswersPerCode): its further failure lines are no new guesses.
  if (state.running->new_code_pause) return;
  if (auto pause = state.running->code_guard.wrong_answer(std::chrono::steady_clock::now())) {
    state.running->new_code_pause = *pause;
  }
}

void emit_log_line(AppHandle& app, const std::string& text) {
  app.emit("uxplay-log", nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void start_output_reader(AppHandlePtr app, platform::PipeReader pipe, LineWatcher watcher) {
  std::thread(read_output, std::move(app), std::move(pipe), std::move(watcher)).detach();
}

void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, int pid) {
  std::thread(watch_exit, std::move(app), std::move(state), pid).detach();
}

void end_failed_run(AppHandle& app, ReceiverState& state, int pid, const std::string& sentence, int stop_grace_ms) {
  std::lock_guard lock(state.lock);
  if (!state.running || state.running->child.pid() != pid) return;
  emit_log_line(app, sentence);
  auto ended = state.running->child.terminate_and_wait(stop_grace_ms);
  // A failed wait leaves a child the record's owner still kills and reaps.
  finish_run(app, state, ended.ok() ? ended.value() : -1);
}

}  // namespace vistrel::host
