#include "application.hpp"


#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/contract.hpp"
#include "host/conventions.hpp"
#include "host/picture_saver.hpp"
#include "host/receiver.hpp"
#include "host/recorder.hpp"
#include "host/serial_queue.hpp"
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

void register_receiver_commands(shell::CommandTable& table, host::Receiver& receiver, host::Recorder& recorder) {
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
    // The channel is taken either way, so a refused start releases it at once.
    auto frames = shell::decode_channel_argument(args, "frames", kCommand, claims);
    if (!options) return reply(options.failure());
    if (!frames) return reply(frames.failure());
    // Answered once UxPlay runs or the start failed; the queue goes on meanwhile.
    receiver.start(options.value(), std::move(frames).value(),
                   [&receiver, reply](Outcome<> started) {
                     if (!started) return reply(started.failure());
                     // With a code asked for, the page shows it in the waiting view.
                     if (auto code = receiver.pairing_code()) {
                       return reply(json_answer(nlohmann::json{{"code", *code}}.dump()));
                     }
                     reply(null_answer());
                   });
  });

  table.add("forget_paired_devices", RunOn::receiver_queue, [&receiver](const nlohmann::json&, shell::ChannelClaims&) {
    return null_or_failure(receiver.forget_paired_devices());
  });

  table.add("uxplay_stop", RunOn::receiver_queue, [&receiver, &recorder](const nlohmann::json&, shell::ChannelClaims&) {
    // The recording ends as the user's stop, not as a lost session.
    recorder.stop_recording("stopped");
    return json_answer(receiver.stop() ? "true" : "false");
  });

  table.add("install_bonjour", RunOn::worker_pool, [&receiver](const nlohmann::json&, shell::ChannelClaims&) {
    return null_or_failure(receiver.bonjour().install());
  });
}

// Recording, in both modes: the host writes the files, whichever page asks.
void register_recorder_commands(shell::CommandTable& table, host::Recorder& recorder) {
  table.add("recorder_info", RunOn::worker_pool, [&recorder](const nlohmann::json&, shell::ChannelClaims&) {
    return json_answer(nlohmann::json{{"available", recorder.available()}}.dump());
  });
  table.add("record_start", RunOn::worker_pool, [&recorder](const nlohmann::json&, shell::ChannelClaims&) {
    auto started = recorder.start_recording();
    if (!started) return CommandResult(started.failure());
    const auto& file = started.value();
    return json_answer(
        nlohmann::json{{"file", host::path_text(file.filename())}, {"folder", host::path_text(file.parent_path())}}
            .dump());
  });
  // The end is told by "recording-ended", whoever ended it.
  table.add("record_stop", RunOn::worker_pool, [&recorder](const nlohmann::json&, shell::ChannelClaims&) {
    return json_answer(recorder.stop_recording() ? "true" : "false");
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
  auto recorder = std::make_shared<host::Recorder>(bridge.app_handle(), host::default_recorder_config());
  receiver_config.video_sinks = {recorder};
  receiver_config.sound_tap = recorder;
  host::Receiver receiver(bridge.app_handle(), receiver_config);
  receiver.learn_uxplay_version();
  register_receiver_commands(commands, receiver, *recorder);
  register_recorder_commands(commands, *recorder);
  // Nothing queued for the receiver runs after this: a start still on its
  // way is cancelled and a running UxPlay stopped before the process ends
  // (first: the receiver is no longer offered, whatever the disk does), and
  // a recording's file is completed, unless its disk stalls for longer
  // than kExitRecordingWait.
  auto exit_hook = [&receiver_queue, &receiver, &recorder] {
    recorder->stop_recording("closed", std::chrono::milliseconds::zero());
    receiver_queue.shut_down();
    receiver.shut_down();
    recorder->shut_down(kExitRecordingWait);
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
