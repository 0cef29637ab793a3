#include "host/monitor.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pairing_code.hpp"
#include "core/receiver_set.hpp"
#include "core/restart_rules.hpp"
#include "core/text_lines.hpp"
#include "core/uxplay_output.hpp"
#include "host/music_watch.hpp"

namespace vistrel::host {
namespace {

void handle_line(AppHandle& app, std::string_view raw_line, const std::string& log_prefix, const LineWatcher& watcher) {
  std::string line = core::log_line_from_raw(raw_line);
  if (core::is_kept_in_log(line)) {
    emit_log_line(app, core::receiver_log_line(log_prefix, core::uxplay_line_for_log(line)));
  }
  if (watcher) watcher(line);
}

void read_output(AppHandlePtr app, platform::PipeReader pipe, std::string log_prefix, LineWatcher watcher) {
  std::vector<std::uint8_t> buffer(kOutputReadBufferBytes);
  core::LineSplitter splitter;
  std::vector<std::string> lines;
  for (;;) {
    auto read = pipe.read(buffer);
    if (!read.ok()) return;  // a real read error drops the unfinished line
    std::size_t count = read.value();
    if (count == 0) {
      if (auto tail = splitter.finish()) handle_line(*app, *tail, log_prefix, watcher);
      return;
    }
    splitter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), count), lines);
    for (const auto& line : lines) handle_line(*app, line, log_prefix, watcher);
    lines.clear();
  }
}

// The run has ended (the receiver that ended it is reaped): every other
// receiver's UxPlay is ended too, the relays stop, the record goes and the
// page hears the exit code. Called with the receiver lock held.
void finish_run(AppHandle& app, ReceiverState& state, const RunningReceiver& ended, std::int32_t code) {
  if (state.running->several()) {
    log_about(app, *state.running, ended,
              "UxPlay ended (code " + std::to_string(code) + "), so every receiver was stopped.");
  }
  state.running->end_all();
  state.running.reset();
  app.emit("uxplay-exit", std::to_string(code));
}

// Starts the receiver's UxPlay again (its relaunch) and makes the new child
// its own, with both relays told: its process id, or nullopt (the failure
// logged) when it could not start. Called with the receiver lock held.
std::optional<int> start_again(AppHandle& app, const ReceiverStatePtr& state, RunningReceiver& receiver) {
  auto relaunched = receiver.relaunch(state);
  if (!relaunched) {
    log_about(app, *state->running, receiver, relaunched.reason());
    return std::nullopt;
  }
  receiver.child = std::move(relaunched).value();
  receiver.owned_by(receiver.child.pid());
  // It runs with the run's code as it is now.
  receiver.code_generation = state->running->code_generation;
  receiver.phone_name.reset();
  if (receiver.music) receiver.music->on_uxplay_restarted();
  return receiver.child.pid();
}

// A receiver's UxPlay crashed: within the limit it is started again with
// the same relay, so the page keeps its frame channel and only that
// receiver goes back to waiting; the others go on. The new child's process
// id, or nullopt when the run is over. Called with the receiver lock held.
std::optional<int> restart_after_crash(AppHandle& app, const ReceiverStatePtr& state, RunningReceiver& receiver,
                                       const core::RunEnd& end) {
  const ReceiverRun& run = *state->running;
  const auto verdict = receiver.restarts.on_crash(std::chrono::steady_clock::now());
  if (verdict == core::RestartVerdict::too_many_in_minute) {
    log_about(app, run, receiver, core::restart_limit_sentence(end));
    return std::nullopt;
  }
  if (verdict == core::RestartVerdict::too_many_in_run) {
    log_about(app, run, receiver, core::restart_run_limit_sentence(end));
    return std::nullopt;
  }
  log_about(app, run, receiver, core::restart_sentence(end));
  if (verdict == core::RestartVerdict::restart_and_warn) {
    log_about(app, run, receiver, core::keeps_crashing_sentence());
    app.emit("uxplay-warning", nlohmann::json(core::keeps_crashing_sentence()).dump());
  }
  app.emit("video-close", video_close_payload(run.several(), receiver.number));
  // Until the new child is known, a connection to either relay waits for it
  // rather than being checked against the dead one.
  receiver.owned_by(0);
  return start_again(app, state, receiver);
}

// The run has a new code this receiver's UxPlay does not know: it ends, and
// once the run's pause is over it runs again with the new code. The new
// child's process id, or nullopt when the run is over. Called with `lock`
// (the receiver lock) held; it is let go during the pause.
std::optional<int> change_code(AppHandle& app, const ReceiverStatePtr& state, unsigned number,
                               std::unique_lock<std::mutex>& lock) {
  RunningReceiver* receiver = state->running->receiver(number);
  const int old_pid = receiver->child.pid();
  (void)receiver->child.terminate_and_wait(state->running->stop_grace_ms);
  receiver->owned_by(0);
  // A stop meanwhile takes the record away (its child has ended already).
  for (;;) {
    const auto resume_at = state->running->code_resume_at;
    const auto now = std::chrono::steady_clock::now();
    if (now >= resume_at) break;
    lock.unlock();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(resume_at - now, std::chrono::milliseconds(kExitWatchIntervalMs)));
    lock.lock();
    if (!state->running) return std::nullopt;
    receiver = state->running->receiver(number);
    if (!receiver || receiver->child.pid() != old_pid) return std::nullopt;
  }
  return start_again(app, state, *receiver);
}

