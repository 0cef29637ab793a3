/*
 * Checks how single lines printed by UxPlay are understood: certain exact shapes mean a failed
 * video output, a Bonjour library that did not load, a lost phone, a listening server or a wrong
 * code. Each recogniser is also given its own words behind a foreign prefix, which must not count,
 * as UxPlay logs text that a peer supplies. uxplay_line_for_log handles the reverse case and puts
 * "[UxPlay] " before a line that could pass for one of the host's sentences.
 */
#include "core/uxplay_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/pairing_code.hpp"
#include "core/restart_rules.hpp"
#include "core/uxplay_command.hpp"

namespace vistrel::core {
namespace {

TEST(UxplayOutput, AVideoPipelineThatCannotBeBuiltIsToldByUxPlaysOwnLines) {
  // What UxPlay 1.72 to 1.73 print when their video pipeline cannot be built
  // (they keep running), and what 1.62 and 1.71 print as GLib aborts them.
  for (const std::string line : {"*** ERROR: GStreamer gst_parse_launch failed to create video pipeline 1",
                                 "*** ERROR: Failed to initialize GStreamer video renderer 1",
                                 "*** ERROR: Failed to initialize GStreamer video renderer",
                                 "(uxplay:4242): GLib-ERROR **: 10:11:12.131: get_parse_launch error (video) :",
                                 "could not link rtph264pay0 to tcpclientsink0",
                                 " could not link rtph264pay0 to tcpclientsink0"}) {
    // The line is quoted unchanged, including the leading space of the last row. The shapes leave
    // room for what varies: the renderer number may be missing, and GLib's line carries a process
    // id and a time.
    EXPECT_EQ(video_failure_sentence(line),
              "UxPlay could not set up its video output and was stopped: \"" + line + "\".");
  }
  // Other lines, and the same words inside a line a peer could have written
  // (a request header UxPlay logs: "X-Probe: could not link").
  for (const char* other : {"Initialized server socket(s)",
                            "UxPlay 1.73.7: An Open-Source AirPlay mirroring and audio-streaming server.", "",
                            "*** ERROR: This error usually means that a uxplay option was mistyped",
                            "X-Probe: could not link", "X-Probe: could not link a to b",
                            "request header: X-Probe: gst_parse_launch failed",
                            "*** ERROR: GStreamer gst_parse_launch failed to create video pipeline 1 (forged)",
                            "User-Agent: *** ERROR: Failed to initialize GStreamer video renderer 1",
                            "could not link a to b and more", "X: get_parse_launch error (video) :"}) {
    // The whole line has to fit, not just its beginning: "could not link a to b" is accepted
    // further down, but with " and more" behind it the line is refused.
    EXPECT_EQ(video_failure_sentence(other), std::nullopt) << other;
  }
}

TEST(UxplayOutput, ABonjourThatCannotBeLoadedGetsAPlainSentence) {
  // What UxPlay 1.73 writes on Windows without Bonjour's dnssd.dll, before it exits with code 0.
  EXPECT_EQ(bonjour_failure_sentence("*** ERROR: Could not initialize dnssd library!: error 3"),
            "UxPlay could not load Apple's Bonjour service, so iPhones cannot find this computer: install Bonjour, "
            "then start the receiver again.");
  // A name conflict is reported by a library that did load, so advice to install Bonjour would be
  // wrong for it.
  for (const char* other : {"*** ERROR: DNSServiceRegister call returned kDNSServiceErr_NameConflict",
                            "Initialized server socket(s)", "",
                            "X-Name: *** ERROR: Could not initialize dnssd library!: error 3"}) {
    EXPECT_EQ(bonjour_failure_sentence(other), std::nullopt) << other;
  }
}

TEST(UxplayOutput, SessionLinesCountOnlyInUxPlaysExactShape) {
  // As 1.62 and 1.71 write it, then as 1.73 does.
  for (const char* lost : {"***ERROR lost connection with client (network problem?)",
                           "*** ERROR lost connection with client (network problem?)"}) {
    // The two spellings differ only in the space after the asterisks.
    EXPECT_TRUE(is_phone_lost_line(lost)) << lost;
  }
  for (const char* other : {"   Client no-response limit of 5 timeouts (15 seconds) reached:",
                            "Connection closed for socket 19", "Removing connection for socket 23",
                            "*** ERROR:   3 seconds since last client feedback request (expected every two seconds); "
                            "client may be offline",
                            "device name: ***ERROR lost connection with client", "",
                            "X-Probe: *** ERROR lost connection with client (network problem?)",
                            "*** ERROR lost connection with client (network problem?) "}) {
    // Warnings that precede a loss and sockets that close do not count, as neither says that the
    // phone is gone. A single trailing space is enough to refuse the last row.
    EXPECT_FALSE(is_phone_lost_line(other)) << other;
  }

  EXPECT_TRUE(is_listening_line("Initialized server socket(s)"));
  EXPECT_FALSE(is_listening_line("X-Probe: Initialized server socket(s)"));

  // The count is part of the shape: digits must follow the equals sign and run to the end of the
  // line, so an empty count and "1x" are refused below.
  for (const char* wrong : {"*** authentication failure: count = 1", "*** authentication failure: count = 255"}) {
    EXPECT_TRUE(is_wrong_code_line(wrong)) << wrong;
  }
  for (const char* other : {"Client authentication failure", "*** authentication failure: count = ",
                            "X: *** authentication failure: count = 1", "*** authentication failure: count = 1x"}) {
    EXPECT_FALSE(is_wrong_code_line(other)) << other;
  }
}

TEST(UxplayOutput, ALineThatReadsLikeTheHostsOwnIsMarkedAsUxPlays) {
  // Every sentence the host writes into the log begins as the rule expects,
  // so none can be copied unmarked into UxPlay's output by a peer.
  const RunEnd crash{139, 11, "SEGV"};
  // The sentences come from the functions that build them and not from copied text, so a rewording
  // that reads_like_host_line does not know fails here. A new kind of host sentence has to be
  // added to this list by hand. The two dereferenced calls return optionals and need input that
  // they recognise.
  for (const std::string& own :
       {command_echo("/usr/bin/uxplay", {"-n", "Vistrel"}), uxplay_identity_line(std::nullopt, "/x/uxplay", true),
        restart_sentence(crash), restart_limit_sentence(crash), restart_run_limit_sentence(crash),
        keeps_crashing_sentence(), new_code_sentence(std::chrono::seconds(4)),
        *video_failure_sentence("could not link a to b"),
        *bonjour_failure_sentence("*** ERROR: Could not initialize dnssd library!: error 3")}) {
    EXPECT_TRUE(reads_like_host_line(own)) << own;
    EXPECT_EQ(uxplay_line_for_log(own), "[UxPlay] " + own);
  }
  // Mentioning the host's name somewhere is not enough to be marked. "UxPlay:" with a colon
  // differs from the host's "UxPlay could not", and a lone "$" lacks the space and program name of
  // a command echo.
  for (const char* uxplays : {"UxPlay: reading configuration from  /home/a/.uxplayrc",
                                    "connection request from Vistrel's iPhone (iPhone14,2) with deviceID = 1",
                                    "*** ERROR: Could not initialize dnssd library!: error 3", "", "$"}) {
    EXPECT_EQ(uxplay_line_for_log(uxplays), uxplays);
  }
}

}  // namespace
}  // namespace vistrel::core
