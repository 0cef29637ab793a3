// Finding out which UxPlay release an executable is, by asking it
// (`uxplay -v`) with a bounded wait, and remembering the answer per file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/uxplay_command.hpp"
#include "platform/platform.hpp"

namespace vistrel::host {

// What `uxplay -v` said. `version` is empty when its answer held none;
// `first_line` is the answer's first line as the log shows it, for saying so.
struct VersionAnswer {
  std::optional<core::UxplayVersion> version;
  std::string first_line;
};

// How long a probe may take. A real UxPlay answers -v at once on an idle
// machine, but its first run after boot or install (a cold disk, a virus
// scanner checking it and its libraries, a busy machine) can take seconds:
// the limit only ends a probe that truly hangs.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{30000};

// The answer of a probe whose `cancel` was requested.
inline constexpr const char* kProbeCancelled = "The start was cancelled.";

// Runs `spec` (the program with "-v" added, output piped) and reads what it
// prints within `limit`. A probe still running then is killed and answered
// with the sentence the page shows, as is one that cannot be started. A
// request on `cancel` kills it at once and answers kProbeCancelled; either
// way the child has been reaped when this returns.
Outcome<VersionAnswer> probe_uxplay_version(platform::ChildSpec spec,
                                            std::chrono::milliseconds limit = kVersionProbeLimit,
                                            std::stop_token cancel = {});

// Remembers each executable's answer while its path, size and modification
// time stay the same, so only the first start with a given UxPlay pays for
// the probe. Failed probes are not remembered. Safe to use from any thread.
class UxplayVersionCache {
 public:
  Outcome<VersionAnswer> version_of(const std::filesystem::path& uxplay, const platform::ChildSpec& spec,
                                    std::chrono::milliseconds limit = kVersionProbeLimit,
                                    std::stop_token cancel = {});
  // The remembered answer for `uxplay` while the file is unchanged; never probes.
  std::optional<VersionAnswer> known(const std::filesystem::path& uxplay);

 private:
  struct Entry {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    VersionAnswer answer;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vistrel::host
