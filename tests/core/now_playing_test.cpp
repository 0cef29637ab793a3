/*
 * Pins down how UxPlay's output lines and track file are read, and how volume, long text, cover
 * images and the music arguments are handled. The line readers get exact shapes and near misses,
 * where nullopt means the line is not of that kind. The tests share no state.
 */
#include "core/now_playing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using namespace std::string_literals;

TEST(SoundLines, TheStartSaysWhetherTheSoundIsTheScreensAndOnlyUxplaysShapesCount) {
  // The result is an optional bool: false here is a real answer, distinct from the nullopt
  // expected below.
  EXPECT_EQ(sound_start_is_screens("ct=2 spf=352 usingScreen=0 isMedia=1  audioFormat=0x40000"), false);
  EXPECT_EQ(sound_start_is_screens("ct=8 spf=480 usingScreen=1 isMedia=1  audioFormat=0x1000000"), true);
  // The near misses are a flag of 2, one space instead of two before audioFormat, and text after
  // or before the line, so a match has to cover the whole line.
  for (const char* other : {"ct=2 spf=352 usingScreen=2 isMedia=1  audioFormat=0x40000",
                            "ct=2 spf=352 usingScreen=0 isMedia=1 audioFormat=0x40000",
                            "ct=2 spf=352 usingScreen=0 isMedia=1  audioFormat=0x40000 and more",
                            "Name: ct=2 spf=352 usingScreen=0 isMedia=1  audioFormat=0x40000", "raop_rtp starting audio"}) {
    EXPECT_EQ(sound_start_is_screens(other), std::nullopt) << other;
  }
  EXPECT_TRUE(is_sound_stop_line("raop_rtp stopped audio"));
  EXPECT_FALSE(is_sound_stop_line("[x] raop_rtp stopped audio"));
}

TEST(SoundLines, TheVolumeIsReadInUxplaysFormatAndShownAsTheSlider) {
  EXPECT_EQ(phone_volume_db("AirPlay volume -15.000000 dB"), -15.0);
  EXPECT_EQ(phone_volume_db("AirPlay volume -144.000000 dB"), -144.0);
  EXPECT_EQ(phone_volume_db("AirPlay volume 0.000000 dB"), 0.0);
  // Six decimals and the unit are required, and a letter, an exponent or a five-digit number is
  // refused.
  for (const char* other : {"AirPlay volume -15 dB", "AirPlay volume -15.000000", "AirPlay volume x.000000 dB",
                            "AirPlay volume -99999.000000 dB", "AirPlay volume 1e3.000000 dB"}) {
    EXPECT_EQ(phone_volume_db(other), std::nullopt) << other;
  }
  struct Case {
    double db;
    double fraction;
  };
  // The scale is linear from -30 to 0 dB and clamped outside it: -7.5 gives 22.5 / 30 = 0.75,
  // while -31 gives 0 and 3 gives 1.
  for (const Case c : {Case{-144, 0}, Case{-30, 0}, Case{-31, 0}, Case{-15, 0.5}, Case{-7.5, 0.75}, Case{0, 1},
                       Case{3, 1}}) {
    EXPECT_DOUBLE_EQ(volume_fraction(c.db), c.fraction) << c.db;
  }
}

TEST(TrackProgressLine, ReadsUxplaysRedrawnProgressAndNothingElse) {
  // Times become seconds: 3:20 is 200, and the position 2 plus the remaining 198 must equal it.
  EXPECT_EQ(track_progress("audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20"),
            (TrackProgress{2, 200}));
  // Minutes may pass 59, so 65:00 is 3900.
  EXPECT_EQ(track_progress("audio progress (min:sec):  65:00; remaining:   0:01; track length 65:01"),
            (TrackProgress{3900, 3901}));
  // The second case does add up, 62 + 138 = 200, and is refused for its seconds above 59.
  for (const char* other : {
           "audio progress (min:sec):   0:02; remaining:   3:19; track length 3:20",  // does not add up
           "audio progress (min:sec):   0:62; remaining:   2:18; track length 3:20",
           "audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20 ",
           "audio progress (min:sec):   :02; remaining:   3:18; track length 3:20",
           "Title: audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20",
       }) {
    EXPECT_EQ(track_progress(other), std::nullopt) << other;
  }
}

