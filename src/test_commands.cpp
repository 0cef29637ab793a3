#include "test_commands.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace vistrel {
namespace {

using shell::CommandResult;
using shell::RunOn;

// Message `index` of `size` bytes: its index big-endian, then a pattern that
// depends on both, so a lost, reordered or altered byte shows.
std::vector<std::uint8_t> pattern_message(std::uint32_t index, std::size_t size) {
  std::vector<std::uint8_t> message(size);
  for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>((index * 7 + i * 13) & 0xFF);
  for (std::size_t i = 0; i < 4 && i < size; ++i) message[i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
  return message;
}

}  // namespace

void register_test_commands(shell::CommandTable& table, host::AppHandlePtr app) {
  table.add("test_echo", RunOn::ui_thread, [](const nlohmann::json& args, shell::ChannelClaims&) {
    return CommandResult::value(args.value("value", nlohmann::json()).dump());
  });

  table.add("test_emit", RunOn::worker_pool, [app](const nlohmann::json& args, shell::ChannelClaims&) {
    app->emit(args.value("event", std::string("test-event")), args.value("payload", nlohmann::json()).dump());
    return CommandResult::null();
  });

  // Sends messages of the given sizes from a host thread, then releases the
  // channel (its end-of-stream notice). Answers at once.
  table.add("test_send", RunOn::worker_pool, [](const nlohmann::json& args, shell::ChannelClaims& claims) {
    auto frames = shell::decode_channel_argument(args, "frames", "test_send", claims);
    if (auto* error = std::get_if<std::string>(&frames)) return CommandResult::error(*error);
    std::vector<std::size_t> sizes;
    for (const auto& size : args.value("sizes", nlohmann::json::array())) sizes.push_back(size.get<std::size_t>());
    std::size_t repeat = args.value("repeat", std::size_t{1});
    std::thread([channel = std::get<host::FrameChannelPtr>(frames), sizes, repeat]() mutable {
      std::uint32_t index = 0;
      for (std::size_t round = 0; round < repeat; ++round)
        for (std::size_t size : sizes)
          if (!channel->send(pattern_message(index++, size))) return;
    }).detach();
    return CommandResult::null();
  });

  // Keeps a channel for bench_send_one: one message per call, sent before
  // the answer, so the page can time the delivery of a single message.
  auto kept = std::make_shared<host::FrameChannelPtr>();
  table.add("bench_keep", RunOn::worker_pool, [kept](const nlohmann::json& args, shell::ChannelClaims& claims) {
    auto frames = shell::decode_channel_argument(args, "frames", "bench_keep", claims);
    if (auto* error = std::get_if<std::string>(&frames)) return CommandResult::error(*error);
    *kept = std::get<host::FrameChannelPtr>(frames);
    return CommandResult::null();
  });
  table.add("bench_send_one", RunOn::ui_thread, [kept](const nlohmann::json& args, shell::ChannelClaims&) {
    if (!*kept) return CommandResult::error("No channel kept.");
    bool sent = (*kept)->send(pattern_message(args.value("index", 0u), args.value("size", std::size_t{10})));
    return CommandResult::value(sent ? "true" : "false");
  });
  table.add("bench_release", RunOn::ui_thread, [kept](const nlohmann::json&, shell::ChannelClaims&) {
    kept->reset();
    return CommandResult::null();
  });
}

}  // namespace vistrel
