/*
 * Checks the helpers for running several receivers side by side: their names, device IDs,
 * command-line arguments, log lines and the phone name read out of a log line. Each test feeds
 * literal input to free functions and compares the results, so no state passes between tests. The
 * wider tests walk a local table of cases and print part of the failing case.
 */
#include "core/receiver_set.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Strings = std::vector<std::string>;

TEST(ReceiverNames, TheFirstKeepsTheNameTheOthersAreNumbered) {
  EXPECT_EQ(receiver_name("Vistrel", 1), "Vistrel");
  EXPECT_EQ(receiver_name("Vistrel", 2), "Vistrel 2");
  EXPECT_EQ(receiver_name("Living Room", 4), "Living Room 4");
  EXPECT_EQ(receiver_choice_text({"Vistrel"}), "Vistrel");
  EXPECT_EQ(receiver_choice_text({"Vistrel", "Vistrel 2"}), "Vistrel or Vistrel 2");
  EXPECT_EQ(receiver_choice_text({"A", "A 2", "A 3", "A 4"}), "A, A 2, A 3 or A 4");
}

TEST(DeviceIds, OursAreLocallyAdministeredUnicastAndReadBackAsWritten) {
  // The first row starts with both low bits of its first byte set, the second with both clear, so
  // the mask below proves that bit 0 is cleared and bit 1 is set whatever came in.
  for (const std::array<std::uint8_t, 6> bytes :
       {std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}}) {
    const std::string id = device_id_from(bytes);
    ASSERT_TRUE(is_device_id(id)) << id;
    const int first = std::stoi(id.substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 0x03, 0x02) << id << ": a card's address, or a group's";
  }
  // Here 0x00 becomes 0x02 and the other five bytes come through unchanged.
  EXPECT_EQ(device_id_from(std::array<std::uint8_t, 6>{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}), "02:1B:2C:3D:4E:5F");

  const Strings ids = {"02:1B:2C:3D:4E:5F", "06:AA:BB:CC:DD:EE"};
  EXPECT_EQ(device_ids_from_text(device_ids_text(ids)), ids);
  // CRLF separates lines as well as LF does, the last line needs no line end, and lower-case
  // digits are kept as written.
  EXPECT_EQ(device_ids_from_text("02:1B:2C:3D:4E:5F\r\n06:aa:bb:cc:dd:ee"),
            (Strings{"02:1B:2C:3D:4E:5F", "06:aa:bb:cc:dd:ee"}));
  // Whatever is damaged ends the list there: the receivers past it draw new IDs.
  EXPECT_EQ(device_ids_from_text("02:1B:2C:3D:4E:5F\n-m 02:00:00:00:00:00\n06:AA:BB:CC:DD:EE\n"),
            (Strings{"02:1B:2C:3D:4E:5F"}));
  EXPECT_TRUE(device_ids_from_text("").empty());
  // In turn: a byte short, the wrong separator, a digit that is not hexadecimal, and a trailing
  // space.
  for (const char* bad : {"02:1B:2C:3D:4E", "02-1B-2C-3D-4E-5F", "02:1B:2C:3D:4E:5G", "02:1B:2C:3D:4E:5F "}) {
    EXPECT_FALSE(is_device_id(bad)) << bad;
  }
}

TEST(DeviceIdArguments, TheFirstReceiverKeepsUxPlaysOwnTheOthersTheirsWhereTheReleaseTakesOne) {
  struct Case {
    std::optional<UxplayVersion> version;
    unsigned number;
    std::optional<std::string> id;
    Strings args;
  };
  const std::string id = "02:1B:2C:3D:4E:5F";
  // Receiver 1 gets no argument at all. The others get -m with their ID from 1.67 on, and a bare
  // -m at 1.66 and below. An unknown release is treated like a new one, and a missing ID falls
  // back to the bare -m even on 1.73.
  const std::vector<Case> cases = {
      {UxplayVersion{1, 73, 6}, 1, std::nullopt, {}},
      {UxplayVersion{1, 73, 6}, 2, id, {"-m", id}},
      {UxplayVersion{1, 67}, 3, id, {"-m", id}},
      {std::nullopt, 2, id, {"-m", id}},
      {UxplayVersion{1, 66}, 2, id, {"-m"}},
      {UxplayVersion{1, 62}, 4, id, {"-m"}},
      {UxplayVersion{1, 73}, 2, std::nullopt, {"-m"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_id_arguments(c.version, c.number, c.id), c.args) << c.number;
  }
}

TEST(PhoneNameInLine, OnlyUxPlaysConnectionRequestInItsShapeNamesAPhone) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  };
  // The line has to be split from its right end: in "Bob (work) (iPhone14,2)" only the last
  // parenthesis is the model, and only the last " with deviceID = " introduces the ID. The prefix
  // must start the line, and the name and the ID must not be empty.
  const std::vector<Case> cases = {
      {"connection request from Anna’s iPhone (iPhone15,2) with deviceID = 7A:11:22:33:44:55", "Anna’s iPhone"},
      // The name is the phone's own text: parentheses and the words UxPlay uses included.
      {"connection request from Bob (work) (iPhone14,2) with deviceID = 7A:11:22:33:44:55", "Bob (work)"},
      {"connection request from x with deviceID = y (iPad8,1) with deviceID = 7A:11:22:33:44:55",
       "x with deviceID = y"},
      {"connection request from <b>x</b> (iPhone) with deviceID = AA", "<b>x</b>"},
      // A name cut by a line break leaves no line of this shape.
      {"connection request from Evil", std::nullopt},
      {"connection request from  (iPhone14,2) with deviceID = 7A:11:22:33:44:55", std::nullopt},
      {"connection request from Anna (iPhone14,2) with deviceID = ", std::nullopt},
      {"connection request from Anna (iPhone14,2) with deviceID = 7A 11", std::nullopt},
      {"connection request from Anna iPhone14,2 with deviceID = 7A:11:22:33:44:55", std::nullopt},
      {"[UxPlay] connection request from Anna (iPhone14,2) with deviceID = 7A", std::nullopt},
      {"Client identified as User-Agent: AirPlay/820.5.1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phone_name_in(c.line), c.name) << c.line;
  }
}

TEST(SeveralReceiversNotes, LinesAreNamedAndOldReleasesLetEveryPhoneBeHeard) {
  EXPECT_EQ(receiver_log_line("Vistrel 2", "Initialized server socket(s)"), "[Vistrel 2] Initialized server socket(s)");
  EXPECT_EQ(receiver_log_line("", "Initialized server socket(s)"), "Initialized server socket(s)");
  // The note shows major and minor only, so 1.71.1 reads as 1.71. An unknown release gets no note.
  EXPECT_EQ(every_phone_heard_note(UxplayVersion{1, 71, 1}),
            "With UxPlay 1.71 every phone is heard at once; UxPlay 1.73 or newer plays only the phone in the spotlight.");
  EXPECT_EQ(every_phone_heard_note(UxplayVersion{1, 62}).has_value(), true);
  EXPECT_EQ(every_phone_heard_note(UxplayVersion{1, 73, 6}), std::nullopt);
  EXPECT_EQ(every_phone_heard_note(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vistrel::core