TEST(TrackFile, ReadsTheFirstOfEachFieldOnceUxplayHasWrittenItThrough) {
  // The s suffix keeps the final NUL in the string; a plain literal would end before it and look
  // unfinished.
  EXPECT_EQ(track_facts_from_file("Title: One\nArtist: A\nAlbum: B\n\0"s), (TrackFacts{"One", "A", "B"}));
  // Other fields, a title whose own text forges a line, the order UxPlay may use.
  EXPECT_EQ(track_facts_from_file("Album artist: X\nAlbum: B\nTitle: T\nArtist: A\nTitle: Forged\n\0"s),
            (TrackFacts{"T", "A", "B"}));
  // A finished file with no known field gives empty facts, not nullopt.
  EXPECT_EQ(track_facts_from_file("no data\n\0"s), TrackFacts{});
  // Markup and entities come back unchanged, neither decoded nor stripped.
  EXPECT_EQ(track_facts_from_file("Title: <b>Bold</b> &amp;\n\0"s), (TrackFacts{"<b>Bold</b> &amp;", "", ""}));
  // Not written through yet: no closing NUL.
  EXPECT_EQ(track_facts_from_file("Title: On"), std::nullopt);
  EXPECT_EQ(track_facts_from_file(""), std::nullopt);
  // Bytes that are no UTF-8 are replaced, never passed on.
  EXPECT_EQ(track_facts_from_file("Title: A\xFF\n\0"s)->title, "A\xEF\xBF\xBD");
}

TEST(TrackFile, LongFieldsAreCutAtACharacter) {
  const std::string title(600, 'x');
  // The ellipsis comes on top of the 512 characters kept.
  EXPECT_EQ(track_facts_from_file("Title: " + title + "\n\0"s)->title, std::string(512, 'x') + "…");
  // Two-byte characters: never half of one.
  std::string umlauts;
  for (int i = 0; i < 600; ++i) umlauts += "ö";
  const std::string cut = cut_to_characters(umlauts, 512);
  // The limit counts characters, not bytes: 512 two-byte letters take 1024 bytes, plus those of
  // the ellipsis.
  EXPECT_EQ(cut.size(), 512 * 2 + std::string("…").size());
  EXPECT_EQ(cut_to_characters("short", 512), "short");
}

TEST(Covers, OnlyAJpegWithinTheLimitIsShown) {
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0xFF, 0xD9};
  EXPECT_EQ(cover_refusal(jpeg.size(), jpeg), std::nullopt);
  const std::vector<std::uint8_t> html = {'<', 'h', 't', 'm', 'l', '>'};
  EXPECT_EQ(cover_refusal(html.size(), html), "it is not a JPEG image");
  // Empty input has to be refused without reading a first byte.
  EXPECT_EQ(cover_refusal(0, {}), "it is not a JPEG image");
  // The size is passed apart from the bytes, so these twelve can stand for a file over the limit.
  // The limit itself is still allowed.
  EXPECT_EQ(cover_refusal(kMostCoverBytes + 1, jpeg), "it is larger than 4 MB");
  EXPECT_EQ(cover_refusal(kMostCoverBytes, jpeg), std::nullopt);
}

TEST(MusicFileArguments, OnlyReleasesThatWriteTheTrackFileGetThem) {
  using Strings = std::vector<std::string>;
  EXPECT_EQ(music_file_arguments(UxplayVersion{1, 73, 6}, "/d/t", "/d/c"), (Strings{"-md", "/d/t", "-ca", "/d/c"}));
  EXPECT_EQ(music_file_arguments(UxplayVersion{1, 72}, "/d/t", "/d/c"), (Strings{"-md", "/d/t", "-ca", "/d/c"}));
  // An unknown version is treated like a recent one and gets the arguments; 1.72 is the earliest
  // release here that does, and 1.71.1 gets none.
  EXPECT_EQ(music_file_arguments(std::nullopt, "/d/t", "/d/c"), (Strings{"-md", "/d/t", "-ca", "/d/c"}));
  EXPECT_EQ(music_file_arguments(UxplayVersion{1, 71, 1}, "/d/t", "/d/c"), Strings{});
}

}  // namespace
}  // namespace vistrel::core
