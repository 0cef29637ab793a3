// POSIX implementation of the platform layer (Linux first). Every
// descriptor is created close-on-exec and children close everything above
// standard error, so nothing of the host (least of all the video port's
// listening socket) leaks into UxPlay. Children die with the host
// (PR_SET_PDEATHSIG): nothing of it goes on advertising AirPlay after a crash.
#include "platform/platform.hpp"

#include "core/user_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace vistrel::platform {

Failure error_from_code(int code) {
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU variant
  return Failure{std::string(text) + " (os error " + std::to_string(code) + ")", code};
}

Failure last_error() { return error_from_code(errno); }

void prepare_process() { ::signal(SIGPIPE, SIG_IGN); }

void use_parent_console() {}

namespace {
int g_quit_pipe[2] = {-1, -1};
}

void on_termination_request(std::function<void()> on_quit) {
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
  // The handler only writes to the pipe, all it may safely do; a thread
  // waits on the other end.
  struct sigaction action {};
  action.sa_handler = [](int) {
    char byte = 1;
    ssize_t ignored = ::write(g_quit_pipe[1], &byte, 1);
    (void)ignored;
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  std::thread([on_quit = std::move(on_quit)] {
    char byte = 0;
    while (::read(g_quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    on_quit();
  }).detach();
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Could not read random bytes: " + last_error().reason);
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}


namespace {

std::optional<std::string> home_dir() {
  auto home = get_env("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) {
  auto xdg = get_env("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return std::filesystem::path(*xdg) / app_id;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share" / app_id;
}

namespace {

// A folder of the user's from XDG_<KIND>_DIR (the environment, else
// user-dirs.dirs), else ~/<fallback>.
std::optional<std::filesystem::path> user_dir(const char* key, const char* fallback) {
  auto named = get_env(key);
  if (named && !named->empty() && (*named)[0] == '/') return std::filesystem::path(*named);
  auto home = home_dir();
  if (!home) return std::nullopt;
  auto config = get_env("XDG_CONFIG_HOME");
  std::filesystem::path config_dir =
      config && !config->empty() && (*config)[0] == '/' ? std::filesystem::path(*config) : std::filesystem::path(*home) / ".config";
  std::ifstream file(config_dir / "user-dirs.dirs", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (auto listed = core::user_dir_from_user_dirs(text, key, *home)) return std::filesystem::path(*listed);
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> pictures_dir() { return user_dir("XDG_PICTURES_DIR", "Pictures"); }

std::optional<std::filesystem::path> videos_dir() { return user_dir("XDG_VIDEOS_DIR", "Videos"); }

Outcome<> show_folder(const std::filesystem::path& folder) {
  // The folder goes in as one argument, never through a shell, to the
  // opener named by absolute path (no PATH search). xdg-open returns once
  // the file manager is on its way; a thread of its own reaps it.
  auto named = get_env("VISTREL_XDG_OPEN");
  std::string program = core::folder_opener(named ? std::optional<std::string_view>(*named) : std::nullopt);
  std::string folder_text = folder.string();
  char* argv[] = {program.data(), folder_text.data(), nullptr};
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) return error_from_code(failed);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

Outcome<std::size_t> OutputFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? last_error() : error_from_code(EIO);
    written += static_cast<std::size_t>(n);
  }
  return written;
}

bool OutputFile::close() noexcept {
  return handle_ == -1 || ::close(static_cast<int>(std::exchange(handle_, -1))) == 0;
}

Outcome<std::optional<OutputFile>> create_new_file(const std::filesystem::path& path, bool owner_only) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<OutputFile>();
    return last_error();
  }
  return std::optional<OutputFile>(OutputFile(fd));
}

Outcome<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool owner_only) {
  auto created = create_new_file(path, owner_only);
  if (!created) return created.failure();
  auto& file = created.value();
  if (!file) return false;
  auto written = file->write_all(bytes);
  std::optional<Failure> failure;
  if (!written) failure = written.failure();
  if (!file->close() && !failure) failure = last_error();
  if (failure) {
    ::unlink(path.c_str());
    return *failure;
  }
  return true;
}

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::missing;
  if (S_ISREG(info.st_mode)) return FileKind::regular;
  if (S_ISDIR(info.st_mode)) return FileKind::directory;
  return FileKind::other;
}

// ---- pipes -----------------------------------------------------------------

void PipeReader::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Outcome<std::size_t> PipeReader::read(std::span<std::uint8_t> into) {
  for (;;) {
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A pseudo-terminal's controlling side reports EIO once every process
    // has closed the terminal: that is its end of stream.
    if (errno == EIO) return std::size_t{0};
    return last_error();
  }
}

Outcome<bool> PipeReader::wait_readable(std::chrono::milliseconds limit) {
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    int n = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (n >= 0) return n > 0;  // POLLHUP and POLLERR count: read() then says what happened
    if (errno != EINTR) return last_error();
  }
}

// ---- child processes -------------------------------------------------------

namespace {

std::int32_t exit_code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::optional<int> signal_from_status(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return std::nullopt;
}

// The host's environment with `overrides` set on top, as "KEY=value" texts.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(text.substr(0, equals));
    if (values.emplace(key, std::string(text.substr(equals + 1))).second) order.push_back(key);
  }
  for (const auto& [key, value] : overrides) {
    if (values.insert_or_assign(key, value).second) order.push_back(key);
  }
  std::vector<std::string> result;
  result.reserve(order.size());
  for (const auto& key : order) result.push_back(key + "=" + values[key]);
  return result;
}

// A pseudo-terminal pair for a child's output: [0] the side we read,
// [1] the terminal the child writes to. Raw mode: no echo, and a line feed
// is not turned into CR LF. Both close-on-exec; the child gets [1] by dup2.
bool open_output_terminal(int ends[2]) {
  int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) return false;
  char name[128];
  int terminal = -1;
  if (::grantpt(controller) != 0 || ::unlockpt(controller) != 0 || ::ptsname_r(controller, name, sizeof name) != 0 ||
      (terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    int saved = errno;  // the caller reports it
    ::close(controller);
    errno = saved;
    return false;
  }
  termios mode{};
  if (::tcgetattr(terminal, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
  }
  ends[0] = controller;
  ends[1] = terminal;
  return true;
}

}  // namespace

// A child whose owner goes away is killed and reaped, so no process and no
// zombie outlives the object that started it unnoticed.
void Child::abandon() noexcept {
  if (pid_ <= 0 || exit_code_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

Outcome<std::optional<std::int32_t>> Child::try_wait() {
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done < 0) return last_error();
  if (done == 0) return std::optional<std::int32_t>{};
  exit_code_ = exit_code_from_status(status);
  end_signal_ = signal_from_status(status);
  return exit_code_;
}

Outcome<std::int32_t> Child::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, 0);
    if (done == pid_) break;
    if (done < 0 && errno == EINTR) continue;
    return last_error();
  }
  exit_code_ = exit_code_from_status(status);
  end_signal_ = signal_from_status(status);
  return *exit_code_;
}

