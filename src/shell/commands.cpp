/*
 * Keeps commands by name in one deferred form and turns channel arguments in JSON into claimed
 * channels. A plain handler is wrapped so that its return value goes to the reply, which lets both
 * kinds be run the same way. The decoders find the key, claim through ChannelClaims and return the
 * channels or a Failure worded by argument_error. A claim takes the channel out of the registry,
 * so decoding the same one again fails.
 */
#include "shell/commands.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace vistrel::shell {

// If `run` throws, `reply` is not called and the exception goes on to whoever invoked the command.
void CommandTable::add(std::string name, RunOn run_on, CommandFn run) {
  add_deferred(std::move(name), run_on,
               [run = std::move(run)](const nlohmann::json& args, ChannelClaims& channels, Reply reply) {
                 reply(run(args, channels));
               });
}

void CommandTable::add_deferred(std::string name, RunOn run_on, DeferredCommandFn run) {
  // A second registration under the same name replaces the first.
  commands_.insert_or_assign(std::move(name), Command{run_on, std::move(run)});
}

// The pointer stays valid while other commands are added, as map nodes do not move; an unknown
// name gives nullptr.
const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// Claims the channel `value` names ({"__channel": id}), argument `key` of `command`.
Outcome<host::FrameChannelPtr> claim_channel(const nlohmann::json& value, ChannelClaims& channels,
                                             std::string_view command, std::string_view key) {
  auto id = value.is_object() ? value.find("__channel") : value.end();
  if (id == value.end() || !id->is_string()) return Failure{argument_error(command, key, "expected a channel")};
  auto channel = channels.claim(id->get<std::string>());
  if (!channel) return Failure{argument_error(command, key, "no open channel has this id")};
  return channel;
}

Failure missing_key(std::string_view command, std::string_view key) {
  return Failure{argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key))};
}

}  // namespace

Outcome<host::FrameChannelPtr> decode_channel_argument(const nlohmann::json& args, std::string_view key,
                                                       std::string_view command, ChannelClaims& channels) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return missing_key(command, key);
  return claim_channel(*found, channels, command, key);
}

Outcome<std::vector<host::FrameChannelPtr>> decode_channel_list_argument(const nlohmann::json& args,
                                                                         std::string_view key,
                                                                         std::string_view command,
                                                                         ChannelClaims& channels, bool required) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) {
    if (!required) return std::vector<host::FrameChannelPtr>{};
    return missing_key(command, key);
  }
  if (!found->is_array()) {
    auto one = claim_channel(*found, channels, command, key);
    if (!one) return one.failure();
    return std::vector<host::FrameChannelPtr>{std::move(one).value()};
  }
  // Every channel named is claimed, even after a bad one, so that none
  // waits unclaimed.
  std::vector<host::FrameChannelPtr> list;
  // Only the first failure is kept. For [open, unknown, open] both open channels are claimed, the
  // unknown one sets the failure, and the list is dropped on return. An id named twice fails too,
  // as its second claim finds nothing.
  std::optional<Failure> failure;
  for (const auto& item : *found) {
    auto claimed = claim_channel(item, channels, command, key);
    if (claimed) {
      list.push_back(std::move(claimed).value());
    } else if (!failure) {
      failure = claimed.failure();
    }
  }
  if (failure) return *failure;
  // An empty array gets here even with `required` set, which rules out only an absent or null
  // argument.
  return list;
}

}  // namespace vistrel::shell
