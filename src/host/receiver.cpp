#include "host/receiver.hpp"

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/text_lines.hpp"
#include "host/conventions.hpp"
#include "core/uxplay_command.hpp"
#include "core/uxplay_output.hpp"
#include "core/windows_rules.hpp"
#include "host/monitor.hpp"
#include "host/uxplay_launch.hpp"
#include "host/sound_relay.hpp"
#include "host/video_relay.hpp"

namespace vistrel::host {

namespace {

// What a run was launched from, kept so that a crashed UxPlay starts again
// exactly as before.
struct LaunchPlan {
  std::filesystem::path uxplay;
  core::StartOptions options;
  std::uint16_t video_port = 0;
  core::VideoRoute route = core::VideoRoute::rtp_option;
  std::optional<core::Pairing> pairing;
  HostPaths paths;
  int stop_grace_ms = 0;
  // With the code as UxPlay's password: where UxPlay reads it, for the run's life.
  FileRemovedAtEnd private_config;
  std::optional<std::uint16_t> sound_port;
};

// Launches UxPlay and reads its output: the child, or the sentence the page shows.
Outcome<platform::Child> launch_run(const LaunchPlan& plan, const AppHandlePtr& app, const ReceiverStatePtr& state) {
  auto launched = launch_uxplay(plan.uxplay, plan.options, plan.video_port, plan.route, plan.pairing, *app,
                                plan.paths, plan.private_config.path(), plan.sound_port);
  if (!launched) return launched.failure();
  auto& started = launched.value();
  const int pid = started.child.pid();
  // UxPlay copies peer text (request headers, a phone's name) into its
  // output, so only its own lines in their exact shapes count. Until it
  // says it listens, no peer has spoken: only then do start-up failures
  // count. UxPlay 1.72 and newer report a video pipeline they could not
  // build and keep running; such a run is ended like one that exited.
  // UxPlay's own words for a Bonjour it cannot load get a plain sentence
  // after them. A phone UxPlay gave up for silence has ended its session,
  // even where UxPlay keeps its video connection open on the last picture.
  auto listening = std::make_shared<std::atomic<bool>>(false);
  LineWatcher watch_output = [app, state, pid, grace = plan.stop_grace_ms, listening](const std::string& line) {
    if (!listening->load()) {
      if (core::is_listening_line(line)) listening->store(true);
      if (auto sentence = core::video_failure_sentence(line)) end_failed_run(*app, *state, pid, *sentence, grace);
      if (auto sentence = core::bonjour_failure_sentence(line)) emit_log_line(*app, *sentence);
      return;
    }
    if (core::is_phone_lost_line(line)) app->emit("video-close", "null");
    if (core::is_wrong_code_line(line)) note_wrong_code(*state, pid);
  };
  try {
    start_output_reader(app, std::move(started.stdout_reader), watch_output);
    start_output_reader(app, std::move(started.stderr_reader), watch_output);
  } catch (const std::system_error& error) {
    (void)started.child.terminate_and_wait(plan.stop_grace_ms);
    return could_not_start(plan.uxplay, error.what());
  }
  return std::move(started.child);
}

}  // namespace

std::optional<std::filesystem::path> Receiver::paired_devices_file() const {
  if (!config_.paths.data_dir) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(*config_.paths.data_dir, ignored);
  return *config_.paths.data_dir / "uxplay.register";
}

std::optional<std::string> Receiver::pairing_code() {
  std::lock_guard lock(state_->lock);
  return state_->running ? state_->running->pairing_code : std::nullopt;
}

Outcome<> Receiver::forget_paired_devices() {
  const std::string could_not = "Could not forget the paired devices: ";
  auto file = paired_devices_file();
  if (!file) return Failure{could_not + "there is no data folder for this user."};
  std::error_code error;
  if (!std::filesystem::exists(*file, error)) return {};
  std::filesystem::resize_file(*file, 0, error);
  if (error) return Failure{could_not + error.message()};
  return {};
}

Receiver::Receiver(AppHandlePtr app, ReceiverConfig config)
    : app_(std::move(app)), config_(std::move(config)), bonjour_(config_.bonjour) {
  remove_left_private_configs(config_.paths);
}

Receiver::~Receiver() {
  cancel_start_on_its_way();
  if (learning_) learning_->cancel();
  if (learner_.joinable()) learner_.join();
}

bool Receiver::cancel_start_on_its_way() {
  std::shared_ptr<CancellableWork> starting;
  {
    std::lock_guard lock(state_->lock);
    starting = state_->starting;
  }
  if (!starting) return false;
  // Its probe ends at once; if it got past that, it finishes its launch and
  // the receiver then runs.
  starting->cancel_and_wait();
  return true;
}

core::ReceiverStatus Receiver::status() {
  std::lock_guard lock(state_->lock);
  core::ReceiverStatus status;
  status.running = state_->running.has_value();
  auto uxplay = find_uxplay(config_.paths);
  status.available = uxplay.has_value();
  status.bonjour_missing = bonjour_.missing();
  if (uxplay) {
    if (auto known = versions_->known(*uxplay)) {
      status.code_unavailable = core::code_unavailable_reason(known->version);
      status.code_limited = core::code_limit_note(known->version);
    }
  }
  return status;
}

void Receiver::learn_uxplay_version() {
  auto uxplay = find_uxplay(config_.paths);
  if (!uxplay) return;
  // A probe already on its way is ended first.
  if (learning_) learning_->cancel();
  if (learner_.joinable()) learner_.join();
  auto work = std::make_shared<CancellableWork>();
  // "uxplay-version" tells the page to ask for the status again.
  learner_ = std::thread([versions = versions_, app = app_, work, uxplay = *uxplay,
               spec = uxplay_child_spec(*uxplay, config_.paths), limit = config_.version_probe_limit] {
    auto told = versions->version_of(uxplay, spec, limit, work->cancel_token());
    if (!work->cancelled()) {
      const VersionAnswer* answer = told ? &told.value() : nullptr;
      nlohmann::json version = answer && answer->version ? nlohmann::json(core::version_text(*answer->version)) : nullptr;
      app->emit("uxplay-version", version.dump());
    }
    work->finish();
  });
  learning_ = std::move(work);
}

void Receiver::start(const core::StartOptions& requested, FrameChannelPtr frames, StartDone done) {
  core::StartOptions options = requested;
  options.name = core::trim_white_space(options.name);
  if (options.name.empty()) return done(Failure{"The device name must not be empty."});
  if (bonjour_.missing()) return done(Failure{"Apple's Bonjour service is missing. Please install it first."});
  auto uxplay = find_uxplay(config_.paths);
  if (!uxplay) return done(Failure{"The AirPlay receiver (UxPlay) is missing from this installation."});

  auto work = std::make_shared<CancellableWork>();
  {
    std::lock_guard lock(state_->lock);
    if (state_->running) return done(Failure{"The receiver is already running."});
    if (state_->starting) return done(Failure{"The receiver is already starting."});
    state_->starting = work;
  }
  // Asking UxPlay for its version can take seconds on a busy or cold
  // machine; meanwhile the commands after this one must keep answering.
  auto finish_start = [this, work, uxplay = *uxplay, options, frames = std::move(frames), done]() mutable {
    auto told = versions_->version_of(uxplay, uxplay_child_spec(uxplay, config_.paths), config_.version_probe_limit,
                                      work->cancel_token());
    Outcome<int> launched = Failure{std::string(kProbeCancelled)};
    {
      std::lock_guard lock(state_->lock);
      if (!work->cancelled()) launched = launch_locked(uxplay, options, told, std::move(frames));
      state_->starting.reset();
    }
    if (launched) {
      try {
        start_exit_watcher(app_, state_, launched.value());
      } catch (const std::system_error&) {
        // Without a watcher a self-exit goes unnoticed until the next stop,
        // which still works; the running receiver is kept.
      }
      done({});
    } else {
      done(launched.failure());
    }
    work->finish();
  };
  launcher_.post(std::move(finish_start));
}

Outcome<> Receiver::start(const core::StartOptions& options, FrameChannelPtr frames) {
  auto answer = std::make_shared<std::promise<Outcome<>>>();
  auto answered = answer->get_future();
  start(options, std::move(frames), [answer](Outcome<> started) { answer->set_value(std::move(started)); });
  return answered.get();
}

Outcome<int> Receiver::launch_locked(const std::filesystem::path& uxplay, const core::StartOptions& options,
                                     const Outcome<VersionAnswer>& told, FrameChannelPtr frames) {
  if (!told) return told.failure();
  const VersionAnswer& answer = told.value();
  auto routed = core::video_route_for(answer.version);
  if (!routed) return routed.failure();
  const core::VideoRoute route = routed.value();
  std::optional<core::Pairing> pairing;
  if (options.require_code) {
    if (auto reason = core::code_unavailable_reason(answer.version)) return Failure{*reason};
    std::optional<std::string> register_file;
    if (core::keeps_paired_devices(answer.version)) {
      if (auto file = paired_devices_file()) register_file = path_text(*file);
    }
    pairing = core::pairing_for(answer.version, "", std::move(register_file));
    pairing->code = draw_pairing_code(core::code_digits(pairing->check));
  }

  auto port_setting = platform::get_env("VISTREL_VIDEO_PORT");
  std::uint16_t requested_port =
      core::requested_video_port(port_setting ? std::optional<std::string_view>(*port_setting) : std::nullopt);
  auto listening = platform::listen_loopback(requested_port, 128);
  auto no_video_port = [](const std::string& why) { return Failure{"Could not open the local video port: " + why}; };
  if (!listening) return no_video_port(listening.reason());
  auto& listener = listening.value();
  auto bound = listener.local_port();
  if (!bound) return no_video_port(bound.reason());
  std::uint16_t video_port = bound.value();

  // The run's sinks, wired once: the configured ones (the recorder), then the page.
  std::vector<UnitSinkPtr> sinks = config_.video_sinks;
  sinks.push_back(std::make_shared<PageSink>(app_, std::move(frames)));
  auto fan_out = std::make_shared<UnitFanOut>(std::move(sinks));
  RelayRunPtr relay = std::make_shared<RelayRun>();
  try {
    start_video_relay(std::move(listener), relay, fan_out);
  } catch (const std::system_error& error) {
    return Failure{"Could not start the video relay: " + std::string(error.what())};
  }
  auto sound = start_sound_if_wanted(answer.version, options.audio);

  if (!answer.version) {
    emit_log_line(*app_, "Could not tell UxPlay's version from its answer to -v (\"" + answer.first_line +
                             "\"), so it is started as UxPlay " +
                             core::version_text(core::kFirstUxplayWithRtpOption) + " or newer.");
  }
  FileRemovedAtEnd private_config(core::uxplay_config_text(pairing).empty()
                                      ? std::nullopt
                                      : private_uxplay_config_path(config_.paths));
  auto plan = std::make_shared<LaunchPlan>(LaunchPlan{uxplay, options, video_port, route, pairing, config_.paths,
                                                            config_.stop_grace_ms, std::move(private_config),
                                                            sound ? std::optional(sound->port()) : std::nullopt});
  auto launched = launch_run(*plan, app_, state_);
  RunningReceiver running;
  running.relay = relay;
  running.video_port = video_port;
  running.sinks = fan_out;
  if (pairing) running.pairing_code = pairing->code;
  running.sound = std::move(sound);
  running.stop_grace_ms = config_.stop_grace_ms;
  if (!launched) {
    running.end_relays();
    return launched.failure();
  }
  // After the command echo: which UxPlay that was, release and all.
  emit_log_line(*app_, core::uxplay_identity_line(answer.version, core::display_path(path_text(uxplay)),
                                                 is_applications_own_uxplay(uxplay, config_.paths)));
  running.child = std::move(launched).value();
  const int pid = running.child.pid();
  running.owned_by(pid);
  // The run's code may have changed since (too many wrong answers).
  running.relaunch = [plan, app = app_](const ReceiverStatePtr& state) {
    if (plan->pairing && state->running->pairing_code) plan->pairing->code = *state->running->pairing_code;
    return launch_run(*plan, app, state);
  };
  state_->running = std::move(running);
  return pid;
}

std::unique_ptr<OwnedRelay> Receiver::start_sound_if_wanted(std::optional<core::UxplayVersion> version, bool sound_on) {
  const SoundTapPtr& tap = config_.sound_tap;
  if (!tap || !tap->wants_sound()) return nullptr;
  auto reason = core::picture_only_reason(version, sound_on);
  if (reason) {
    tap->on_sound_route(std::move(reason));
    return nullptr;
  }
  // Without the sound the receiver still runs; recordings then say why.
  auto could_not = [&](const std::string& why) {
    tap->on_sound_route("The recording holds the picture only: the sound could not be taken (" + why + ").");
    return std::unique_ptr<OwnedRelay>();
  };
  auto listening = platform::listen_loopback(0, 16);
  if (!listening) return could_not(listening.reason());
  auto& listener = listening.value();
  auto bound = listener.local_port();
  if (!bound) return could_not(bound.reason());
  std::unique_ptr<OwnedRelay> sound;
  try {
    sound = start_sound_relay(std::make_shared<RelayRun>(), std::move(listener), bound.value(), tap);
  } catch (const std::system_error& error) {
    return could_not(error.what());
  }
  tap->on_sound_route(std::nullopt);
  return sound;
}

bool Receiver::stop() {
  const bool cancelled = cancel_start_on_its_way();
  std::lock_guard lock(state_->lock);
  if (!state_->running) return cancelled;
  RunningReceiver record = std::move(*state_->running);
  state_->running.reset();
  (void)record.child.terminate_and_wait(config_.stop_grace_ms);
  record.end_relays();
  return true;
}

void Receiver::shut_down() {
  if (learning_) learning_->cancel_and_wait();
  stop();
}

}  // namespace vistrel::host
