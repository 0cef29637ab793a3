// Child processes on Windows: real children (the stand-in UxPlay), real pipes.
#include <gtest/gtest.h>

#include "core/windows_rules.hpp"
#include "windows_support.hpp"

namespace vistrel::platform {
namespace {

using namespace windows_testing;

struct ExitCase {
  const char* name;
  const char* exit_setting;
  std::int32_t expected;
};

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

// Exit codes arrive as signed 32-bit values, the way the page is sent them.
TEST_P(ExitCodes, AreReadAsSigned32Bit) {
  auto started = spawn_standin({{"STANDIN_UXPLAY_EXIT", GetParam().exit_setting},
                                {"STANDIN_UXPLAY_STDOUT", "out line\\n"},
                                {"STANDIN_UXPLAY_STDERR", "err line\\n"},
                                {"STANDIN_UXPLAY_SLEEP", "0"}});
  auto outcome = run_to_end(started);
  EXPECT_EQ(outcome.code, GetParam().expected);
  EXPECT_EQ(outcome.out, "out line\n");
  EXPECT_EQ(outcome.err, "err line\n");
  // Asked again, the stored code answers without the process.
  auto again = started.child.try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCodes,
                         ::testing::Values(ExitCase{"zero", "0", 0}, ExitCase{"three", "3", 3},
                                           ExitCase{"access_violation", "0xC0000005", -1073741819},
                                           ExitCase{"all_bits", "0xFFFFFFFF", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string out;
  std::string err;
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

// The streams end (broken pipe) once the child has gone, with every byte
// delivered, whatever the child wrote last.
TEST_P(Streams, DeliverEveryByteThenEnd) {
  auto environment = GetParam().environment;
  environment.emplace_back("STANDIN_UXPLAY_SLEEP", "0");
  auto started = spawn_standin(environment);
  auto outcome = run_to_end(started);
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(outcome.err, GetParam().err);
}

const std::string kLongLine(20000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, Streams,
    ::testing::Values(
        StreamCase{"nothing_written", {}, "", ""},
        StreamCase{"no_final_line_feed", {{"STANDIN_UXPLAY_STDOUT", "abc\\r\\nlast"}}, "abc\r\nlast", ""},
        // A zero-byte write completes a read with nothing; it is no end of stream.
        StreamCase{"zero_byte_write_first",
                   {{"STANDIN_UXPLAY_EMPTY_WRITE", "1"}, {"STANDIN_UXPLAY_STDOUT", "after\\n"}},
                   "after\n",
                   ""},
        StreamCase{"invalid_utf8_bytes_pass_through", {{"STANDIN_UXPLAY_STDERR", "\\xff\\xfe\\n"}}, "", "\xff\xfe\n"},
        StreamCase{"line_longer_than_the_pipe_buffer", {{"STANDIN_UXPLAY_STDOUT", kLongLine}}, kLongLine, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input is the null device, no console window opens, and the
// environment is the host's with the child's own variables on top.
TEST(Spawn, HiddenWithNullInputAndMergedEnvironment) {
  ScopedEnv inherited("VISTREL_TEST_INHERITED", "from host");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"VISTREL_TEST_INHERITED", {}, "env VISTREL_TEST_INHERITED=from host"},
      {"VISTREL_TEST_INHERITED", {{"VISTREL_TEST_INHERITED", "child"}}, "env VISTREL_TEST_INHERITED=child"},
      // Names compare without regard to case: the override replaces, not adds.
      {"VISTREL_TEST_INHERITED", {{"vistrel_test_inherited", "lower"}}, "env VISTREL_TEST_INHERITED=lower"},
      {"VISTREL_TEST_UNICODE", {{"VISTREL_TEST_UNICODE", "Wohnzimmer \xC3\xA4 \xE2\x82\xAC"}},
       "env VISTREL_TEST_UNICODE=Wohnzimmer \xC3\xA4 \xE2\x82\xAC"},
      {"VISTREL_TEST_ABSENT", {}, "env VISTREL_TEST_ABSENT unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto environment = c.extra;
    environment.emplace_back("STANDIN_UXPLAY_REPORT", c.name);
    environment.emplace_back("STANDIN_UXPLAY_SLEEP", "0");
    auto started = spawn_standin(environment);
    auto outcome = run_to_end(started);
    EXPECT_EQ(outcome.out, c.expected + "\nstdin at end\nconsole window none\n");
    EXPECT_EQ(outcome.code, 0);
  }
}

// A child still running is terminated with exit code 1 and waited for; one
// that has already ended keeps its own code.
TEST(Terminate, EndsWithCodeOneUnlessAlreadyEnded) {
  auto running = spawn_standin({{"STANDIN_UXPLAY_STDOUT", "ready\\n"}});
  std::vector<std::uint8_t> buffer(64);
  auto first = running.stdout_reader.read(buffer);  // it has started for sure
  ASSERT_TRUE(first.ok());
  auto polled = running.child.try_wait();
  ASSERT_TRUE(polled.ok());
  EXPECT_FALSE(polled.value().has_value());
  auto ended = running.child.terminate_and_wait(3000);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(read_all(running.stdout_reader), "");  // the pipe ends with it

  auto finished = spawn_standin({{"STANDIN_UXPLAY_EXIT", "7"}, {"STANDIN_UXPLAY_SLEEP", "0"}});
  EXPECT_EQ(read_all(finished.stdout_reader), "");
  // The child has exited; termination is refused or a no-op, its code stays.
  Sleep(0);
  auto waited = finished.child.wait();
  ASSERT_TRUE(waited.ok());
  auto after = finished.child.terminate_and_wait(0);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value(), 7);
}

// Ending a child ends what it started too (GStreamer's plugin scanner, say),
// and so does its own end: nothing of it lives on to hold the pipes open.
TEST(Terminate, EndsTheProcessesTheChildStarted) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<std::int32_t> self_exit;
  };
  const std::vector<Case> cases = {
      {"terminated", {}, std::nullopt},
      {"exits by itself", {{"STANDIN_UXPLAY_EXIT", "4"}, {"STANDIN_UXPLAY_SLEEP", "0"}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = c.environment;
    environment.emplace_back("STANDIN_UXPLAY_HELPER", "1");
    auto started = spawn_standin(environment);
    std::string first_line;
    std::vector<std::uint8_t> buffer(64);
    while (first_line.find('\n') == std::string::npos) {
      auto read = started.stdout_reader.read(buffer);
      ASSERT_TRUE(read.ok());
      ASSERT_GT(read.value(), 0u) << first_line;
      first_line.append(reinterpret_cast<const char*>(buffer.data()), read.value());
    }
    DWORD helper_pid = std::stoul(first_line.substr(first_line.find(' ') + 1));
    ASSERT_GT(helper_pid, 0u) << first_line;
    HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, helper_pid);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(WaitForSingleObject(helper, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    auto ended = c.self_exit ? started.child.wait() : started.child.terminate_and_wait(0);
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended.value(), c.self_exit.value_or(1));
    EXPECT_EQ(WaitForSingleObject(helper, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the helper outlived the child";
    CloseHandle(helper);
    EXPECT_EQ(read_all_within(std::move(started.stdout_reader), 10000), std::optional<std::string>(""))
        << "the pipe did not end";
  }
}

// Termination of an exited but not yet waited-for child: access may be
// denied; the real exit code is still what comes back.
TEST(Terminate, AfterExitReportsTheRealCode) {
  auto finished = spawn_standin({{"STANDIN_UXPLAY_EXIT", "5"}, {"STANDIN_UXPLAY_SLEEP", "0"}});
  EXPECT_EQ(read_all(finished.stdout_reader), "");
  EXPECT_EQ(read_all(finished.stderr_reader), "");
  // The pipes end when the process has gone, before it is waited for.
  auto ended = finished.child.terminate_and_wait(0);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended.value(), 5);
}

// Dropping a running child ends it: none outlives its owner unnoticed.
TEST(Child, DroppedWhileRunningIsTerminated) {
  int pid = 0;
  {
    auto running = spawn_standin({});
    pid = running.child.pid();
    ASSERT_GT(pid, 0);
  }
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process != nullptr) {
    // Still openable only while the process object exists; it must have ended.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

struct FailureCase {
  const char* name;
  std::string program;
  int code;
};

class SpawnFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SpawnFailures, CarryTheSystemText) {
  ScratchFolder scratch;
  ChildSpec spec;
  spec.program = from_utf8(utf8(scratch.path()) + GetParam().program);
  auto started = spawn(spec);
  ASSERT_FALSE(started.ok());
  const auto& error = started.failure();
  EXPECT_EQ(error.os_code, GetParam().code);
  std::string suffix = " (os error " + std::to_string(GetParam().code) + ")";
  ASSERT_GT(error.reason.size(), suffix.size());
  EXPECT_EQ(error.reason.substr(error.reason.size() - suffix.size()), suffix);
  EXPECT_EQ(error.reason.find('\r'), std::string::npos);
  EXPECT_EQ(error.reason.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, SpawnFailures,
                         ::testing::Values(FailureCase{"missing_file", "\\no-such-uxplay.exe", ERROR_FILE_NOT_FOUND},
                                           FailureCase{"missing_folder", "\\no-such-folder\\uxplay.exe",
                                                       ERROR_PATH_NOT_FOUND}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrel::platform