void watch_exit(AppHandlePtr app, ReceiverStatePtr state, unsigned number, int pid) {
  // This thread's receiver while it is still the one with `pid`.
  auto watched = [&]() -> RunningReceiver* {
    RunningReceiver* receiver = state->running ? state->running->receiver(number) : nullptr;
    return receiver && receiver->child.pid() == pid ? receiver : nullptr;
  };
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitWatchIntervalMs));
    std::unique_lock lock(state->lock);
    RunningReceiver* receiver = watched();
    if (!receiver) return;
    auto polled = receiver->child.try_wait();
    if (!polled.ok()) continue;
    auto code = polled.value();
    if (!code && receiver->code_generation != state->running->code_generation && receiver->relaunch) {
      if (auto restarted = change_code(*app, state, number, lock)) {
        pid = *restarted;
        continue;
      }
      receiver = watched();
      if (!receiver) return;
      // UxPlay could not be started again: the run ends as the old one did.
      auto ended = receiver->child.try_wait();
      auto old_code = ended.ok() ? ended.value() : std::nullopt;
      finish_run(*app, *state, *receiver, old_code.value_or(-1));
      return;
    }
    if (!code) continue;
    auto& child = receiver->child;
    core::RunEnd end{*code, child.end_signal(), child.end_signal() ? platform::signal_name(*child.end_signal()) : ""};
    if (core::is_crash(end) && receiver->relaunch) {
      if (auto restarted = restart_after_crash(*app, state, *receiver, end)) {
        pid = *restarted;
        continue;
      }
    }
    finish_run(*app, *state, *receiver, *code);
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

void note_wrong_code(AppHandle& app, ReceiverState& state, int pid) {
  std::lock_guard lock(state.lock);
  if (!state.running || !state.running->pairing_code) return;
  ReceiverRun& run = *state.running;
  const RunningReceiver* receiver = run.receiver_with_pid(pid);
  // A UxPlay whose code is on its way out checks no more answers (it takes
  // kWrongAnswersPerCode): its further failure lines are no new guesses.
  if (!receiver || receiver->code_generation != run.code_generation) return;
  const auto now = std::chrono::steady_clock::now();
  if (auto pause = run.code_guard.wrong_answer(now)) {
    run.pairing_code = draw_pairing_code(run.pairing_code->size());
    ++run.code_generation;
    run.code_resume_at = now + *pause;
    app.emit("pairing-code", nlohmann::json(*run.pairing_code).dump());
    emit_log_line(app, core::new_code_sentence(*pause));
  }
}

void note_phone_name(AppHandle& app, ReceiverState& state, int pid, const std::string& name) {
  std::lock_guard lock(state.lock);
  RunningReceiver* receiver = state.running ? state.running->receiver_with_pid(pid) : nullptr;
  if (!receiver) return;
  receiver->phone_name = name;
  app.emit("phone-connected",
           nlohmann::json{{"receiver", receiver->number}, {"name", name}}.dump(-1, ' ', false,
                                                                               nlohmann::json::error_handler_t::replace));
}

std::string video_close_payload(bool several, unsigned number) { return several ? std::to_string(number) : "null"; }

void log_about(AppHandle& app, const ReceiverRun& run, const RunningReceiver& receiver, const std::string& text) {
  emit_log_line(app, core::receiver_log_line(run.several() ? receiver.name : "", text));
}

void emit_log_line(AppHandle& app, const std::string& text) {
  app.emit("uxplay-log", nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void start_output_reader(AppHandlePtr app, platform::PipeReader pipe, LineWatcher watcher, std::string log_prefix) {
  std::thread(read_output, std::move(app), std::move(pipe), std::move(log_prefix), std::move(watcher)).detach();
}

void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, unsigned number, int pid) {
  std::thread(watch_exit, std::move(app), std::move(state), number, pid).detach();
}

void end_failed_run(AppHandle& app, ReceiverState& state, int pid, const std::string& sentence, int stop_grace_ms) {
  std::lock_guard lock(state.lock);
  RunningReceiver* receiver = state.running ? state.running->receiver_with_pid(pid) : nullptr;
  if (!receiver) return;
  log_about(app, *state.running, *receiver, sentence);
  auto ended = receiver->child.terminate_and_wait(stop_grace_ms);
  // A failed wait leaves a child the record's owner still kills and reaps.
  finish_run(app, state, *receiver, ended.ok() ? ended.value() : -1);
}

}  // namespace vistrel::host
