// An application handle for tests that records every event the host
// services broadcast, thread-safe and observable. Shared by the Linux and
// Windows host tests; the real bridge is tested end to end elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"

namespace vistrel::host::testing {

using namespace std::chrono_literals;

// Bounded waits for things that happen on other threads. Generous, since
// the machine may be busy building or running under a sanitizer.
inline constexpr std::chrono::milliseconds kEventWait = 20s;

struct Event {
  std::string name;
  std::string payload;  // JSON text, as broadcast
  bool operator==(const Event&) const = default;
};

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string json_payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(Event{std::string(event), std::move(json_payload)});
    }
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Payloads of every event called `name`, in order.
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& event : events_)
      if (event.name == name) found.push_back(event.payload);
    return found;
  }

  std::size_t count(std::string_view name) const { return payloads(name).size(); }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until `ready(events)` holds; false if it did not within `timeout`.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& ready,
                std::chrono::milliseconds timeout = kEventWait) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
  }

  bool wait_for_count(std::string_view name, std::size_t at_least,
                      std::chrono::milliseconds timeout = kEventWait) const {
    return wait_for(
        [&](const std::vector<Event>& events) {
          std::size_t seen = 0;
          for (const auto& event : events)
            if (event.name == name) ++seen;
          return seen >= at_least;
        },
        timeout);
  }

  // Waits until `at_least` events called `name` have arrived (or the wait
  // runs out) and answers those events.
  std::vector<Event> wait_for(std::string_view name, std::size_t at_least = 1,
                              std::chrono::milliseconds timeout = kEventWait) const {
    wait_for_count(name, at_least, timeout);
    return named(name);
  }

  std::vector<Event> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> found;
    for (const auto& event : events_)
      if (event.name == name) found.push_back(event);
    return found;
  }

  bool wait_for_event(std::string_view name, std::string_view payload,
                      std::chrono::milliseconds timeout = kEventWait) const {
    return wait_for(
        [&](const std::vector<Event>& events) {
          for (const auto& event : events)
            if (event.name == name && event.payload == payload) return true;
          return false;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << event.name << " " << event.payload;
}

}  // namespace vistrel::host::testing
