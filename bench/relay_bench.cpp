// The video relay under load: throughput, CPU cost and added delay of the
// real start_video_relay on loopback TCP, beside GStreamer's own depayloader
// (rtpstreamdepay ! rtph264depay) fed the same bytes by the same client.
//
//   relay_bench [--mb N] [--runs N] [--paced N] [--write BYTES] [--no-gst] NAME=CAPTURE...
//   relay_bench --check CAPTURE
//
// A capture is what UxPlay's GStreamer tail writes to the video port:
// RFC 4571 records (2-byte big-endian length, then one RTP packet).
//
// How each figure is taken:
//   - wall time: from the client's first write until the relay emits
//     "video-close" (it has read the end of the stream and sent every message)
//     or, for GStreamer, until gst-launch has exited;
//   - relay CPU: the CPU clock of the relay's connection thread, read by that
//     thread itself when it emits "video-close" (the thread's clock starts at
//     zero when the thread starts, so this is all of that connection's work:
//     reads, depacketizing, the channel's sends, freeing messages). The
//     process's rusage minus the client thread's CPU is printed beside it as
//     a cross-check;
//   - GStreamer CPU: wait4()'s rusage of the gst-launch process (all its
//     threads, user + system), minus that of a run whose client connects and
//     closes at once (start-up and tear-down);
//   - added delay: from the return of the read that brought a unit's last
//     byte into the record buffer to the start of the send call for that
//     unit. This executable's recv() stands in front of the C library's and
//     stamps each return on the calling thread; the channel's send, running
//     on the same thread, subtracts. "Paced" writes one access unit at a time
//     and waits for its message (the relay is idle when each unit arrives);
//     "flood" is the same figure while the client writes as fast as it can.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <spawn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/rtp_depacketizer.hpp"
#include "host/app_handle.hpp"
#include "host/receiver_state.hpp"
#include "host/video_relay.hpp"
#include "platform/platform.hpp"

extern char** environ;

// ---- read stamps ---------------------------------------------------------------