std::string signal_name(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name ? name : "";
}

Outcome<std::int32_t> Child::terminate_and_wait(int grace_milliseconds) {
  if (exit_code_) return *exit_code_;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_milliseconds);
  for (;;) {
    auto state = try_wait();
    if (!state) return state.failure();
    if (auto code = state.value()) return *code;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  return wait();
}

Outcome<StartedChild> spawn(const ChildSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};  // carries errno from a child whose exec failed
  int null_input = -1;
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], report[0], report[1], null_input})
      if (fd >= 0) ::close(fd);
  };
  auto fail = [&] {
    auto error = last_error();
    close_all();
    return error;
  };
  if (spec.pipe_output) {
    bool opened = spec.stdout_line_buffered ? open_output_terminal(out_pipe) : ::pipe2(out_pipe, O_CLOEXEC) == 0;
    if (!opened) return fail();
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail();
  }
  if (::pipe2(report, O_CLOEXEC) != 0) return fail();
  null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_input < 0) return fail();

  // Everything the child needs is built before fork: after it, the child of
  // a threaded process may only make async-signal-safe calls.
  std::string program = spec.program.string();
  std::vector<std::string> argument_texts;
  argument_texts.push_back(program);
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment = merged_environment(spec.environment);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  // No signal handler of the host may run in the child between fork and exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t host = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int error = 0;
    // The child dies with the host, however the host ends; a host that died
    // before this took effect is no longer its parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
    if (error == 0 && ::getppid() != host) ::_exit(127);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);  // the host ignores it; UxPlay must not inherit that
    if (error == 0 && ::dup2(null_input, STDIN_FILENO) < 0) error = errno;
    if (error == 0 && spec.pipe_output) {
      if (::dup2(out_pipe[1], STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) error = errno;
    }
    // Belt and braces on top of close-on-exec: libraries in the host may
    // open descriptors without it. The exec closes them all.
    if (error == 0 && ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) error = errno;
    if (error == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      error = errno;
    }
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    close_all();
    return error_from_code(fork_error);
  }

  // The report pipe ends at a successful exec (close-on-exec) or carries
  // the error.
  ::close(std::exchange(report[1], -1));
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return error_from_code(exec_error);
  }
  StartedChild started{Child(pid), PipeReader(), PipeReader()};
  if (spec.pipe_output) {
    ::close(std::exchange(out_pipe[1], -1));
    ::close(std::exchange(err_pipe[1], -1));
    started.stdout_reader = PipeReader(std::exchange(out_pipe[0], -1));
    started.stderr_reader = PipeReader(std::exchange(err_pipe[0], -1));
  }
  close_all();
  return started;
}

