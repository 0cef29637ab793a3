#include "shell/commands.hpp"

#include <nlohmann/json.hpp>

namespace vistrel::shell {

void CommandTable::add(std::string name, RunOn run_on, CommandFn run) {
  add_deferred(std::move(name), run_on,
               [run = std::move(run)](const nlohmann::json& args, ChannelClaims& channels, Reply reply) {
                 reply(run(args, channels));
               });
}

void CommandTable::add_deferred(std::string name, RunOn run_on, DeferredCommandFn run) {
  commands_.insert_or_assign(std::move(name), Command{run_on, std::move(run)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Outcome<host::FrameChannelPtr> decode_channel_argument(const nlohmann::json& args, std::string_view key,
                                                       std::string_view command, ChannelClaims& channels) {
  auto refused = [&](std::string_view reason) { return Failure{argument_error(command, key, reason)}; };
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) {
    return refused("command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto id = found->is_object() ? found->find("__channel") : found->end();
  if (id == found->end() || !id->is_string()) return refused("expected a channel");
  auto channel = channels.claim(id->get<std::string>());
  if (!channel) return refused("no open channel has this id");
  return channel;
}

}  // namespace vistrel::shell
