/*
 * Registers commands that echo a value, emit an event, stream patterned messages and time round
 * trips over a frame channel. The bench commands share one Bench: bench_keep stores the channel,
 * bench_round_trips sends on it and waits, bench_ack wakes the waiter and bench_release drops the
 * stored channel. bench_keep has to come first, and bench_ack has to run on another thread,
 * because bench_round_trips blocks its own.
 */
#include "test_commands.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace vistrel {
namespace {

using shell::CommandResult;
using shell::failed_answer;
using shell::json_answer;
using shell::null_answer;
using shell::RunOn;

// Message `index` of `size` bytes: its index big-endian, then a pattern that
// depends on both, so a lost, reordered or altered byte shows.
core::SharedBytes pattern_message(std::uint32_t index, std::size_t size) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  auto& message = *bytes;
  for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>((index * 7 + i * 13) & 0xFF);
  // The index overwrites the start of the pattern, so this loop runs second. Message 1 of 6 bytes
  // is 0, 0, 0, 1, 59, 72; a size below four keeps only the high bytes of the index.
  for (std::size_t i = 0; i < 4 && i < size; ++i) message[i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  return bytes;
}

}  // namespace

void register_test_commands(shell::CommandTable& table, host::AppHandlePtr app) {
  table.add("test_echo", RunOn::ui_thread, [](const nlohmann::json& args, shell::ChannelClaims&) {
    return json_answer(args.value("value", nlohmann::json()).dump());
  });

  table.add("test_emit", RunOn::worker_pool, [app](const nlohmann::json& args, shell::ChannelClaims&) {
    app->emit(args.value("event", std::string("test-event")), args.value("payload", nlohmann::json()).dump());
    return null_answer();
  });

  // Sends messages of the given sizes from a host thread, then releases the
  // channel (its end-of-stream notice). Answers at once.
  table.add("test_send", RunOn::worker_pool, [](const nlohmann::json& args, shell::ChannelClaims& claims) {
    auto frames = shell::decode_channel_argument(args, "frames", "test_send", claims);
    if (!frames) return CommandResult(frames.failure());
    std::vector<std::size_t> sizes;
    for (const auto& size : args.value("sizes", nlohmann::json::array())) sizes.push_back(size.get<std::size_t>());
    std::size_t repeat = args.value("repeat", std::size_t{1});
    // The detached thread owns its captures, so it can outlive the handler. Its channel handle
    // goes when the lambda ends, also after a failed send.
    std::thread([channel = frames.value(), sizes, repeat]() mutable {
      // The index runs on across rounds: sizes 10 and 20 with repeat 2 give messages 0 to 3.
      std::uint32_t index = 0;
      for (std::size_t round = 0; round < repeat; ++round)
        for (std::size_t size : sizes)
          if (!channel->send(pattern_message(index++, size))) return;
    }).detach();
    return null_answer();
  });

  // Round trips timed on the host's clock: bench_round_trips sends `count`
  // messages of `size` bytes on the kept channel, one at a time, and waits
  // for the page to acknowledge each (bench_ack with the message's index).
  struct Bench {
    std::mutex mutex;
    std::condition_variable acked;
    // Matches no message, since indexes start at 0.
    std::int64_t last_ack = -1;
    host::FrameChannelPtr channel;
  };
  // The handlers share ownership, which keeps the state alive after this function returns.
  auto bench = std::make_shared<Bench>();
  table.add("bench_keep", RunOn::worker_pool, [bench](const nlohmann::json& args, shell::ChannelClaims& claims) {
    auto frames = shell::decode_channel_argument(args, "frames", "bench_keep", claims);
    if (!frames) return CommandResult(frames.failure());
    std::lock_guard lock(bench->mutex);
    bench->channel = frames.value();
    return null_answer();
  });
  table.add("bench_ack", RunOn::worker_pool, [bench](const nlohmann::json& args, shell::ChannelClaims&) {
    std::lock_guard lock(bench->mutex);
    bench->last_ack = args.value("index", std::int64_t{-1});
    bench->acked.notify_all();
    return null_answer();
  });
  table.add("bench_round_trips", RunOn::worker_pool, [bench](const nlohmann::json& args, shell::ChannelClaims&) {
    host::FrameChannelPtr channel;
    {
      // The handle is copied and the lock released, so a run keeps its channel even if
      // bench_release or bench_keep changes the stored one meanwhile.
      std::lock_guard lock(bench->mutex);
      channel = bench->channel;
    }
    if (!channel) return failed_answer("No channel kept.");
    auto size = args.value("size", std::size_t{10});
    auto count = args.value("count", std::uint32_t{100});
    nlohmann::json micros = nlohmann::json::array();
    for (std::uint32_t index = 0; index < count; ++index) {
      // Built before the clock starts, so filling the bytes is not timed.
      auto message = pattern_message(index, size);
      auto start = std::chrono::steady_clock::now();
      if (!channel->send(message)) return failed_answer("The channel is gone.");
      std::unique_lock lock(bench->mutex);
      // The wait gives up the mutex, which bench_ack needs to store its index. The predicate is
      // tested first, so an acknowledgement that arrives before the wait still counts. The ten
      // seconds apply to each message, not the run.
      if (!bench->acked.wait_for(lock, std::chrono::seconds(10), [&] { return bench->last_ack == index; })) {
        return failed_answer("The page did not acknowledge a message.");
      }
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return json_answer(micros.dump());
  });
  table.add("bench_release", RunOn::worker_pool, [bench](const nlohmann::json&, shell::ChannelClaims&) {
    std::lock_guard lock(bench->mutex);
    bench->channel.reset();
    return null_answer();
  });
}

}  // namespace vistrel