// ---- sockets ---------------------------------------------------------------

void Socket::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Outcome<std::size_t> Socket::read_some(std::span<std::uint8_t> into) {
  for (;;) {
    ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return last_error();
  }
}

Outcome<std::size_t> Socket::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

Outcome<Socket> Socket::accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR) continue;
    return last_error();
  }
}

Outcome<std::uint16_t> Socket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return last_error();
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

void Socket::shutdown_both() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

// The socket inode of the IPv4 connection from 127.0.0.1:from_port to
// 127.0.0.1:to_port, from /proc/net/tcp.
std::optional<std::string> loopback_connection_inode(std::uint16_t from_port, std::uint16_t to_port) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return std::nullopt;
  char local[64], remote[64], inode[32];
  char wanted_local[32], wanted_remote[32];
  std::snprintf(wanted_local, sizeof wanted_local, "0100007F:%04X", from_port);
  std::snprintf(wanted_remote, sizeof wanted_remote, "0100007F:%04X", to_port);
  std::optional<std::string> found;
  char line[512];
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %*s %*s %31s", local, remote, inode) != 3) continue;
    if (std::strcmp(local, wanted_local) == 0 && std::strcmp(remote, wanted_remote) == 0) found = inode;
  }
  std::fclose(table);
  return found;
}

// `root` and every process below it, from the parent ids in /proc.
std::vector<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* stat = std::fopen((entry.path() / "stat").c_str(), "re");
    if (stat == nullptr) continue;
    char text[1024];
    std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // "pid (comm) state ppid …": the name may hold spaces and parentheses.
    const char* close = std::strrchr(text, ')');
    int parent = 0;
    if (close == nullptr || std::sscanf(close + 1, " %*c %d", &parent) != 1) continue;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto found = children.find(tree[i]);
    if (found != children.end()) tree.insert(tree.end(), found->second.begin(), found->second.end());
  }
  return tree;
}

bool process_holds(int pid, const std::string& target) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(it->path(), unreadable).string() == target) return true;
  }
  return false;
}

}  // namespace

bool Socket::peer_held_by(int pid) const {
  sockaddr_in peer{}, local{};
  socklen_t peer_length = sizeof peer, local_length = sizeof local;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return false;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return false;
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  auto inode = loopback_connection_inode(ntohs(peer.sin_port), ntohs(local.sin_port));
  if (!inode || *inode == "0") return false;
  const std::string target = "socket:[" + *inode + "]";
  for (int member : process_tree(pid)) {
    if (process_holds(member, target)) return true;
  }
  return false;
}

namespace {
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

Outcome<Socket> listen_loopback(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  Socket socket(fd);
  // Lets a fixed port be reused right after a stop (connections in
  // TIME_WAIT); on Linux it never lets two sockets listen on one port.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return last_error();
  if (::listen(fd, backlog) != 0) return last_error();
  return socket;
}

Outcome<Socket> connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  Socket socket(fd);
  auto address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
  if (errno != EINTR) return last_error();
  // Interrupted: the connection goes on in the background; wait for its outcome.
  pollfd pending{fd, POLLOUT, 0};
  while (::poll(&pending, 1, -1) < 0) {
    if (errno != EINTR) return last_error();
  }
  int failure = 0;
  socklen_t length = sizeof failure;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return last_error();
  if (failure != 0) return error_from_code(failure);
  return socket;
}

}  // namespace vistrel::platform