namespace {
// When the calling thread's last successful recv() returned, and how many
// there were. Only the relay's connection thread reads these, in send().
thread_local std::int64_t t_last_read_ns = 0;
thread_local std::uint64_t t_reads = 0;

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t clock_ns(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

// The platform layer reads its sockets with ::recv; defined here, in the
// executable, this one is the one it calls. Same system call, plus a stamp.
// (This file includes no socket header, so fortified inline wrappers of recv
// cannot collide with it.)
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  const long n = syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
  if (n > 0) {
    t_last_read_ns = now_ns();
    ++t_reads;
  }
  return static_cast<ssize_t>(n);
}

namespace {

using namespace vistrel;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay_bench: %s\n", what.c_str());
  std::exit(1);
}

std::int64_t rusage_self_cpu_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (std::int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1'000'000'000 +
         (std::int64_t{usage.ru_utime.tv_usec} + usage.ru_stime.tv_usec) * 1'000;
}

// ---- the capture -----------------------------------------------------------------

struct Capture {
  std::string name;
  std::string path;
  Bytes bytes;
  std::vector<std::size_t> unit_ends;  // one past each access unit's last record
  std::uint64_t packets = 0;
  std::uint64_t fu_packets = 0;
  std::uint64_t stap_packets = 0;
  std::uint64_t key_units = 0;
  std::uint64_t message_bytes = 0;  // frame message bytes one pass should produce
  std::size_t largest_record = 0;
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads and checks a capture: whole RFC 4571 records up to the last byte,
// each a plain RTP v2 packet (no CSRCs, extension or padding: what
// rtph264pay sends), every access unit ending on a marker. Alongside, works
// out on its own what the relay should emit for one pass (message count and
// bytes, key units), so a run can be checked against it.
Capture load_capture(const std::string& name, const std::string& path) {
  Capture c;
  c.name = name;
  c.path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot open " + path);
  c.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (c.bytes.empty()) die(path + ": empty");

  const std::uint8_t* d = c.bytes.data();
  const std::size_t size = c.bytes.size();
  std::size_t pos = 0;
  std::uint64_t unit_bytes = 0;  // 0: nothing assembled yet
  bool key = false, in_fragment = false;
  std::optional<std::uint32_t> unit_timestamp;
  auto add_nal = [&](std::size_t nal_bytes) {
    if (unit_bytes == 0) unit_bytes = core::kFrameHeaderBytes;
    unit_bytes += 4 + nal_bytes;
  };
  while (pos < size) {
    if (size - pos < 2) die(path + ": ends inside a record length at byte " + std::to_string(pos));
    const std::size_t length = be16(d + pos);
    if (size - pos - 2 < length) die(path + ": last record cut short at byte " + std::to_string(pos));
    const std::uint8_t* p = d + pos + 2;
    pos += 2 + length;
    ++c.packets;
    c.largest_record = std::max(c.largest_record, length);
    if (length < 13) die(path + ": record " + std::to_string(c.packets) + " too short for RTP + payload");
    if ((p[0] & 0xC0) != 0x80) die(path + ": record " + std::to_string(c.packets) + " is not RTP version 2");
    if ((p[0] & 0x3F) != 0) die(path + ": record " + std::to_string(c.packets) + " has CSRCs, extension or padding");
    const std::uint32_t timestamp = be32(p + 4);
    if (unit_timestamp && *unit_timestamp != timestamp && unit_bytes != 0) {
      die(path + ": an access unit ends without a marker (record " + std::to_string(c.packets) + ")");
    }
    unit_timestamp = timestamp;
    const std::uint8_t* payload = p + 12;
    const std::size_t n = length - 12;
    const std::uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      add_nal(n);
      if (type == 5) key = true;
    } else if (type == 24) {
      ++c.stap_packets;
      std::size_t at = 1;
      while (n - at > 2) {
        const std::size_t nal = be16(payload + at);
        if (nal == 0 || n - at < nal + 2) break;
        add_nal(nal);
        if ((payload[at + 2] & 0x1F) == 5) key = true;
        at += 2 + nal;
      }
    } else if (type == 28) {
      ++c.fu_packets;
      if (n < 3) die(path + ": short FU-A in record " + std::to_string(c.packets));
      const std::uint8_t fu = payload[1];
      if (fu & 0x80) {
        add_nal(1 + (n - 2));
        in_fragment = true;
        if ((fu & 0x1F) == 5) key = true;
      } else if (in_fragment) {
        unit_bytes += n - 2;
      }
      if (fu & 0x40) in_fragment = false;
    }
    if (p[1] & 0x80) {
      if (unit_bytes != 0) {
        c.unit_ends.push_back(pos);
        c.message_bytes += unit_bytes;
        c.key_units += key ? 1 : 0;
      }
      unit_bytes = 0;
      key = in_fragment = false;
    }
  }
  if (unit_bytes != 0) die(path + ": the last access unit has no marker");
  if (c.unit_ends.empty()) die(path + ": no access unit");
  // The bytes of each message follow the assembler's rules for parameter
  // sets repeated inside a unit (which rtph264pay's config-interval sends),
  // so what one pass must produce is the assembler's output for the whole
  // capture read at once; a run then shows the socket path changes nothing.
  core::Rfc4571RecordBuffer records(c.bytes.size());
  auto space = records.writable(c.bytes.size());
  std::copy(c.bytes.begin(), c.bytes.end(), space.begin());
  records.commit(c.bytes.size());
  core::AccessUnitAssembler assembler;
  std::vector<core::AccessUnit> units;
  while (auto packet = records.next_packet()) assembler.push_packet(*packet, units);
  if (units.size() != c.unit_ends.size()) die(path + ": the assembler makes another number of units");
  c.message_bytes = 0;
  c.key_units = 0;
  for (const auto& unit : units) {
    c.message_bytes += unit.size();
    c.key_units += unit.key() ? 1 : 0;
  }
  return c;
}

void print_capture(const Capture& c) {
  std::printf("%s: %zu bytes, %llu records (largest %zu), %zu access units (%llu key), %llu FU-A, "
              "%llu STAP-A, %.1f packets/unit, %.0f bytes/record: well-formed RFC 4571\n",
              c.path.c_str(), c.bytes.size(), static_cast<unsigned long long>(c.packets), c.largest_record,
              c.unit_ends.size(), static_cast<unsigned long long>(c.key_units),
              static_cast<unsigned long long>(c.fu_packets), static_cast<unsigned long long>(c.stap_packets),
              double(c.packets) / double(c.unit_ends.size()), double(c.bytes.size()) / double(c.packets));
}

// ---- the relay's surroundings --------------------------------------------------

// Counts messages and bytes and, for the first `stamped` messages, notes when
// the send call started and when the read that completed the message
// returned. Nothing else: the message is left to the caller, which frees it
// as it would after a real send. Throughput runs stamp nothing, since a clock
// read per message would be a noticeable part of the cost of a small one.
class CountingChannel final : public host::FrameChannel {
 public:
  CountingChannel(std::size_t stamped, bool wake_client)
      : send_ns_(stamped), read_ns_(stamped), wake_client_(wake_client) {}

