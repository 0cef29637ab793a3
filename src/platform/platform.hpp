// The operating system behind one interface: random bytes, environment,
// files and folders, child processes with piped output, loopback TCP.
// One implementation per platform (posix/, later win32/); everything above
// this layer is portable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/outcome.hpp"

namespace vistrel::platform {

// A failed system call is a Failure whose reason is the system's description
// of it, written as "<description> (os error N)", with N in os_code.
Failure last_error();
Failure error_from_code(int code);

// ---- the process -------------------------------------------------------------
// Process-wide set-up at start: a write to a peer that has gone reports an
// error instead of ending the process.
void prepare_process();

// Windows: a GUI program started from a command prompt, its output not
// redirected, writes to that prompt's console (--help, --version, browser
// mode's address). Elsewhere nothing to do.
void use_parent_console();
// Runs `on_quit` once, on a thread of its own, when the process is asked to
// end (SIGINT, SIGTERM or SIGHUP on POSIX).
void on_termination_request(std::function<void()> on_quit);

// ---- misc ------------------------------------------------------------------
std::vector<std::uint8_t> random_bytes(std::size_t count);
std::optional<std::string> get_env(const char* name);  // nullopt when unset
std::optional<std::filesystem::path> executable_dir();
// The per-user data folder of the application (not created here).
std::optional<std::filesystem::path> app_data_dir(std::string_view app_id);

// The folder this user keeps pictures in: on Linux XDG_PICTURES_DIR (from
// the environment, else the user's user-dirs.dirs), else ~/Pictures; on
// Windows the Pictures known folder. Not created here.
std::optional<std::filesystem::path> pictures_dir();
// The same for videos: XDG_VIDEOS_DIR, else ~/Videos; the Videos known folder.
std::optional<std::filesystem::path> videos_dir();
// Shows `folder` in the user's file manager (xdg-open; the Explorer); fails
// when that could not be started.
Outcome<> show_folder(const std::filesystem::path& folder);
// The local wall-clock time now.
std::tm local_time_now();
// Creates `path` with `bytes` in it, never replacing a file (nor following
// a link in its place): false when something already has that name. A file
// left half written is removed. `owner_only`: only this user may read it,
// from its creation on (POSIX mode 0600; on Windows the per-user folders it
// is used in already keep other users out).
Outcome<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             bool owner_only = false);

// Whether this user can open a GPU for rendering (Linux: a /dev/dri render
// node). Without one, OpenGL falls back to a software rasterizer, which makes
// a web view's GPU compositing cost more than it saves. Windows: true; the
// web view chooses for itself there.
bool has_gpu_render_node();

enum class FileKind { missing, regular, directory, other };
// Follows symbolic links; anything unreadable counts as missing.
FileKind file_kind(const std::filesystem::path& path);

// ---- child processes ---------------------------------------------------------
struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program itself
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the host's
  bool pipe_output = true;  // stdout/stderr into pipes; else inherited
  // With pipe_output: standard output goes to a pseudo-terminal instead of a
  // pipe (POSIX), so that a program using C stdio writes each line as it
  // prints it rather than in 4 KB blocks. The bytes arrive unchanged (no
  // CR is added). Windows keeps its pipe.
  bool stdout_line_buffered = false;
};

// The read end of a pipe, owned: closing is the destructor's job.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeReader& operator=(PipeReader&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~PipeReader() { close(); }
  // Blocks for data: bytes read, 0 at end of stream (also for a terminal
  // whose last writer has gone), or an error.
  Outcome<std::size_t> read(std::span<std::uint8_t> into);
  // Waits at most `limit` for read() to have something to return (data or
  // the end of the stream), so a reader can stop when asked.
  Outcome<bool> wait_readable(std::chrono::milliseconds limit);
  bool valid() const { return fd_ >= 0; }

 private:
  // Closes the read end if open; each platform implements it.
  void close() noexcept;

  int fd_ = -1;
};

class Child {
 public:
  Child() = default;
  explicit Child(int pid) : pid_(pid) {}
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_), end_signal_(other.end_signal_) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      abandon();
      pid_ = std::exchange(other.pid_, -1);
      exit_code_ = other.exit_code_;
      end_signal_ = other.end_signal_;
    }
    return *this;
  }
  ~Child() { abandon(); }  // a child still running is ended: none outlives its owner

  int pid() const { return pid_; }
  // Without waiting: the exit code once the child has ended, else nullopt.
  Outcome<std::optional<std::int32_t>> try_wait();
  // Asks the child to end; after `grace` it is killed. Returns its exit code.
  Outcome<std::int32_t> terminate_and_wait(int grace_milliseconds);
  Outcome<std::int32_t> wait();
  // Once it has ended: the signal that ended it (POSIX; its exit code is
  // then 128 + the signal), nullopt when it exited. Windows has no signals:
  // an exception's end shows in the exit code.
  std::optional<int> end_signal() const { return end_signal_; }

 private:
  // Ends and reaps the child if it still runs; each platform implements it.
  void abandon() noexcept;

  int pid_ = -1;
  std::optional<std::int32_t> exit_code_;
  std::optional<int> end_signal_;
};

// A signal's short name ("SEGV" for SIGSEGV), empty when the system has none.
std::string signal_name(int signal);

struct StartedChild {
  Child child;
  PipeReader stdout_reader;
  PipeReader stderr_reader;
};

// Starts the child. On POSIX it is killed when the thread that started it
// ends (PR_SET_PDEATHSIG), which for the threads that start children here
// (the main thread, the receiver's launch thread, an exit watcher that
// restarted UxPlay and watches it until it ends) means when the host ends; on
// Windows each child runs in a job that ends with the host.
Outcome<StartedChild> spawn(const ChildSpec& spec);

// A file created new for writing, closed when dropped (a recording).
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  ~OutputFile() { close(); }
  // Writes every byte (a short write is retried) or fails.
  Outcome<std::size_t> write_all(std::span<const std::uint8_t> bytes);
  bool valid() const { return handle_ != -1; }
  // Closes the file if open; false when the system reported a failure
  // (on POSIX a late write error can show only here).
  bool close() noexcept;

 private:
  std::intptr_t handle_ = -1;  // POSIX descriptor or Windows HANDLE
};

// Creates `path` for writing, never replacing a file (nor following a link
// in its place): nullopt when something already has that name.
// `owner_only` as for write_new_file.
Outcome<std::optional<OutputFile>> create_new_file(const std::filesystem::path& path, bool owner_only = false);

// ---- loopback TCP --------------------------------------------------------------
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { close(); }
  bool valid() const { return fd_ >= 0; }
  // Closes the socket if open; each platform implements it.
  void close() noexcept;

  // Blocks for data: bytes read, 0 when the peer has closed, or an error.
  Outcome<std::size_t> read_some(std::span<std::uint8_t> into);
  Outcome<std::size_t> write_all(std::span<const std::uint8_t> bytes);
  // Listening sockets only.
  Outcome<Socket> accept();
  Outcome<std::uint16_t> local_port() const;
  // Ends both directions, which wakes a thread blocked reading it; the
  // socket stays open until its owner closes it.
  void shutdown_both() noexcept;
  // For a connection accepted on 127.0.0.1: whether its other end is held
  // by the process `pid` or one of its descendants (read from the system's
  // connection and process tables). False when the connection is not in
  // those tables. (Under Wine, which records no owners, always true.)
  bool peer_held_by(int pid) const;

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1, not inherited by child processes.
Outcome<Socket> listen_loopback(std::uint16_t port, int backlog = 128);
Outcome<Socket> connect_loopback(std::uint16_t port);

}  // namespace vistrel::platform
