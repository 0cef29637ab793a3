// The command table: what the page may invoke by name, where each command
// runs, and the argument helpers shared by their handlers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/contract.hpp"
#include "core/outcome.hpp"
#include "host/app_handle.hpp"

namespace vistrel::shell {

// A command's answer: JSON text, or the sentence the page shows.
using CommandResult = Outcome<std::string>;
inline CommandResult json_answer(std::string json) { return json; }
inline CommandResult null_answer() { return std::string("null"); }
inline CommandResult failed_answer(std::string sentence) { return Failure{std::move(sentence)}; }
// null when `outcome` is done, else its sentence.
inline CommandResult null_or_failure(const Outcome<>& outcome) {
  return outcome ? null_answer() : CommandResult(outcome.failure());
}

enum class RunOn {
  ui_thread,       // one at a time, in order, on the UI thread: the window's own commands
  receiver_queue,  // one at a time, in order, on the receiver's own thread
  worker_pool,     // in the background; may overlap anything
};

// Hands out the page's frame channels by the id the page gave them.
class ChannelClaims {
 public:
  virtual ~ChannelClaims() = default;
  // The channel the page opened under `id`, taken out of the registry (each
  // channel is claimed once), or nullptr.
  virtual host::FrameChannelPtr claim(std::string_view id) = 0;
};

using CommandFn = std::function<CommandResult(const nlohmann::json& args, ChannelClaims& channels)>;
// Answers a command; called once, from any thread.
using Reply = std::function<void(CommandResult)>;
// A command whose answer may come later than its handler returns (a start
// that waits for UxPlay on a thread of its own).
using DeferredCommandFn = std::function<void(const nlohmann::json& args, ChannelClaims& channels, Reply reply)>;

struct Command {
  RunOn run_on;
  DeferredCommandFn run;
};

class CommandTable {
 public:
  // A command answered when its handler returns.
  void add(std::string name, RunOn run_on, CommandFn run);
  void add_deferred(std::string name, RunOn run_on, DeferredCommandFn run);
  const Command* find(std::string_view name) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// "invalid args `key` for command `command`: reason": every argument error
// names the argument, the command and the reason.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Reads the frame channel passed as argument `key` ({"__channel": id}).
Outcome<host::FrameChannelPtr> decode_channel_argument(const nlohmann::json& args, std::string_view key,
                                                       std::string_view command, ChannelClaims& channels);

// Reads argument `key` as one channel or an array of channels (each
// claimed); an absent or null one is an empty list unless `required`.
Outcome<std::vector<host::FrameChannelPtr>> decode_channel_list_argument(const nlohmann::json& args,
                                                                         std::string_view key,
                                                                         std::string_view command,
                                                                         ChannelClaims& channels, bool required);

}  // namespace vistrel::shell