  host::ChannelOffer offer(core::SharedBytes message) override {
    count(*message);
    return host::ChannelOffer::queued;
  }
  bool send(core::SharedBytes message) override {
    count(*message);
    return true;
  }

  void count(const std::vector<std::uint8_t>& message) {
    const std::uint64_t i = count_.load(std::memory_order_relaxed);
    if (i < send_ns_.size()) {
      send_ns_[i] = now_ns();
      read_ns_[i] = t_last_read_ns;
    }
    if (i == 0) pthread_setname_np(pthread_self(), "relay-conn");  // for profilers: perf report --comms relay-conn
    bytes_ += message.size();
    keys_ += message[0] & core::kFrameFlagKey;
    count_.store(i + 1, std::memory_order_release);
    if (wake_client_) count_.notify_all();
  }

  // Blocks until at least n messages have been sent.
  void wait_for(std::uint64_t n) {
    for (;;) {
      const std::uint64_t seen = count_.load(std::memory_order_acquire);
      if (seen >= n) return;
      count_.wait(seen, std::memory_order_acquire);
    }
  }

  // Read these only once the relay has emitted "video-close".
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t keys() const { return keys_; }
  const std::vector<std::int64_t>& send_ns() const { return send_ns_; }
  const std::vector<std::int64_t>& read_ns() const { return read_ns_; }

 private:
  std::vector<std::int64_t> send_ns_;
  std::vector<std::int64_t> read_ns_;
  std::atomic<std::uint64_t> count_{0};
  std::uint64_t bytes_ = 0;
  std::uint64_t keys_ = 0;
  bool wake_client_;
};

// Notes "video-close": when, and how much CPU the connection thread that
// emits it has used, and how many reads it made.
class NotingApp final : public host::AppHandle {
 public:
  void emit(std::string_view event, std::string) override {
    if (event != "video-close") return;
    const std::int64_t cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    const std::int64_t t = now_ns();
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      close_ns_ = t;
      relay_cpu_ns_ = cpu;
      relay_system_s_ = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
      relay_page_faults_ = static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt);
      reads_ = t_reads;
    }
    changed_.notify_all();
  }

  bool wait_closed(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
  }

  std::int64_t close_ns() const { return close_ns_; }
  std::int64_t relay_cpu_ns() const { return relay_cpu_ns_; }
  double relay_system_s() const { return relay_system_s_; }  // the kernel's share of it
  std::uint64_t relay_page_faults() const { return relay_page_faults_; }
  std::uint64_t reads() const { return reads_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::int64_t close_ns_ = 0;
  std::int64_t relay_cpu_ns_ = 0;
  double relay_system_s_ = 0;
  std::uint64_t relay_page_faults_ = 0;
  std::uint64_t reads_ = 0;
};

