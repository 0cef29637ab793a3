#include "host/receiver.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/now_playing.hpp"
#include "core/receiver_set.hpp"
#include "core/text_lines.hpp"
#include "host/conventions.hpp"
#include "host/file_bytes.hpp"
#include "core/uxplay_command.hpp"
#include "core/uxplay_output.hpp"
#include "core/windows_rules.hpp"
#include "host/monitor.hpp"
#include "host/uxplay_launch.hpp"
#include "host/sound_relay.hpp"
#include "host/video_relay.hpp"

namespace vistrel::host {

namespace {

// What a receiver was launched from, kept so that a crashed UxPlay starts
// again exactly as before.
struct LaunchPlan {
  std::filesystem::path uxplay;
  unsigned number = 1;
  core::StartOptions options;  // its name as advertised
  std::uint16_t video_port = 0;
  core::VideoRoute route = core::VideoRoute::rtp_option;
  std::optional<core::Pairing> pairing;
  HostPaths paths;
  int stop_grace_ms = 0;
  // With the code as UxPlay's password: where UxPlay reads it, for the run's life.
  FileRemovedAtEnd private_config;
  std::optional<std::uint16_t> sound_port;
  core::ReceiverRole role;
  // The receiver's name before its log lines, when several run.
  std::string log_prefix;
  std::string video_close_payload;
  // What its phone plays, read from UxPlay's lines and files (none for a
  // release that does not write them).
  std::shared_ptr<MusicWatch> music;
};

// Launches UxPlay and reads its output: the child, or the sentence the page shows.
Outcome<platform::Child> launch_run(const LaunchPlan& plan, const AppHandlePtr& app, const ReceiverStatePtr& state) {
  auto launched = launch_uxplay(plan.uxplay, plan.options, plan.video_port, plan.route, plan.pairing, *app,
                                plan.paths, plan.private_config.path(), plan.sound_port, plan.role, plan.log_prefix);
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
  LineWatcher watch_output = [app, state, pid, grace = plan.stop_grace_ms, listening,
                              closed = plan.video_close_payload, music = plan.music](const std::string& line) {
    if (!listening->load()) {
      if (core::is_listening_line(line)) listening->store(true);
      if (auto sentence = core::video_failure_sentence(line)) end_failed_run(*app, *state, pid, *sentence, grace);
      if (auto sentence = core::bonjour_failure_sentence(line)) emit_log_line(*app, *sentence);
      return;
    }
    if (core::is_phone_lost_line(line)) app->emit("video-close", closed);
    if (core::is_wrong_code_line(line)) note_wrong_code(*app, *state, pid);
    if (auto name = core::phone_name_in(line)) {
      note_phone_name(*app, *state, pid, *name);
      if (music) music->on_phone_name(*name);
    }
    if (music) music->on_line(line);
  };
  try {
    start_output_reader(app, std::move(started.stdout_reader), watch_output, plan.log_prefix);
    start_output_reader(app, std::move(started.stderr_reader), watch_output, plan.log_prefix);
  } catch (const std::system_error& error) {
    (void)started.child.terminate_and_wait(plan.stop_grace_ms);
    return could_not_start(plan.uxplay, error.what());
  }
  return std::move(started.child);
}

std::string new_device_id() {
  auto bytes = platform::random_bytes(6);
  std::array<std::uint8_t, 6> six{};
  std::copy_n(bytes.begin(), six.size(), six.begin());
  return core::device_id_from(six);
}

}  // namespace

std::optional<std::filesystem::path> Receiver::paired_devices_file(unsigned number) const {
  if (!config_.paths.data_dir) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(*config_.paths.data_dir, ignored);
  return *config_.paths.data_dir /
         (number <= 1 ? std::string("uxplay.register") : "uxplay-" + std::to_string(number) + ".register");
}

std::vector<std::string> Receiver::stable_device_ids(unsigned count) const {
  const std::size_t wanted = count > 1 ? count - 1 : 0;
  std::vector<std::string> ids;
  std::optional<std::filesystem::path> file;
  if (config_.paths.data_dir) {
    file = *config_.paths.data_dir / "device-ids";
    // Four receivers' IDs take 54 bytes: more is no file of ours.
    if (auto bytes = read_file_start(*file, 4096)) ids = core::device_ids_from_text(as_text(*bytes));
  }
  if (ids.size() >= wanted) {
    ids.resize(wanted);
    return ids;
  }
  std::vector<std::string> kept = ids;
  while (kept.size() < wanted) kept.push_back(new_device_id());
  if (file) {
    // Kept for the next start, written beside and renamed into place so that
    // the IDs kept so far survive a write cut short. A file that cannot be
    // written only costs phones their pairing with these receivers at the
    // next start.
    std::error_code ignored;
    std::filesystem::create_directories(file->parent_path(), ignored);
    auto beside = *file;
    beside += ".new";
    {
      std::ofstream out(beside, std::ios::binary | std::ios::trunc);
      out << core::device_ids_text(kept);
      if (!out.flush()) return kept;
    }
    std::filesystem::rename(beside, *file, ignored);
  }
  return kept;
}

// Read from the record, not from the launch plan, because the code can change during a run. Empty
// when nothing runs or the run asks for no code.
std::optional<std::string> Receiver::pairing_code() {
  std::lock_guard lock(state_->lock);
  return state_->running ? state_->running->pairing_code : std::nullopt;
}

RunDescription Receiver::run_description() {
  std::lock_guard lock(state_->lock);
  RunDescription description;
  if (!state_->running) return description;
  description.page_sound = true;
  for (const auto& receiver : state_->running->receivers) {
    description.names.push_back(receiver->name);
    description.page_sound = description.page_sound && receiver->sound_to_page;
  }
  return description;
}

std::optional<std::string> Receiver::phone_name(unsigned number) {
  std::lock_guard lock(state_->lock);
  const RunningReceiver* receiver = state_->running ? state_->running->receiver(number) : nullptr;
  return receiver ? receiver->phone_name : std::nullopt;
}

Outcome<> Receiver::forget_paired_devices() {
  const std::string could_not = "Could not forget the paired devices: ";
  if (!config_.paths.data_dir) return Failure{could_not + "there is no data folder for this user."};
  for (unsigned number = 1; number <= core::kMostPhonesAtOnce; ++number) {
    auto file = paired_devices_file(number);
    std::error_code error;
    if (!file || !std::filesystem::exists(*file, error)) continue;
    std::filesystem::resize_file(*file, 0, error);
    if (error) return Failure{could_not + error.message()};
  }
  return {};
}

Receiver::Receiver(AppHandlePtr app, ReceiverConfig config)
    : app_(std::move(app)), config_(std::move(config)), bonjour_(config_.bonjour) {
  remove_left_private_files(config_.paths);
}

Receiver::~Receiver() {
  cancel_start_on_its_way();
  if (learning_) learning_->cancel();
  if (learner_.joinable()) learner_.join();
}

// True when a start was on its way, even if it got far enough to launch UxPlay; the caller then
// still has to look for a running receiver.
bool Receiver::cancel_start_on_its_way() {
  std::shared_ptr<CancellableWork> starting;
  {
    std::lock_guard lock(state_->lock);
    // Copied under the lock but waited for outside it: the start needs this same lock to finish,
    // so waiting with it held would never end.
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
      status.every_phone_heard = core::every_phone_heard_note(known->version);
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

void Receiver::start(const core::StartOptions& options, FrameChannelPtr frames, StartDone done) {
  start(options, ReceiverChannels{{std::move(frames)}, {}}, std::move(done));
}

void Receiver::start(const core::StartOptions& requested, ReceiverChannels channels, StartDone done) {
  core::StartOptions options = requested;
  options.name = core::trim_white_space(options.name);
  if (options.name.empty()) return done(Failure{"The device name must not be empty."});
  if (options.phones < 1 || options.phones > core::kMostPhonesAtOnce || channels.frames.size() != options.phones ||
      (!channels.sounds.empty() && channels.sounds.size() != options.phones)) {
    return done(Failure{"Each of the " + std::to_string(options.phones) + " receivers needs a channel of its own."});
  }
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
  auto finish_start = [this, work, uxplay = *uxplay, options, channels = std::move(channels), done]() mutable {
    auto told = versions_->version_of(uxplay, uxplay_child_spec(uxplay, config_.paths), config_.version_probe_limit,
                                      work->cancel_token());
    Outcome<std::vector<int>> launched = Failure{std::string(kProbeCancelled)};
    {
      std::lock_guard lock(state_->lock);
      if (!work->cancelled()) launched = launch_locked(uxplay, options, told, channels);
      state_->starting.reset();
      // Only the run holds the channels now: a failed start releases them at once.
      channels = {};
    }
    if (launched) {
      for (std::size_t i = 0; i < launched.value().size(); ++i) {
        try {
          start_exit_watcher(app_, state_, static_cast<unsigned>(i + 1), launched.value()[i]);
        } catch (const std::system_error&) {
          // Without a watcher a self-exit goes unnoticed until the next stop,
          // which still works; the running receiver is kept.
        }
      }
      done({});
    } else {
      done(launched.failure());
    }
    work->finish();
  };
  launcher_.post(std::move(finish_start));
}

Outcome<> Receiver::start(const core::StartOptions& options, ReceiverChannels channels) {
  auto answer = std::make_shared<std::promise<Outcome<>>>();
  auto answered = answer->get_future();
  start(options, std::move(channels), [answer](Outcome<> started) { answer->set_value(std::move(started)); });
  return answered.get();
}

Outcome<> Receiver::start(const core::StartOptions& options, FrameChannelPtr frames) {
  return start(options, ReceiverChannels{{std::move(frames)}, {}});
}

Outcome<std::vector<int>> Receiver::launch_locked(const std::filesystem::path& uxplay,
                                                  const core::StartOptions& options,
                                                  const Outcome<VersionAnswer>& told,
                                                  const ReceiverChannels& channels) {
  if (!told) return told.failure();
  const VersionAnswer& answer = told.value();
  auto routed = core::video_route_for(answer.version);
  if (!routed) return routed.failure();
  const core::VideoRoute route = routed.value();
  const unsigned count = options.phones;
  const bool several = count > 1;
  // One code for every receiver: the page shows one.
  std::optional<std::string> code;
  if (options.require_code) {
    if (auto reason = core::code_unavailable_reason(answer.version)) return Failure{*reason};
    code = draw_pairing_code(core::code_digits(core::pairing_for(answer.version, "", std::nullopt).check));
  }
  if (!answer.version) {
    emit_log_line(*app_, "Could not tell UxPlay's version from its answer to -v (\"" + answer.first_line +
                             "\"), so it is started as UxPlay " +
                             core::version_text(core::kFirstUxplayWithRtpOption) + " or newer.");
  }
  // Several phones: the page plays one of them, where UxPlay can hand the sound over.
  const bool page_sound = several && options.audio && !channels.sounds.empty() &&
                          !core::picture_only_reason(answer.version, true);
  const std::vector<std::string> device_ids = stable_device_ids(count);

  ReceiverRun run;
  run.stop_grace_ms = config_.stop_grace_ms;
  run.pairing_code = code;
  std::vector<int> pids;
  for (unsigned number = 1; number <= count; ++number) {
    auto receiver = std::make_unique<RunningReceiver>();
    receiver->number = number;
    receiver->name = core::receiver_name(options.name, number);

    auto port_setting = platform::get_env("VISTREL_VIDEO_PORT");
    // A port asked for is the first receiver's; the others take free ones.
    std::uint16_t requested_port =
        number > 1 ? 0
                   : core::requested_video_port(port_setting ? std::optional<std::string_view>(*port_setting)
                                                             : std::nullopt);
    auto listening = platform::listen_loopback(requested_port, 128);
    auto no_video_port = [&](const std::string& why) {
      run.end_all();
      return Failure{"Could not open the local video port: " + why};
    };
    if (!listening) return no_video_port(listening.reason());
    auto& listener = listening.value();
    auto bound = listener.local_port();
    if (!bound) return no_video_port(bound.reason());
    receiver->video_port = bound.value();

    // The receiver's sinks, wired once: its taps (the recorder), then the page.
    const ReceiverTaps no_taps;
    const ReceiverTaps& taps = number <= config_.taps.size() ? config_.taps[number - 1] : no_taps;
    const std::string closed = video_close_payload(several, number);
    std::vector<UnitSinkPtr> sinks = taps.video_sinks;
    sinks.push_back(std::make_shared<PageSink>(app_, channels.frames[number - 1], closed));
    receiver->sinks = std::make_shared<UnitFanOut>(std::move(sinks));
    receiver->relay = std::make_shared<RelayRun>();
    try {
      start_video_relay(std::move(listener), receiver->relay, receiver->sinks);
    } catch (const std::system_error& error) {
      run.end_all();
      return Failure{"Could not start the video relay: " + std::string(error.what())};
    }
    receiver->sound = start_sound_if_wanted(answer.version, options.audio, taps.sound_tap,
                                            page_sound ? channels.sounds[number - 1] : nullptr);
    receiver->sound_to_page = page_sound && receiver->sound;

    std::optional<core::Pairing> pairing;
    if (code) {
      std::optional<std::string> register_file;
      if (core::keeps_paired_devices(answer.version)) {
        if (auto file = paired_devices_file(number)) register_file = path_text(*file);
      }
      pairing = core::pairing_for(answer.version, *code, std::move(register_file));
    }
    core::StartOptions receiver_options = options;
    receiver_options.name = receiver->name;
    FileRemovedAtEnd private_config(core::uxplay_config_text(pairing).empty()
                                        ? std::nullopt
                                        : private_uxplay_config_path(config_.paths));
    receiver->music = start_music_watch(answer.version, number, several ? receiver->name : std::string());
    core::ReceiverRole role{
        core::device_id_arguments(answer.version, number,
                                  number >= 2 ? std::optional(device_ids[number - 2]) : std::nullopt),
        receiver->sound_to_page,
        receiver->music ? core::music_file_arguments(answer.version, path_text(receiver->music->track_file()),
                                                     path_text(receiver->music->cover_file()))
                        : std::vector<std::string>()};
    auto plan = std::make_shared<LaunchPlan>(LaunchPlan{
        uxplay, number, receiver_options, receiver->video_port, route, pairing, config_.paths, config_.stop_grace_ms,
        std::move(private_config), receiver->sound ? std::optional(receiver->sound->port()) : std::nullopt, role,
        several ? receiver->name : std::string(), closed, receiver->music});
    auto launched = launch_run(*plan, app_, state_);
    if (!launched) {
      receiver->end_relays();
      run.end_all();
      return launched.failure();
    }
    if (number == 1) {
      // After the command echo: which UxPlay that was, release and all.
      emit_log_line(*app_, core::uxplay_identity_line(answer.version, core::display_path(path_text(uxplay)),
                                                     is_applications_own_uxplay(uxplay, config_.paths)));
    }
    receiver->child = std::move(launched).value();
    receiver->owned_by(receiver->child.pid());
    // The run's code may have changed since (too many wrong answers).
    receiver->relaunch = [plan, app = app_](const ReceiverStatePtr& state) {
      if (plan->pairing && state->running->pairing_code) plan->pairing->code = *state->running->pairing_code;
      return launch_run(*plan, app, state);
    };
    pids.push_back(receiver->child.pid());
    run.receivers.push_back(std::move(receiver));
  }
  state_->running = std::move(run);
  return pids;
}

std::shared_ptr<MusicWatch> Receiver::start_music_watch(std::optional<core::UxplayVersion> version, unsigned number,
                                                        const std::string& log_prefix) {
  if (!core::writes_track_file(version)) return nullptr;
  auto folder = private_music_folder_path(config_.paths);
  if (!folder) return nullptr;
  auto told = [app = app_, also = config_.on_now_playing](const NowPlaying& now) {
    // First, so that the bridge serves the cover before the page asks for it.
    if (also) also(now);
    app->emit("now-playing", now_playing_payload(now));
  };
  auto log = [app = app_, log_prefix](const std::string& text) {
    emit_log_line(*app, core::receiver_log_line(log_prefix, text));
  };
  return MusicWatch::start(std::move(*folder), number, std::move(told), std::move(log));
}

std::unique_ptr<OwnedRelay> Receiver::start_sound_if_wanted(std::optional<core::UxplayVersion> version, bool sound_on,
                                                            const SoundTapPtr& tap,
                                                            const FrameChannelPtr& page_sound) {
  const bool tap_wants = tap && tap->wants_sound();
  if (!tap_wants && !page_sound) return nullptr;
  auto reason = core::picture_only_reason(version, sound_on);
  if (reason) {
    if (tap_wants) tap->on_sound_route(std::move(reason));
    return nullptr;
  }
  // Without the sound the receiver still runs (UxPlay then plays it itself);
  // recordings say why they hold none.
  auto could_not = [&](const std::string& why) {
    if (tap_wants) {
      tap->on_sound_route("The recording holds the picture only: the sound could not be taken (" + why + ").");
    }
    return std::unique_ptr<OwnedRelay>();
  };
  auto listening = platform::listen_loopback(0, 16);
  if (!listening) return could_not(listening.reason());
  auto& listener = listening.value();
  auto bound = listener.local_port();
  if (!bound) return could_not(bound.reason());
  std::vector<SoundTapPtr> taps;
  if (tap_wants) taps.push_back(tap);
  if (page_sound) taps.push_back(std::make_shared<PageSound>(page_sound));
  SoundTapPtr fed = taps.size() == 1 ? taps.front() : std::make_shared<SoundTaps>(std::move(taps));
  std::unique_ptr<OwnedRelay> sound;
  try {
    sound = start_sound_relay(std::make_shared<RelayRun>(), std::move(listener), bound.value(), fed);
  } catch (const std::system_error& error) {
    return could_not(error.what());
  }
  if (tap_wants) tap->on_sound_route(std::nullopt);
  return sound;
}

bool Receiver::stop() {
  const bool cancelled = cancel_start_on_its_way();
  std::lock_guard lock(state_->lock);
  if (!state_->running) return cancelled;
  ReceiverRun run = std::move(*state_->running);
  state_->running.reset();
  run.end_all();
  return true;
}

// The version probe runs apart from any start, so stop alone would not end it. `learning_` is null
// if no version was ever asked for this way.
void Receiver::shut_down() {
  if (learning_) learning_->cancel_and_wait();
  stop();
}

}  // namespace vistrel::host
