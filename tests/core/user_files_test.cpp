/*
 * Pins the rules for files saved in the user's folders: how they are named, which folder a
 * user-dirs text points to, which program opens it, and whether bytes look like a PNG. The time,
 * the home folder and the file text are handed in as arguments, so the expectations depend on
 * neither the clock nor the machine. A device name is reduced by file_name_label to something that
 * can stand inside a file name, next to the time and the attempt number.
 */
#include "core/user_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

TEST(PictureFileName, NamesTheLocalTimeAndNumbersLaterAttempts) {
  // tm counts years from 1900 and months from 0, so month 0 must come out as 01. Single digits are
  // padded, which keeps names in time order when sorted as text.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 3;
  // The first attempt carries no number; from 2 on it is added in brackets before the extension,
  // and after the label if there is one. The time uses dots because a colon is not allowed in
  // Windows file names.
  EXPECT_EQ(picture_file_name(local), "Vistrel 2026-01-05 09.07.03.png");
  EXPECT_EQ(picture_file_name(local, 2), "Vistrel 2026-01-05 09.07.03 (2).png");
  EXPECT_EQ(recording_file_name(local), "Vistrel 2026-01-05 09.07.03.mp4");
  EXPECT_EQ(recording_file_name(local, 3), "Vistrel 2026-01-05 09.07.03 (3).mp4");
  // When several phones mirror, each file says whose it is.
  EXPECT_EQ(recording_file_name(local, 1, "Anna’s iPhone"), "Vistrel 2026-01-05 09.07.03 - Anna’s iPhone.mp4");
  EXPECT_EQ(picture_file_name(local, 2, "iPad"), "Vistrel 2026-01-05 09.07.03 - iPad (2).png");
}

TEST(FileNameLabel, APhonesNameCannotReachOutOfItsFolderOrBreakAName) {
  struct Case {
    std::string name;
    std::string label;
  };
  const std::string long_name(80, 'x');
  // 59 ASCII bytes, then a three-byte character that would end past the limit.
  const std::string cut_in_a_character = std::string(59, 'a') + "€b";
  // Separators, reserved and control characters act as spaces, runs of them shrink to one, and
  // dots and spaces at the ends go. "../../.ssh/authorized_keys" thus loses its leading dots and
  // slashes, and the last slash becomes a space. The length limit counts bytes but cuts between
  // characters: the euro sign is dropped whole, and the b behind it is not pulled forward.
  const std::vector<Case> cases = {
      {"Anna’s iPhone", "Anna’s iPhone"},
      {"../../.ssh/authorized_keys", "ssh authorized_keys"},
      {"C:\\Windows\\System32", "C Windows System32"},
      {"a<b>c:d\"e|f?g*h", "a b c d e f g h"},
      {"line\nbreak\ttab\x7f", "line break tab"},
      // A direction override would show "Anna gnp.exe" as "Anna exe.png"; zero-width and C1 characters go too.
      {"Anna\u202Egnp.exe", "Anna gnp.exe"},
      {"A\u200Bb\u2066c\u2069\u00ADd\u0085e\uFEFF", "A b c d e"},
      {"  ...dots and spaces...  ", "dots and spaces"},
      {"////", ""},
      {"", ""},
      {long_name, std::string(kMostFileLabelBytes, 'x')},
      {cut_in_a_character, std::string(59, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_label(c.name), c.label) << c.name;
  }
}

TEST(UserDirFromUserDirs, ReadsTheFolderTheWayTheFileWritesIt) {
  struct Case {
    std::string text;
    std::optional<std::string> folder;
  };
  // $HOME is replaced by the given home folder, a trailing slash is dropped, and the last matching
  // line wins. "$HOME/" therefore shrinks to the home folder itself and counts as no folder.
  const std::vector<Case> cases = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/ann/Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/home/ann/Bilder"},
      {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
      {"  XDG_PICTURES_DIR=\"$HOME/Fotos\"\r\n", "/home/ann/Fotos"},
      {"XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"$HOME/Two\"\n", "/home/ann/Two"},
      // The home folder itself means the user has no Pictures folder.
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
      // Relative, unquoted or absent: not a folder to write into.
      {"XDG_PICTURES_DIR=\"Pictures\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=$HOME/Pictures\n", std::nullopt},
      {"#XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_dir_from_user_dirs(c.text, "XDG_PICTURES_DIR", "/home/ann"), c.folder) << c.text;
  }
  // Each folder under its own key; another key's line is not taken.
  const std::string both = "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  EXPECT_EQ(user_dir_from_user_dirs(both, "XDG_VIDEOS_DIR", "/home/ann"), "/home/ann/Filme");
  EXPECT_EQ(user_dir_from_user_dirs("XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "XDG_VIDEOS_DIR", "/home/ann"), std::nullopt);
  // The key has to match up to the equals sign; a prefix match would take the _OLD line.
  EXPECT_EQ(user_dir_from_user_dirs("XDG_VIDEOS_DIR_OLD=\"$HOME/Old\"\n", "XDG_VIDEOS_DIR", "/home/ann"), std::nullopt);
}

TEST(FolderOpener, IsAlwaysAnAbsolutePathNeverAPathSearch) {
  EXPECT_EQ(folder_opener(std::nullopt), "/usr/bin/xdg-open");
  EXPECT_EQ(folder_opener("/tmp/test/xdg-open"), "/tmp/test/xdg-open");
  // A relative name would depend on the working directory or on PATH, so it is replaced by the
  // fixed path, as is an empty one.
  for (const char* relative : {"xdg-open", "bin/xdg-open", "./xdg-open", ""}) {
    EXPECT_EQ(folder_opener(relative), "/usr/bin/xdg-open") << relative;
  }
}

TEST(LooksLikePng, WantsTheSignatureAndTheHeaderChunk) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Signature (8), chunk length (4) and type (4) make 16 bytes; 13 bytes of header data and 4 of
  // checksum bring it to 33, the shortest input accepted. The added bytes are zeros, so a true
  // result speaks for the layout and not for the picture's size or content.
  png.resize(png.size() + 13 + 4);
  EXPECT_TRUE(looks_like_png(png));
  // Each variant starts from a fresh copy and breaks one thing, so a failure points at one check.
  // This one is 32 bytes long, one short of a whole header chunk.
  auto cut = png;
  cut.pop_back();
  EXPECT_FALSE(looks_like_png(cut));
  auto text = png;
  text[1] = 'p';
  EXPECT_FALSE(looks_like_png(text));
  auto other_chunk = png;
  // Turns IHDR into IDAT while the signature stays intact: the first chunk must be the header.
  other_chunk[12] = 'I';
  other_chunk[13] = 'D';
  other_chunk[14] = 'A';
  other_chunk[15] = 'T';
  EXPECT_FALSE(looks_like_png(other_chunk));
  EXPECT_FALSE(looks_like_png({}));
}

}  // namespace
}  // namespace vistrel::core