// ---- the client ----------------------------------------------------------------

platform::Socket connect_with_retry(std::uint16_t port) {
  const std::int64_t deadline = now_ns() + 20'000'000'000;
  for (;;) {
    auto connected = platform::connect_loopback(port);
    if (connected.ok()) return std::move(connected.value());
    if (now_ns() > deadline) die("cannot connect to port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct ClientTimes {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t cpu_ns = 0;
};

// Bytes per client write (--write), the same whatever the capture's size.
std::size_t g_write_bytes = 64 * 1024;

// Writes the capture `passes` times, as fast as the connection takes it.
ClientTimes flood(std::uint16_t port, const Capture* capture, std::size_t passes) {
  auto socket = connect_with_retry(port);
  ClientTimes times;
  times.start_ns = now_ns();
  for (std::size_t i = 0; capture && i < passes; ++i) {
    const std::span<const std::uint8_t> all{capture->bytes};
    for (std::size_t at = 0; at < all.size(); at += g_write_bytes) {
      if (!socket.write_all(all.subspan(at, std::min(g_write_bytes, all.size() - at))).ok()) {
        die("client write failed");
      }
    }
  }
  times.end_ns = now_ns();
  times.cpu_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  socket.close();
  return times;
}

// ---- runs ------------------------------------------------------------------------

struct RelayRun {
  double wall_s = 0;
  double cpu_s = 0;            // connection thread
  double system_s = 0;         // of which in the kernel
  std::uint64_t page_faults = 0;
  double cross_cpu_s = 0;      // process rusage minus the client thread
  double client_cpu_s = 0;
  std::uint64_t messages = 0;
  std::uint64_t message_bytes = 0;
  std::uint64_t reads = 0;
  std::vector<double> delay_us;         // read done -> send
  std::vector<double> written_delay_us;  // paced only: client's send() returned -> send
};

std::uint16_t port_of(const platform::Socket& listener) {
  auto port = listener.local_port();
  if (!port.ok()) die("no local port");
  return port.value();
}

// One relay, one connection. paced_units == 0: flood `passes` passes of the
// capture; otherwise write paced_units access units one at a time. With
// `stamp`, every message's delay is taken.
RelayRun run_relay(const Capture& c, std::size_t passes, std::size_t paced_units, bool stamp) {
  const bool paced = paced_units > 0;
  const std::uint64_t expected = paced ? paced_units : c.unit_ends.size() * passes;
  auto listening = platform::listen_loopback(0);
  if (!listening.ok()) die("cannot listen");
  auto& listener = listening.value();
  const std::uint16_t port = port_of(listener);
  auto channel = std::make_shared<CountingChannel>(stamp ? expected : 0, paced);
  auto app = std::make_shared<NotingApp>();
  // The benchmark plays UxPlay itself, so the run takes this process's connections.
  auto stop = std::make_shared<host::RelayRun>();
  stop->uxplay_pid.store(static_cast<int>(::getpid()));

  const std::int64_t process_cpu_before = rusage_self_cpu_ns();
  host::start_video_relay(std::move(listener), stop,
                          std::make_shared<host::UnitFanOut>(
                              std::vector<host::UnitSinkPtr>{std::make_shared<host::PageSink>(app, channel)}));

  ClientTimes client;
  std::vector<std::int64_t> written_ns;
  if (paced) written_ns.resize(paced_units);
  std::thread writer([&] {
    if (!paced) {
      client = flood(port, &c, passes);
      return;
    }
    auto socket = connect_with_retry(port);
    client.start_ns = now_ns();
    const std::size_t units = c.unit_ends.size();
    for (std::size_t k = 0; k < paced_units; ++k) {
      const std::size_t u = k % units;
      const std::size_t begin = u == 0 ? 0 : c.unit_ends[u - 1];
      const std::span<const std::uint8_t> unit{c.bytes.data() + begin, c.unit_ends[u] - begin};
      if (!socket.write_all(unit).ok()) die("client write failed");
      written_ns[k] = now_ns();
      channel->wait_for(k + 1);
    }
    client.end_ns = now_ns();
    client.cpu_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    socket.close();
  });
  writer.join();
  if (!app->wait_closed(std::chrono::seconds(120))) die(c.name + ": the relay never closed the connection");
  const std::int64_t process_cpu_after = rusage_self_cpu_ns();
  host::end_relay_run(stop, port);

  RelayRun run;
  run.wall_s = double(app->close_ns() - client.start_ns) * 1e-9;
  run.cpu_s = double(app->relay_cpu_ns()) * 1e-9;
  run.system_s = app->relay_system_s();
  run.page_faults = app->relay_page_faults();
  run.cross_cpu_s = double(process_cpu_after - process_cpu_before - client.cpu_ns) * 1e-9;
  run.client_cpu_s = double(client.cpu_ns) * 1e-9;
  run.messages = channel->count();
  run.message_bytes = channel->bytes();
  run.reads = app->reads();
  if (run.messages != expected) {
    die(c.name + ": " + std::to_string(run.messages) + " messages, expected " + std::to_string(expected));
  }
  if (!paced && (run.message_bytes != c.message_bytes * passes || channel->keys() != c.key_units * passes)) {
    die(c.name + ": message bytes or key units differ from the capture's own count");
  }
  if (run.reads == 0) die("no read was stamped: the recv() stand-in is not in use");
  const std::size_t stamped = channel->send_ns().size();
  run.delay_us.reserve(stamped);
  for (std::size_t i = 0; i < stamped; ++i) {
    run.delay_us.push_back(double(channel->send_ns()[i] - channel->read_ns()[i]) * 1e-3);
    if (paced) run.written_delay_us.push_back(double(channel->send_ns()[i] - written_ns[i]) * 1e-3);
  }
  return run;
}

// The same client into a reader that only reads (128 KiB at a time, as the
// relay ends up doing) and throws the bytes away: what loopback TCP and this
// machine allow any receiver, wall and CPU.
struct SinkRun {
  double wall_s = 0;
  double cpu_s = 0;
};

SinkRun run_recv_only(const Capture& c, std::size_t passes) {
  auto listening = platform::listen_loopback(0);
  if (!listening.ok()) die("cannot listen");
  auto listener = std::move(listening.value());
  const std::uint16_t port = port_of(listener);
  std::int64_t end_ns = 0, cpu_ns = 0;
  std::thread reader([&] {
    auto accepted = listener.accept();
    if (!accepted.ok()) die("accept failed");
    auto socket = std::move(accepted.value());
    Bytes buffer(128 * 1024);
    for (;;) {
      auto read = socket.read_some(buffer);
      if (!read.ok()) die("read failed");
      if (read.value() == 0) break;
    }
    end_ns = now_ns();
    cpu_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
  });
  const ClientTimes client = flood(port, &c, passes);
  reader.join();
  return {double(end_ns - client.start_ns) * 1e-9, double(cpu_ns) * 1e-9};
}

struct GstRun {
  double wall_s = 0;
  double cpu_s = 0;  // whole process, user + system
};

const char* kGstPipeline[] = {
    "tcpserversrc", "host=127.0.0.1", nullptr /* port=N */, "!",
    "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264", "!",
    "rtpstreamdepay", "!", "rtph264depay", "!",
    "video/x-h264,stream-format=byte-stream,alignment=au", "!", "fakesink"};

// gst-launch with tcpserversrc on a free port, fed by the same client; with
// no capture the client connects and closes at once (the start-up baseline).
GstRun run_gst(const Capture* capture, std::size_t passes) {
  std::uint16_t port;
  {
    auto probe = platform::listen_loopback(0);
    if (!probe.ok()) die("cannot listen");
    port = port_of(probe.value());
  }  // closed: gst-launch binds it next
  std::string port_arg = "port=" + std::to_string(port);
  std::vector<char*> argv{const_cast<char*>("gst-launch-1.0"), const_cast<char*>("-q")};
  for (const char* a : kGstPipeline) argv.push_back(const_cast<char*>(a ? a : port_arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (int e = posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ); e != 0) {
    die(std::string("cannot start gst-launch-1.0: ") + std::strerror(e));
  }
  ClientTimes client = flood(port, capture, passes);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4 failed");
  }
  const std::int64_t end = now_ns();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("gst-launch-1.0 failed (status " + std::to_string(status) + ")");
  GstRun run;
  run.wall_s = double(end - client.start_ns) * 1e-9;
  run.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return run;
}

// ---- figures ---------------------------------------------------------------------

// The q-quantile (nearest rank); q = 0.5 is the median, q = 1 the maximum.
double percentile(std::vector<double> v, double q) {
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

double median(const std::vector<double>& v) { return percentile(v, 0.5); }

struct Row {
  std::string name;
  double capture_mb = 0;
  double relay_mbps = 0, relay_mb_cpu = 0, ns_packet = 0, messages_s = 0;
  double paced_median = 0, paced_p99 = 0, flood_median = 0, flood_p99 = 0;
  double sink_mbps = 0, sink_mb_cpu = 0;
  double gst_mbps = 0, gst_mb_cpu = 0;
  bool gst = false;
};

struct Options {
  double total_mb = 500;
  int runs = 3;
  std::size_t paced_units = 3000;
  bool gst = true;
};

Row measure(const Capture& c, const Options& o, double gst_baseline_cpu_s) {
  const std::size_t passes =
      std::max<std::size_t>(1, static_cast<std::size_t>(o.total_mb * 1e6 / double(c.bytes.size()) + 0.5));
  const double mb = double(c.bytes.size()) * double(passes) * 1e-6;
  const double packets = double(c.packets) * double(passes);
  std::printf("\n== %s: %zu passes, %.1f MB, %.0f packets, %zu messages per run\n", c.name.c_str(), passes, mb,
              packets, c.unit_ends.size() * passes);

  Row row;
  row.name = c.name;
  row.capture_mb = double(c.bytes.size()) * 1e-6;
  // Rounds of relay, recv-only and GStreamer runs, so that a change in the
  // machine's load over time falls on all three alike.
  std::vector<double> mbps, mb_cpu, ns_packet, messages_s, sink_mbps, sink_mb_cpu, gst_mbps, gst_mb_cpu;
  for (int r = 0; r < o.runs; ++r) {
    const RelayRun run = run_relay(c, passes, 0, false);
    mbps.push_back(mb / run.wall_s);
    mb_cpu.push_back(mb / run.cpu_s);
    ns_packet.push_back(run.cpu_s * 1e9 / packets);
    messages_s.push_back(double(run.messages) / run.wall_s);
    std::printf("relay        run %d: %.3f s wall, %.3f s CPU (%.3f s of it system; process minus client: %.3f s; "
                "client: %.3f s), %llu reads (%.0f bytes each), %llu page faults, %.0f MB/s, %.0f MB/CPU-s, "
                "%.1f ns/packet\n",
                r + 1, run.wall_s, run.cpu_s, run.system_s, run.cross_cpu_s, run.client_cpu_s,
                static_cast<unsigned long long>(run.reads), mb * 1e6 / double(run.reads),
                static_cast<unsigned long long>(run.page_faults), mbps.back(),
                mb_cpu.back(), ns_packet.back());

    const SinkRun sink = run_recv_only(c, passes);
    sink_mbps.push_back(mb / sink.wall_s);
    sink_mb_cpu.push_back(mb / sink.cpu_s);
    std::printf("recv only    run %d: %.3f s wall, %.3f s CPU, %.0f MB/s, %.0f MB/CPU-s\n", r + 1, sink.wall_s,
                sink.cpu_s, sink_mbps.back(), sink_mb_cpu.back());

    if (o.gst) {
      const GstRun gst = run_gst(&c, passes);
      const double cpu = std::max(1e-3, gst.cpu_s - gst_baseline_cpu_s);
      gst_mbps.push_back(mb / gst.wall_s);
      gst_mb_cpu.push_back(mb / cpu);
      std::printf("gstreamer    run %d: %.3f s wall, %.3f s CPU (%.3f s before start-up is taken off), "
                  "%.0f MB/s, %.0f MB/CPU-s\n",
                  r + 1, gst.wall_s, cpu, gst.cpu_s, gst_mbps.back(), gst_mb_cpu.back());
    }
  }
  row.relay_mbps = median(mbps);
  row.relay_mb_cpu = median(mb_cpu);
  row.ns_packet = median(ns_packet);
  row.messages_s = median(messages_s);
  row.sink_mbps = median(sink_mbps);
  row.sink_mb_cpu = median(sink_mb_cpu);
  if (o.gst) {
    row.gst = true;
    row.gst_mbps = median(gst_mbps);
    row.gst_mb_cpu = median(gst_mb_cpu);
  }

  // Delay while flooding: units that arrive together in one read wait for
  // the ones before them.
  const RelayRun flood = run_relay(c, passes, 0, true);
  row.flood_median = median(flood.delay_us);
  row.flood_p99 = percentile(flood.delay_us, 0.99);
  std::printf("relay flood, every send stamped: %.0f MB/s, %.0f MB/CPU-s; read done -> send median %.1f us, "
              "p99 %.1f us, max %.1f us\n",
              mb / flood.wall_s, mb / flood.cpu_s, row.flood_median, row.flood_p99, percentile(flood.delay_us, 1.0));

  const RelayRun paced = run_relay(c, 1, o.paced_units, true);
  row.paced_median = median(paced.delay_us);
  row.paced_p99 = percentile(paced.delay_us, 0.99);
  std::printf("relay paced: %zu units one at a time: read done -> send median %.1f us, p99 %.1f us, max %.1f us; "
              "client's send() returned -> send median %.1f us, p99 %.1f us (below zero when the relay is done "
              "before the client's send() has returned)\n",
              o.paced_units, row.paced_median, row.paced_p99, percentile(paced.delay_us, 1.0),
              median(paced.written_delay_us), percentile(paced.written_delay_us, 0.99));

  return row;
}

void print_table(const std::vector<Row>& rows) {
  constexpr double kMinMbps = 1000, kMinRatio = 5, kMaxP99 = 50;
  std::printf("\nrelay: vistrel's start_video_relay   recv only: a reader that reads and drops (the loopback ceiling)\n"
              "gst: tcpserversrc ! rtpstreamdepay ! rtph264depay ! fakesink   MB = 10^6 bytes of RFC 4571 stream\n"
              "medians over runs; delay: read done -> send, us; ratio: relay MB/CPU-s over gst MB/CPU-s\n\n");
  std::printf("%-14s %6s | %6s %8s %7s %8s | %13s %13s | %6s | %6s %8s | %6s\n", "capture", "MB", "relay",
              "relay", "ns/", "messages", "delay paced", "delay flood", "recv", "gst", "gst", "ratio");
  std::printf("%-14s %6s | %6s %8s %7s %8s | %13s %13s | %6s | %6s %8s | %6s\n", "", "", "MB/s", "MB/CPU-s",
              "packet", "/s", "median / p99", "median / p99", "only", "MB/s", "MB/CPU-s", "CPU");
  std::printf("%s\n", std::string(125, '-').c_str());
  for (const Row& r : rows) {
    char gst_cols[64] = "     -        - |      -";
    if (r.gst) {
      std::snprintf(gst_cols, sizeof gst_cols, "%6.0f %8.0f | %5.1fx", r.gst_mbps, r.gst_mb_cpu,
                    r.relay_mb_cpu / r.gst_mb_cpu);
    }
    std::printf("%-14s %6.2f | %6.0f %8.0f %7.1f %8.0f | %5.1f / %5.1f %5.1f / %5.1f | %6.0f | %s\n",
                r.name.c_str(), r.capture_mb, r.relay_mbps, r.relay_mb_cpu, r.ns_packet, r.messages_s,
                r.paced_median, r.paced_p99, r.flood_median, r.flood_p99, r.sink_mbps, gst_cols);
  }
  std::printf("\ntargets (compared, not enforced): relay >= %.0f MB/s, relay MB/CPU-s >= %.0fx gst's, "
              "added delay p99 < %.0f us\n",
              kMinMbps, kMinRatio, kMaxP99);
  for (const Row& r : rows) {
    char ratio[64] = "-    (no gst run)";
    if (r.gst) {
      std::snprintf(ratio, sizeof ratio, "%-4s %5.1fx gst", r.relay_mb_cpu >= kMinRatio * r.gst_mb_cpu ? "met" : "MISS",
                    r.relay_mb_cpu / r.gst_mb_cpu);
    }
    std::printf("%-14s %-4s %5.0f MB/s wall (recv only: %5.0f)  %-4s %5.0f MB/CPU-s   %s   %-4s p99 %.1f us\n",
                r.name.c_str(), r.relay_mbps >= kMinMbps ? "met" : "MISS", r.relay_mbps, r.sink_mbps,
                r.relay_mb_cpu >= kMinMbps ? "met" : "MISS", r.relay_mb_cpu, ratio,
                r.paced_p99 < kMaxP99 ? "met" : "MISS", r.paced_p99);
  }
}

void usage() {
  std::fprintf(stderr,
               "usage: relay_bench [--mb N] [--runs N] [--paced N] [--write BYTES] [--no-gst] NAME=CAPTURE...\n"
               "       relay_bench --check CAPTURE\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--check") {
      const Capture c = load_capture("check", value());
      print_capture(c);
      return 0;
    } else if (a == "--mb") {
      o.total_mb = std::atof(value());
    } else if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value()));
    } else if (a == "--paced") {
      o.paced_units = static_cast<std::size_t>(std::max(1, std::atoi(value())));
    } else if (a == "--write") {
      g_write_bytes = static_cast<std::size_t>(std::max(1, std::atoi(value())));
    } else if (a == "--no-gst") {
      o.gst = false;
    } else if (const auto eq = a.find('='); eq != std::string_view::npos && !a.starts_with("--")) {
      inputs.emplace_back(std::string(a.substr(0, eq)), std::string(a.substr(eq + 1)));
    } else {
      usage();
    }
  }
  if (inputs.empty() || o.total_mb <= 0) usage();

  std::vector<Capture> captures;
  for (const auto& [name, path] : inputs) {
    captures.push_back(load_capture(name, path));
    print_capture(captures.back());
  }

  double gst_baseline = 0;
  if (o.gst) {
    // Start-up and tear-down CPU of gst-launch, with a connection that sends
    // nothing; the lower of two (the first may also refresh the registry).
    gst_baseline = std::min(run_gst(nullptr, 0).cpu_s, run_gst(nullptr, 0).cpu_s);
    std::printf("gst-launch start-up and tear-down: %.3f s CPU (taken off each GStreamer run)\n", gst_baseline);
  }

  std::vector<Row> rows;
  for (const Capture& c : captures) rows.push_back(measure(c, o, gst_baseline));
  print_table(rows);
  return 0;
}
