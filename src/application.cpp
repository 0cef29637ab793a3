#include "application.hpp"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/contract.hpp"
#include "core/receiver_set.hpp"
#include "host/conventions.hpp"
#include "host/desktop_media.hpp"
#include "host/picture_saver.hpp"
#include "host/receiver.hpp"
#include "host/recorder.hpp"
#include "host/serial_queue.hpp"
#include "platform/media_controls.hpp"
#include "platform/platform.hpp"
#include "shell/bridge_server.hpp"
#include "shell/commands.hpp"
#include "shell/queue_loop.hpp"
#include "shell/secret_token.hpp"
#include "shell/window.hpp"
#include "test_commands.hpp"
#ifdef _WIN32
#include "host/win32/bonjour_win32.hpp"
#endif

namespace vistrel {
namespace {

using shell::CommandResult;
using shell::failed_answer;
using shell::json_answer;
using shell::null_answer;
using shell::null_or_failure;
using shell::RunOn;

// One recorder for each receiver a start may run: receiver k's is at [k - 1].
using Recorders = std::vector<std::shared_ptr<host::Recorder>>;

void register_receiver_commands(shell::CommandTable& table, host::Receiver& receiver, const Recorders& recorders) {
  // The receiver's commands run one at a time on a queue of their own, so
  // the window keeps drawing while one waits on UxPlay.
  table.add("uxplay_status", RunOn::receiver_queue, [&receiver](const nlohmann::json&, shell::ChannelClaims&) {
    return json_answer(core::encode_receiver_status(receiver.status()));
  });

  table.add_deferred("uxplay_start", RunOn::receiver_queue,
                     [&receiver](const nlohmann::json& args, shell::ChannelClaims& claims, shell::Reply reply) {
    constexpr std::string_view kCommand = "uxplay_start";
    auto options_arg = args.find("options");
    Outcome<core::StartOptions> options =
        options_arg == args.end() || options_arg->is_null()
            ? Failure{shell::argument_error(kCommand, "options", "command uxplay_start missing required key options")}
            : core::decode_start_options(*options_arg, kCommand);
    // The channels are taken either way, so a refused start releases them at once.
    auto frames = shell::decode_channel_list_argument(args, "frames", kCommand, claims, true);
    auto sounds = shell::decode_channel_list_argument(args, "sounds", kCommand, claims, false);
    if (!options) return reply(options.failure());
    if (!frames) return reply(frames.failure());
    if (!sounds) return reply(sounds.failure());
    // Answered once UxPlay runs or the start failed; the queue goes on meanwhile.
    receiver.start(options.value(), host::ReceiverChannels{std::move(frames).value(), std::move(sounds).value()},
                   [&receiver, reply, several = options.value().phones > 1](Outcome<> started) {
                     if (!started) return reply(started.failure());
                     // With a code asked for, the page shows it in the waiting view.
                     nlohmann::json answer = nlohmann::json::object();
                     if (auto code = receiver.pairing_code()) answer["code"] = *code;
                     if (several) {
                       const auto run = receiver.run_description();
                       answer["receivers"] = run.names;
                       answer["pageSound"] = run.page_sound;
                     }
                     if (answer.empty()) return reply(null_answer());
                     reply(json_answer(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
                   });
  });

  table.add("forget_paired_devices", RunOn::receiver_queue, [&receiver](const nlohmann::json&, shell::ChannelClaims&) {
    return null_or_failure(receiver.forget_paired_devices());
  });

  table.add("uxplay_stop", RunOn::receiver_queue, [&receiver, &recorders](const nlohmann::json&, shell::ChannelClaims&) {
    // The recordings end as the user's stop, not as lost sessions.
    for (const auto& recorder : recorders) recorder->stop_recording("stopped");
    return json_answer(receiver.stop() ? "true" : "false");
  });

  table.add("install_bonjour", RunOn::worker_pool, [&receiver](const nlohmann::json&, shell::ChannelClaims&) {
    return null_or_failure(receiver.bonjour().install());
  });
}

// The receivers `receivers` names ([1, 2]); absent or null: the first.
Outcome<std::vector<unsigned>> decode_receiver_numbers(const nlohmann::json& args, std::string_view command) {
  auto found = args.find("receivers");
  if (found == args.end() || found->is_null()) return std::vector<unsigned>{1};
  auto refused = Failure{shell::argument_error(
      command, "receivers",
      "expected an array of receiver numbers from 1 to " + std::to_string(core::kMostPhonesAtOnce))};
  if (!found->is_array() || found->empty()) return refused;
  std::vector<unsigned> numbers;
  for (const auto& item : *found) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() < 1 ||
        item.get<std::uint64_t>() > core::kMostPhonesAtOnce) {
      return refused;
    }
    const auto number = static_cast<unsigned>(item.get<std::uint64_t>());
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
  }
  return numbers;
}

// Recording, in both modes: the host writes the files, whichever page asks.
void register_recorder_commands(shell::CommandTable& table, host::Receiver& receiver, const Recorders& recorders) {
  table.add("recorder_info", RunOn::worker_pool, [&recorders](const nlohmann::json&, shell::ChannelClaims&) {
    return json_answer(nlohmann::json{{"available", recorders.front()->available()}}.dump());
  });
  // Each receiver named records into files of its own; when several phones
  // mirror, named with the phone's name. Done when at least one started.
  table.add("record_start", RunOn::worker_pool, [&receiver, &recorders](const nlohmann::json& args,
                                                                          shell::ChannelClaims&) {
    auto numbers = decode_receiver_numbers(args, "record_start");
    if (!numbers) return CommandResult(numbers.failure());
    const auto run = receiver.run_description();
    const bool several = run.names.size() > 1;
    std::vector<std::string> files;
    std::string folder;
    std::optional<Failure> first_failure;
    for (const unsigned number : numbers.value()) {
      // A phone that gave no name is named by its receiver.
      auto label = [&] {
        return receiver.phone_name(number).value_or(number <= run.names.size() ? run.names[number - 1] : "");
      };
      auto started = several ? recorders[number - 1]->start_recording(label(), number)
                             : recorders[number - 1]->start_recording();
      if (!started) {
        if (!first_failure) first_failure = started.failure();
        continue;
      }
      files.push_back(host::path_text(started.value().filename()));
      folder = host::path_text(started.value().parent_path());
    }
    if (files.empty()) return CommandResult(*first_failure);
    return json_answer(nlohmann::json{{"file", files.front()}, {"folder", folder}, {"files", files}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  // The end is told by "recording-ended" (one for each receiver's recording), whoever ended it.
  table.add("record_stop", RunOn::worker_pool, [&recorders](const nlohmann::json&, shell::ChannelClaims&) {
    bool stopped = false;
    for (const auto& recorder : recorders) stopped = recorder->stop_recording() || stopped;
    return json_answer(stopped ? "true" : "false");
  });
  // Only the Videos folder: the page names no path.
  table.add("show_recordings_folder", RunOn::worker_pool, [](const nlohmann::json&, shell::ChannelClaims&) {
    auto folder = platform::videos_dir();
    if (!folder) return failed_answer("This user has no Videos folder.");
    if (auto shown = platform::show_folder(*folder); !shown) {
      return failed_answer("Could not open the folder: " + shown.reason());
    }
    return null_answer();
  });
}

}  // namespace

// How long closing the application waits for a recording's file to be
// completed (a Videos folder on a network disk that stopped answering).
constexpr std::chrono::seconds kExitRecordingWait{3};

int run_application(const LaunchOptions& options, int argc, char** argv) {
  const bool window_mode = !options.serve;
  platform::prepare_process();
  // Standard error always; where the window was to open, also where a user
  // who started it from a menu sees it.
  auto report_failure = [&](const std::string& what) {
    const std::string text = "Vistrel could not build the application: " + what;
    std::cerr << text << "\n";
    if (window_mode && !options.no_message_box) shell::show_startup_failure(text);
    return 1;
  };

  std::unique_ptr<shell::Window> window;
  shell::QueueLoop queue_loop;
  if (window_mode) {
    try {
      window = shell::create_window(argc, argv);
    } catch (const std::exception& error) {
      return report_failure(std::string("could not open the window: ") + error.what());
    }
  }
  shell::UiThread& ui = window ? window->ui_thread() : static_cast<shell::UiThread&>(queue_loop);

  shell::BridgeConfig bridge_config;
  bridge_config.token = shell::make_secret_token();
  bridge_config.port = options.port;
  bridge_config.serve_page = options.serve;
  if (window_mode) {
    bridge_config.allowed_origins.push_back(shell::kPageOrigin);
    // A browser saves pictures as downloads; the window has the host save them.
    bridge_config.save_picture = host::save_picture;
  }

  // What the phones play: the bridge serves each receiver's cover from here.
  auto covers = std::make_shared<host::CoverShelf>();
  bridge_config.cover_art = [covers](unsigned receiver, unsigned number) { return covers->cover(receiver, number); };

  shell::CommandTable commands;
  host::SerialQueue receiver_queue;
  shell::BridgeServer bridge(bridge_config, commands, ui, receiver_queue);

  // Registration order: the URL opener (the window's), the receiver record,
  // the receiver's commands, the exit hook.
  if (window) window->register_commands(commands);
  host::ReceiverConfig receiver_config;
  receiver_config.paths = host::current_host_paths();
#ifdef _WIN32
  receiver_config.bonjour = host::windows_bonjour_config();
#endif
  if (options.bonjour_probe) receiver_config.bonjour.probe = *options.bonjour_probe;
  if (options.bonjour_installer) receiver_config.bonjour.installer = *options.bonjour_installer;
  Recorders recorders;
  for (unsigned number = 1; number <= core::kMostPhonesAtOnce; ++number) {
    auto recorder = std::make_shared<host::Recorder>(bridge.app_handle(), host::default_recorder_config());
    receiver_config.taps.push_back(host::ReceiverTaps{{recorder}, recorder});
    recorders.push_back(std::move(recorder));
  }
  // ... and the desktop's media controls show it too.
  auto desktop = std::make_shared<host::DesktopMedia>(platform::open_media_controls());
  receiver_config.on_now_playing = [covers, desktop](const host::NowPlaying& now) {
    covers->update(now);
    desktop->update(now);
  };
  host::Receiver receiver(bridge.app_handle(), receiver_config);
  receiver.learn_uxplay_version();
  register_receiver_commands(commands, receiver, recorders);
  register_recorder_commands(commands, receiver, recorders);
  // Nothing queued for the receiver runs after this: a start still on its
  // way is cancelled and a running UxPlay stopped before the process ends
  // (first: the receiver is no longer offered, whatever the disk does), and
  // a recording's file is completed, unless its disk stalls for longer
  // than kExitRecordingWait.
  auto exit_hook = [&receiver_queue, &receiver, &recorders] {
    for (const auto& recorder : recorders) recorder->stop_recording("closed", std::chrono::milliseconds::zero());
    receiver_queue.shut_down();
    receiver.shut_down();
    // One limit for all of them.
    const auto deadline = std::chrono::steady_clock::now() + kExitRecordingWait;
    for (const auto& recorder : recorders) {
      recorder->shut_down(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    }
  };
  if (options.test_commands) register_test_commands(commands, bridge.app_handle());

  try {
    bridge.start();
  } catch (const std::exception& error) {
    return report_failure(error.what());
  }

  if (window) {
    shell::WindowConfig config;
    config.bridge_url = "ws://127.0.0.1:" + std::to_string(bridge.port());
    config.token = bridge_config.token;
    config.automation = options.automation;
    config.data_dir = receiver_config.paths.data_dir;
    // A request to end (a session logging out, say) closes the window, so
    // the exit hook stops the receiver as when the user closes it.
    platform::on_termination_request([&window] { window->close(); });
    try {
      window->run(config);
    } catch (const std::exception& error) {
      exit_hook();
      std::fflush(stdout);
      return report_failure(std::string("could not open the window: ") + error.what());
    }
  } else {
    std::cout << "Vistrel is serving its page at " << bridge.http_origin() << "/#token=" << bridge_config.token
              << std::endl;
    // SIGINT/SIGTERM end browser mode through the main loop, so the exit
    // hook runs on the main thread as it does when a window closes.
    platform::on_termination_request([&queue_loop] { queue_loop.quit(); });
    queue_loop.run();
  }

  exit_hook();
  // Every thread of ours has been joined by now (a recording's writer held
  // by a stalled disk aside); the relay's and the monitors' detached threads
  // may still be winding down, so the process ends without running
  // destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace vistrel
