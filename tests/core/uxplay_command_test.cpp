/*
 * Pins how a UxPlay start is put together from the installed release and the user's options.
 * parse_uxplay_version reads the release, video_route_for picks the spelling of the video output
 * or refuses, and uxplay_arguments assembles the list from that route, the pairing, the sound port
 * and the receiver's role. The pairing code travels separately through uxplay_config_text, and
 * command_echo masks it for display. A release that could not be read is std::nullopt and is
 * treated like the newest one throughout. Expected lists are compared whole where possible, so the
 * order of switches is part of the contract.
 */
#include "core/uxplay_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Strings = std::vector<std::string>;

TEST(UxplayArguments, AddAudioAndFrameRateSwitchesOnlyWhenAsked) {
  // Each element is one argument, so the whole GStreamer pipeline, spaces included, has to stay a
  // single string.
  const Strings base = {
      "-n", "Living Room", "-nh", "-vrtp",
      "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5000 "
      "sync=false"};
  // Appends to a copy, leaving base unchanged for the other rows. The order is fixed too: the
  // audio switch comes before the frame rate.
  auto with = [&](Strings tail) {
    Strings all = base;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    bool audio;
    std::optional<std::uint32_t> fps;
    Strings args;
  };
  // Whether -fps appears depends on a value being present, not on what it is: 0 is passed on,
  // while nullopt leaves the switch out. The largest value would turn into -1 if it were formatted
  // as a signed 32-bit number.
  const std::vector<Case> cases = {
      {"audio, default frame rate", true, std::nullopt, base},
      {"no audio, default frame rate", false, std::nullopt, with({"-as", "0"})},
      {"audio, 30 fps", true, 30u, with({"-fps", "30"})},
      {"no audio, 60 fps", false, 60u, with({"-as", "0", "-fps", "60"})},
      {"zero fps is passed on", true, 0u, with({"-fps", "0"})},
      {"largest fps written out", true, 4294967295u, with({"-fps", "4294967295"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uxplay_arguments(StartOptions{"Living Room", c.audio, c.fps}, 5000), c.args);
  }
}

TEST(UxplayArguments, CarryTheNameAndPortVerbatim) {
  struct Case {
    std::string name;
    std::uint16_t port;
  };
  // Quotes, backslashes, semicolons and dollar signs go through unescaped, because the list holds
  // separate arguments and not a shell line. An empty name still takes up its slot. The c in the
  // last name is written \x63 since it would otherwise extend the hex escape before it.
  const std::vector<Case> cases = {
      {"", 0},
      {"TV \"Den\" \\ ;$x", 1},
      {"K\xC3\xBC\x63he", 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings args = uxplay_arguments(StartOptions{c.name, true, std::nullopt}, c.port);
    // Stops the test here if the count is wrong, because the lines below index up to element 4.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[1], c.name);
    EXPECT_EQ(args[4], "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink "
                       "host=127.0.0.1 port=" + std::to_string(c.port) + " sync=false");
  }
}

TEST(UxplayArguments, SpellTheVideoTailAsEachReleaseLineAccepts) {
  const std::string rtp_sink = "rtpstreampay ! tcpclientsink host=127.0.0.1 port=5000 sync=false";
  const Strings newest = {"-n", "TV", "-nh", "-vrtp", "config-interval=-1 mtu=60000 ! " + rtp_sink};
  // The older route carries its own rtph264pay and goes in through -vd. In GStreamer's launch
  // syntax an element that follows without an exclamation mark starts a new branch, so fakesrc
  // gives whatever is linked after this text a source of its own. With num-buffers=0 that source
  // ends without sending data, and -vs fakesink would discard it anyway.
  const Strings older = {"-n",  "TV",
                         "-nh", "-vd",
                         "rtph264pay config-interval=-1 mtu=60000 ! " + rtp_sink + " fakesrc num-buffers=0",
                         "-vs", "fakesink"};
  struct Case {
    std::optional<UxplayVersion> version;
    Strings args;
  };
  // The border lies between 1.72 and 1.73. The row for 2.0 shows that the major number is compared
  // first: its minor 0 is below 73, yet it gets the newest spelling.
  const std::vector<Case> cases = {
      {std::nullopt, newest},     // a version that could not be told
      {UxplayVersion{1, 73}, newest}, {UxplayVersion{1, 74}, newest}, {UxplayVersion{2, 0}, newest},
      {UxplayVersion{1, 72}, older},  {UxplayVersion{1, 71}, older},  {UxplayVersion{1, 68}, older},
      {UxplayVersion{1, 62}, older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? version_text(*c.version) : "unknown");
    auto route = video_route_for(c.version);
    // The route comes back as a result that may hold a refusal instead, so it must be ok before
    // value() is read.
    ASSERT_TRUE(route.ok());
    EXPECT_EQ(uxplay_arguments(StartOptions{"TV", true, std::nullopt}, 5000, route.value()), c.args);
  }

  // The switches follow the video tail whichever route carries it.
  Strings with_switches = older;
  with_switches.insert(with_switches.end(), {"-as", "0", "-fps", "60"});
  EXPECT_EQ(uxplay_arguments(StartOptions{"TV", false, 60u}, 5000, VideoRoute::decoder_branch), with_switches);
}

TEST(UxplayArguments, TheSoundGoesToItsPortAndStillPlaysWhereTheReleaseCanHandItOver) {
  const std::string video = "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5000 sync=false";
  // tee splits the sound into two branches: one is sent to port 5002 as RTP, the other is decoded
  // and played on this machine. "t." refers back to the tee by name. Each branch has its own
  // queue, which gives it its own thread, so that one branch does not hold up the other.
  const Strings with_sound = {
      "-n", "TV", "-nh", "-vrtp", video, "-artp",
      "pt=96 ! tee name=t ! queue ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5002 sync=false "
      "t. ! queue ! rtpL16depay ! audioconvert ! audioresample ! autoaudiosink sync=false"};
  EXPECT_EQ(uxplay_arguments(StartOptions{"TV", true, std::nullopt}, 5000, VideoRoute::rtp_option, std::nullopt, 5002),
            with_sound);
  // Sound off wins over the port; a release without -artp never gets it.
  EXPECT_EQ(uxplay_arguments(StartOptions{"TV", false, std::nullopt}, 5000, VideoRoute::rtp_option, std::nullopt, 5002),
            (Strings{"-n", "TV", "-nh", "-vrtp", video, "-as", "0"}));
  // One of several receivers whose phone the page may play: UxPlay plays
  // none itself, and its device ID comes last.
  const ReceiverRole second{{"-m", "02:1B:2C:3D:4E:5F"}, true};
  // With no playback here there is a single consumer, so the tee, the queues and the audio sink
  // all disappear and the stream goes straight to the port.
  EXPECT_EQ(uxplay_arguments(StartOptions{"TV 2", true, std::nullopt}, 5000, VideoRoute::rtp_option, std::nullopt,
                             5002, second),
            (Strings{"-n", "TV 2", "-nh", "-vrtp", video, "-artp",
                     "pt=96 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5002 sync=false", "-m",
                     "02:1B:2C:3D:4E:5F"}));
  // The list built without a sound port serves as the expectation: on this route, adding port 5002
  // must change nothing.
  const Strings older = uxplay_arguments(StartOptions{"TV", true, std::nullopt}, 5000, VideoRoute::decoder_branch);
  EXPECT_EQ(uxplay_arguments(StartOptions{"TV", true, std::nullopt}, 5000, VideoRoute::decoder_branch, std::nullopt, 5002),
            older);

  struct Case {
    std::optional<UxplayVersion> version;
    bool sound_on;
    std::optional<std::string> reason;
  };
  // nullopt means that the sound can be recorded. When it cannot, the user's own setting is
  // reported before the release's limit: 1.62 with sound off says that sound is off, since a newer
  // UxPlay alone would not help.
  const std::vector<Case> cases = {
      {UxplayVersion{1, 73}, true, std::nullopt},
      {UxplayVersion{1, 74}, true, std::nullopt},
      {std::nullopt, true, std::nullopt},  // taken as the newest
      {UxplayVersion{1, 72}, true,
       "The recording holds the picture only: UxPlay 1.72 cannot hand over the sound (UxPlay 1.73 or newer can)."},
      {UxplayVersion{1, 62}, true,
       "The recording holds the picture only: UxPlay 1.62 cannot hand over the sound (UxPlay 1.73 or newer can)."},
      {UxplayVersion{1, 73}, false, "The recording holds the picture only: “Play sound” is off."},
      {UxplayVersion{1, 62}, false, "The recording holds the picture only: “Play sound” is off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.version ? version_text(*c.version) : "unknown") + (c.sound_on ? " on" : " off"));
    EXPECT_EQ(picture_only_reason(c.version, c.sound_on), c.reason);
  }
}

TEST(UxplayArguments, ReleasesOlderThan162AreRefusedNamingTheVersion) {
  // 1.61 is the last release below the limit, and 0.9 again needs the major number compared first.
  // Refusal applies to a version that was read and found too old; an unknown one gets a route.
  for (const auto& [version, text] : std::vector<std::pair<UxplayVersion, std::string>>{
           {{1, 61}, "1.61"}, {{1, 58}, "1.58"}, {{0, 9}, "0.9"}}) {
    auto route = video_route_for(version);
    // The reason is read only after the route is known to have failed, so a wrongly accepted
    // version stops the test here.
    ASSERT_FALSE(route.ok()) << text;
    EXPECT_EQ(route.reason(),
              "The installed UxPlay is version " + text + ", but this receiver needs UxPlay 1.62 or newer.");
  }
}

TEST(ParseUxplayVersion, ReadsWhatEachReleasePrintsAndNothingElse) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<UxplayVersion> version;
  };
  // The text is searched for a case-sensitive "UxPlay version " followed by major, dot and minor.
  // A mention that does not parse is skipped and the search goes on, so "x.1" and "1." do not hide
  // the 1.64 after them. A third number is optional: "1.74." equals 1.74. A number too large to
  // hold gives nullopt instead of a wrapped value, and bytes that are not UTF-8 do no harm.
  const std::vector<Case> cases = {
      {"1.62", "UxPlay version 1.62; for help, use option \"-h\"\n", UxplayVersion{1, 62}},
      {"after the configuration-file line",
       "UxPlay: reading configuration from  /home/me/.uxplayrc\nUxPlay version 1.71; for help, use option \"-h\"\n",
       UxplayVersion{1, 71}},
      {"a point release", "UxPlay version 1.73.7; for help, use option \"-h\"\n", UxplayVersion{1, 73, 7}},
      {"a dot after the minor that starts no number", "UxPlay version 1.74.\n", UxplayVersion{1, 74}},
      {"without a line feed", "UxPlay version 1.72", UxplayVersion{1, 72}},
      {"after a line that is not UTF-8", "\xff\xfe\x80 junk\nUxPlay version 1.68; for help\n", UxplayVersion{1, 68}},
      {"a broken mention first", "UxPlay version x.1\nUxPlay version 1.\nUxPlay version 1.64\n", UxplayVersion{1, 64}},
      {"empty", "", std::nullopt},
      {"garbage", "Segmentation fault\n\x01\x02\x03", std::nullopt},
      {"no minor", "UxPlay version 1\n", std::nullopt},
      {"another program", "uxplay version 1.62\n", std::nullopt},
      {"absurdly long number", "UxPlay version 1.99999999999999999999\n", std::nullopt},
      {"cut short", "UxPlay version ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_uxplay_version(c.output), c.version);
  }
}

TEST(Pairing, CodeAndRegisterFollowTheFrameRateWhenTheReleaseHasThem) {
  // Two separate borders: asking for a code starts at 1.67, keeping paired devices at 1.68.
  // Release 1.67 therefore has the first without the second.
  EXPECT_FALSE(can_ask_for_code(UxplayVersion{1, 66}));
  EXPECT_TRUE(can_ask_for_code(UxplayVersion{1, 67}));
  EXPECT_FALSE(keeps_paired_devices(UxplayVersion{1, 67}));
  EXPECT_TRUE(keeps_paired_devices(UxplayVersion{1, 68}));
  EXPECT_TRUE(can_ask_for_code(std::nullopt));
  EXPECT_TRUE(keeps_paired_devices(std::nullopt));
  EXPECT_EQ(code_unavailable_reason(UxplayVersion{1, 62}),
            "The installed UxPlay (version 1.62) cannot ask new devices for a code; UxPlay 1.67 or newer is needed.");
  EXPECT_EQ(code_unavailable_reason(UxplayVersion{1, 67}), std::nullopt);
  EXPECT_EQ(code_unavailable_reason(std::nullopt), std::nullopt);
  struct Note {
    std::optional<UxplayVersion> version;
    std::optional<std::string> note;
  };
  // The note covers 1.67 to 1.71. Release 1.66 gets none because it cannot ask for a code at all,
  // which code_unavailable_reason reports instead.
  for (const auto& c : std::vector<Note>{
           {UxplayVersion{1, 66}, std::nullopt},
           {UxplayVersion{1, 67}, "With UxPlay 1.67 only iPhones are asked for the code; UxPlay 1.72 or newer asks "
                                  "every device."},
           {UxplayVersion{1, 71}, "With UxPlay 1.71 only iPhones are asked for the code; UxPlay 1.72 or newer asks "
                                  "every device."},
           {UxplayVersion{1, 72}, std::nullopt},
           {std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(code_limit_note(c.version), c.note) << (c.version ? version_text(*c.version) : "untold");
  }

  const StartOptions options{"TV", false, 60u, true};
  auto args = uxplay_arguments(options, 5000, VideoRoute::rtp_option, Pairing{"0427", "/data/uxplay.register"});
  // The last six elements are three switches with their values, so -reg must come after the sound
  // and frame rate switches.
  const Strings tail(args.end() - 6, args.end());
  EXPECT_EQ(tail, (Strings{"-as", "0", "-fps", "60", "-reg", "/data/uxplay.register"}));
  // Without a register nothing is added for pairing, which leaves the frame rate's value as the
  // last argument.
  args = uxplay_arguments(options, 5000, VideoRoute::decoder_branch, Pairing{"0427", std::nullopt});
  EXPECT_EQ(args.back(), "60") << "-pin without a register: nothing on the command line";
  EXPECT_EQ(uxplay_arguments(options, 5000).back(), "60") << "no pairing, no -reg";
}

TEST(Pairing, EachReleaseGetsTheStrongestCheckItHasAndTheCodeNeverOnTheCommandLine) {
  struct Case {
    std::optional<UxplayVersion> version;
    Strings tail;  // what follows -fps 60
    std::string config;
  };
  const std::string reg = "/data/uxplay.register";
  // Three groups come out of this table: 1.67 uses pin alone, 1.68 to 1.71 add the register, and
  // from 1.72 on pw replaces both. The code sits in the configuration text in each row, because a
  // command line can usually be read by other programs on the same machine.
  const std::vector<Case> cases = {
      {UxplayVersion{1, 67}, {}, "pin 0427\n"},
      {UxplayVersion{1, 68}, {"-reg", reg}, "pin 0427\n"},
      {UxplayVersion{1, 71}, {"-reg", reg}, "pin 0427\n"},
      // -pin lets a sender that pairs the plain way in without the code, and
      // given with -pw it would switch the password off.
      {UxplayVersion{1, 72}, {}, "pw 0427\n"},
      {UxplayVersion{1, 73}, {}, "pw 0427\n"},
      {UxplayVersion{2, 0}, {}, "pw 0427\n"},
      {std::nullopt, {}, "pw 0427\n"},
  };
  const StartOptions options{"TV", false, 60u, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? version_text(*c.version) : "untold");
    const auto pairing = pairing_for(c.version, "0427", reg);
    // value() is taken without a check since every version in the table is 1.62 or newer, or
    // unknown, and so has a route.
    auto route = video_route_for(c.version).value();
    const auto args = uxplay_arguments(options, 5000, route, pairing);
    const auto rate = std::find(args.begin(), args.end(), "-fps");
    // Guards the arithmetic below: rate + 2 skips -fps and its value, and would run past the end
    // if the switch were missing.
    ASSERT_NE(rate, args.end());
    EXPECT_EQ(Strings(rate + 2, args.end()), c.tail);
    // Compares whole elements, so it catches the code as an argument of its own.
    EXPECT_EQ(std::count(args.begin(), args.end(), "0427"), 0) << "the code in argv";
    EXPECT_EQ(uxplay_config_text(pairing), c.config);
  }
  EXPECT_EQ(uxplay_config_text(std::nullopt), "") << "no code, nothing to configure";
}

TEST(UxplayIdentityLine, NamesTheReleaseThePathAndWhetherItIsTheApplicationsOwn) {
  // The point release is shown when it is not zero: 1.73.6 keeps its third number, while 1.62.0
  // reads as 1.62. The flag alone decides on the words "its own copy"; the path is printed the
  // same way in both cases.
  EXPECT_EQ(uxplay_identity_line(UxplayVersion{1, 73, 6}, "/usr/lib/vistrel/uxplay/uxplay", true),
            "Vistrel runs UxPlay 1.73.6, its own copy: /usr/lib/vistrel/uxplay/uxplay");
  EXPECT_EQ(uxplay_identity_line(UxplayVersion{1, 62, 0}, "/usr/bin/uxplay", false),
            "Vistrel runs UxPlay 1.62: /usr/bin/uxplay");
  EXPECT_EQ(uxplay_identity_line(std::nullopt, "/opt/uxplay", false), "Vistrel runs UxPlay (release unknown): /opt/uxplay");
}

TEST(CommandEcho, NeverShowsTheCode) {
  // The argument after -pin or -pw is replaced by stars while the switch stays readable. A switch
  // at the very end has nothing to mask and gets no stars.
  EXPECT_EQ(command_echo("uxplay", {"-n", "TV", "-pin", "0427", "-reg", "/d/uxplay.register"}),
            "$ uxplay -n TV -pin **** -reg /d/uxplay.register");
  EXPECT_EQ(command_echo("uxplay", {"-n", "TV", "-pw", "0427"}), "$ uxplay -n TV -pw ****");
  EXPECT_EQ(command_echo("uxplay", {"-n", "-pin"}), "$ uxplay -n -pin") << "a name that reads -pin is no code";
  EXPECT_EQ(command_echo("uxplay", {"-pin"}), "$ uxplay -pin");
}

TEST(CommandEcho, JoinsProgramAndArgumentsWithSingleSpacesUnquoted) {
  struct Case {
    std::string program;
    Strings args;
    std::string echo;
  };
  // The echo is for reading, not for running: "Living Room" loses its boundaries, and an empty
  // argument shows up only as a second space.
  const std::vector<Case> cases = {
      {"/usr/bin/uxplay", {"-n", "Living Room", "-nh"}, "$ /usr/bin/uxplay -n Living Room -nh"},
      {"C:\\Program Files\\uxplay.exe", {"-as", "0"}, "$ C:\\Program Files\\uxplay.exe -as 0"},
      {"uxplay", {}, "$ uxplay"},
      {"uxplay", {"", "x"}, "$ uxplay  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    EXPECT_EQ(command_echo(c.program, c.args), c.echo);
  }
}

TEST(RequestedVideoPort, AcceptsOnlyAPlainDecimal16BitNumber) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  // 0 stands for "no port requested", so an unset value, bad text and a literal 0 look alike to
  // the caller. One leading plus sign and any leading zeros are fine, since the value is limited
  // and not the digit count. 70000 tells a real range check from a cut to 16 bits, which would
  // give 4464. The last row has a NUL as its third character, which must not be taken for the end
  // of the text.
  const std::vector<Case> cases = {
      {std::nullopt, 0},
      {"5000", 5000},
      {"+5000", 5000},
      {"0", 0},
      {"65535", 65535},
      {"0080", 80},
      {"000000000000000000000000443", 443},
      {"65536", 0},
      {"70000", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"abc", 0},
      {"-1", 0},
      {"-0", 0},
      {" 5000", 0},
      {"5000 ", 0},
      {"+", 0},
      {"++5", 0},
      {"5x", 0},
      {"0x50", 0},
      {"5e3", 0},
      {std::string("50\0", 3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? testing::PrintToString(*c.value) : "(unset)");
    // The view points into the row's own string, which outlives the call.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(requested_video_port(value), c.port);
  }
}

}  // namespace
}  // namespace vistrel::core
