#include "host/monitor.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text_lines.hpp"

namespace vistrel::host {
namespace {

void emit_log_line(AppHandle& app, std::string_view raw_line) {
  nlohmann::json line = core::log_line_from_raw(raw_line);
  app.emit("uxplay-log", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void read_output(AppHandlePtr app, platform::PipeReader pipe) {
  std::vector<std::uint8_t> buffer(kOutputReadBufferBytes);
  core::LineSplitter splitter;
  std::vector<std::string> lines;
  for (;;) {
    auto read = pipe.read(buffer);
    if (!platform::ok(read)) return;  // a real read error drops the unfinished line
    std::size_t count = std::get<std::size_t>(read);
    if (count == 0) {
      if (auto tail = splitter.finish()) emit_log_line(*app, *tail);
      return;
    }
    splitter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), count), lines);
    for (const auto& line : lines) emit_log_line(*app, line);
    lines.clear();
  }
}

void watch_exit(AppHandlePtr app, ReceiverStatePtr state, int pid) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitWatchIntervalMs));
    std::lock_guard lock(state->lock);
    if (!state->running || state->running->child.pid() != pid) return;
    auto polled = state->running->child.try_wait();
    if (!platform::ok(polled)) continue;
    auto code = std::get<std::optional<std::int32_t>>(polled);
    if (!code) continue;
    wake_relay(state->running->relay_stop, state->running->video_port);
    state->running.reset();
    app->emit("uxplay-exit", std::to_string(*code));
    return;
  }
}

}  // namespace

void start_output_reader(AppHandlePtr app, platform::PipeReader pipe) {
  std::thread(read_output, std::move(app), std::move(pipe)).detach();
}

void start_exit_watcher(AppHandlePtr app, ReceiverStatePtr state, int pid) {
  std::thread(watch_exit, std::move(app), std::move(state), pid).detach();
}

}  // namespace vistrel::host
