// A receiver's music watch, fed UxPlay's lines and files as UxPlay writes
// them (written and replaced in its folder while the watch runs): what it
// tells, what it refuses with one log line, and its folder's end.
#include "host/music_watch.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_doubles.hpp"

namespace vistrel::host {
namespace {

using namespace vistrel::host::testing;
using namespace std::string_literals;

// The two start lines differ in ct, spf, usingScreen and audioFormat. The tests below expect this
// one to count as music and the next one, a mirroring session's sound, not to.
const std::string kMusicStart = "ct=2 spf=352 usingScreen=0 isMedia=1  audioFormat=0x40000";
const std::string kScreenSoundStart = "ct=8 spf=480 usingScreen=1 isMedia=1  audioFormat=0x1000000";
// Small, but the watch accepts it as a cover. It holds zero bytes, so it must never pass through a
// C string on its way to a file.
const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 0xFF, 0xD9};

// What the watch told and logged, in order.
class Heard {
 public:
  // The returned function keeps a pointer to this object, so a Heard must outlive the watch it is
  // handed to. The lock is needed because news arrives while the test thread is reading.
  MusicWatch::Listener listener() {
    return [this](const NowPlaying& now) {
      std::lock_guard guard(lock_);
      told_.push_back(now);
    };
  }
  MusicWatch::LogLine log() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock_);
      logged_.push_back(line);
    };
  }
  // Hands out a copy made under the lock, so a test can walk through the news while the watch is
  // still adding to it.
  std::vector<NowPlaying> told() {
    std::lock_guard guard(lock_);
    return told_;
  }
  std::vector<std::string> logged() {
    std::lock_guard guard(lock_);
    return logged_;
  }
  // With nothing told yet this is a default NowPlaying, so a test that expects the music to have
  // ended first waits until it has seen it playing.
  NowPlaying last() {
    auto all = told();
    return all.empty() ? NowPlaying{} : all.back();
  }
  // Waits until the last news matches.
  bool until(const std::function<bool(const NowPlaying&)>& matches) {
    // Only the newest entry is tried at each look, so news that was already overtaken can be
    // missed. The match runs on a copy, outside the lock.
    return eventually([&] {
      auto all = told();
      return !all.empty() && matches(all.back());
    });
  }

 private:
  std::mutex lock_;
  std::vector<NowPlaying> told_;
  std::vector<std::string> logged_;
};

std::string bytes_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct MusicWatchTest : ::testing::Test {
  // The order of these members matters. They are built from top to bottom, so folder and heard
  // exist when the watch starts, and destroyed in reverse, so the watch goes while its callbacks
  // and its folder's parent are still there.
  TempDir dir;
  Heard heard;
  std::filesystem::path folder = dir / "data" / "music-0123456789abcdef";
  // The 2 is the receiver's number, which comes back in each piece of news, in the payload and in
  // the cover's address.
  std::unique_ptr<MusicWatch> watch = MusicWatch::start(folder, 2, heard.listener(), heard.log());

  // A phone starts its music as UxPlay shows it: the line, then the placeholders.
  void music_starts() {
    watch->on_line(kMusicStart);
    write_file(watch->track_file(), "no data\n\0"s);
  }
};

TEST_F(MusicWatchTest, TellsATrackAsThePhoneSendsItUntilItsSoundStops) {
  ASSERT_TRUE(watch);
  // Masked to the nine permission bits: the folder must be open to its owner and closed to group
  // and others (0700).
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The name arrives before any music does, so the watch has to keep it for the news that follows.
  watch->on_phone_name("Anna's iPhone");
  music_starts();
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.playing; }));
  EXPECT_EQ(heard.last().receiver, 2u);
  EXPECT_EQ(heard.last().phone, "Anna's iPhone");

  watch->on_line("AirPlay volume -15.000000 dB");
  write_file(watch->track_file(), "Title: One\nArtist: A\nAlbum: B\n\0"s);
  write_file(watch->cover_file(), bytes_of(kJpeg));
  watch->on_line("audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20");
  // Text, cover and progress come by separate ways and may be told one by one, so this waits for a
  // single piece of news that holds all three.
  ASSERT_TRUE(heard.until([](const NowPlaying& now) {
    return now.facts == core::TrackFacts{"One", "A", "B"} && now.cover_number == 1 && now.progress;
  }));
  NowPlaying now = heard.last();
  EXPECT_EQ(*now.cover, kJpeg);
  // The total comes from the track length, 3:20, which is 3 * 60 + 20 = 200 seconds; 0:02 gives
  // the 2 elapsed.
  EXPECT_EQ(now.progress, (core::TrackProgress{2, 200}));
  // This fits AirPlay's range of -30 to 0 dB taken linearly: (-15 + 30) / 30 = 0.5.
  EXPECT_EQ(now.volume, 0.5);
  // Both sides are parsed, so the order of the keys does not matter. The cover is sent as an
  // address with its number, and a new cover therefore gets a new address.
  EXPECT_EQ(nlohmann::json::parse(now_playing_payload(now)),
            nlohmann::json::parse(R"({"receiver":2,"playing":true,"phone":"Anna's iPhone","title":"One","artist":"A",)"
                                  R"("album":"B","cover":"/cover?receiver=2&n=1","elapsed":2.0,"total":200.0,)"
                                  R"("volume":0.5})"));

  // The next track: its words and a new cover number.
  write_file(watch->track_file(), "Title: Two\n\0"s);
  auto second = kJpeg;
  // The second cover has the same 14 bytes but for this one, so comparing sizes alone would not
  // reveal the change.
  second[5] = 17;
  write_file(watch->cover_file(), bytes_of(second));
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.facts.title == "Two" && now.cover_number == 2; }));
  // A new text replaces all the facts: artist and album are empty, not left over from the first
  // track.
  EXPECT_EQ(heard.last().facts, (core::TrackFacts{"Two", "", ""}));
  EXPECT_EQ(*heard.last().cover, second);

  watch->on_line("raop_rtp stopped audio");
  // Checked without waiting, so the end must have been told by the time on_line returns.
  EXPECT_FALSE(heard.last().playing);
  EXPECT_EQ(nlohmann::json::parse(now_playing_payload(heard.last())), nlohmann::json::parse(R"({"receiver":2,"playing":false})"));
  EXPECT_TRUE(heard.logged().empty());
}

TEST_F(MusicWatchTest, MirroringsSoundIsNoMusic) {
  watch->on_line(kScreenSoundStart);
  watch->on_line("audio progress (min:sec):   0:02; remaining:   3:18; track length 3:20");
  watch->on_line("AirPlay volume -15.000000 dB");
  // That nothing happens cannot be waited for, so the watch gets 400 ms in which it could wrongly
  // tell something.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(heard.told().empty());

  // Music that was playing ends when a mirroring session's sound starts.
  music_starts();
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.playing; }));
  watch->on_line(kScreenSoundStart);
  EXPECT_FALSE(heard.last().playing);
}

TEST_F(MusicWatchTest, WhatAHostilePhoneSendsChangesNothingButTheLog) {
  music_starts();
  write_file(watch->track_file(), "Title: Kept\n\0"s);
  write_file(watch->cover_file(), bytes_of(kJpeg));
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.facts.title == "Kept" && now.cover_number == 1; }));
  // Counted once the title and cover have both arrived, so that any further news comes from the
  // refused files.
  const std::size_t told = heard.told().size();

  struct Case {
    const char* what;
    std::filesystem::path file;
    std::string bytes;
    std::string logged;
  };
  // Each case breaks one rule. The last begins with the accepted JPEG bytes and adds 5 << 20
  // zeros, so its size is the only reason to refuse it.
  const std::vector<Case> cases = {
      {"a megabyte of text", watch->track_file(), "Title: " + std::string(1 << 20, 'x') + "\n\0"s,
       "The track's details the phone sent were ignored: they are larger than 64 KB."},
      {"a cover that is no image", watch->cover_file(), "<html><script>alert(1)</script></html>",
       "The cover art the phone sent was ignored: it is not a JPEG image."},
      {"a cover of 5 MB", watch->cover_file(), bytes_of(kJpeg) + std::string(5 << 20, '\0'),
       "The cover art the phone sent was ignored: it is larger than 4 MB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logged = heard.logged().size();
    write_file(c.file, c.bytes);
    // Waiting for the log line before the next write matters: two cases use the same cover file,
    // and the later one could otherwise replace the earlier before it was read.
    ASSERT_TRUE(eventually([&] { return heard.logged().size() == logged + 1; })) << "nothing logged";
    EXPECT_EQ(heard.logged().back(), c.logged);
  }
  EXPECT_EQ(heard.told().size(), told) << "a refused file changed what is shown";
  EXPECT_EQ(heard.last().facts.title, "Kept");
  EXPECT_EQ(*heard.last().cover, kJpeg);
}

TEST_F(MusicWatchTest, ATrackFileIsTakenOnlyOnceWrittenThrough) {
  music_starts();
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.playing; }));
  // UxPlay's text without its closing NUL yet: not taken, and no refusal.
  write_file(watch->track_file(), "Title: Hal");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(heard.last().facts, core::TrackFacts{});
  write_file(watch->track_file(), "Title: Half Moon\n\0"s);
  EXPECT_TRUE(heard.until([](const NowPlaying& now) { return now.facts.title == "Half Moon"; }));
  // Looks through everything told, since a half title shown briefly would no longer be in the last
  // news.
  for (const auto& now : heard.told()) EXPECT_NE(now.facts.title, "Hal");
  EXPECT_TRUE(heard.logged().empty());
}

TEST_F(MusicWatchTest, ARestartedUxplayOrTheRunsEndEndsTheMusicAndTheFolderGoes) {
  music_starts();
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.playing; }));
  watch->on_uxplay_restarted();
  EXPECT_FALSE(heard.last().playing);

  music_starts();
  ASSERT_TRUE(heard.until([](const NowPlaying& now) { return now.playing; }));
  // Destroying the watch must tell the end and remove the folder before it returns, as both are
  // checked at once.
  watch.reset();
  EXPECT_FALSE(heard.last().playing);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(CoverShelf, ServesOnlyEachReceiversCoverShownNow) {
  CoverShelf shelf;
  auto cover = std::make_shared<const std::vector<std::uint8_t>>(kJpeg);
  NowPlaying now;
  now.receiver = 2;
  now.playing = true;
  now.cover_number = 3;
  now.cover = cover;
  shelf.update(now);
  // Compares pointers, so the shelf has to hand out the very cover it was given, not an equal
  // copy.
  EXPECT_EQ(shelf.cover(2, 3), cover);
  EXPECT_EQ(shelf.cover(2, 2), nullptr) << "an older cover";
  EXPECT_EQ(shelf.cover(1, 3), nullptr) << "another receiver's";
  now.playing = false;
  now.cover_number = 0;
  now.cover = nullptr;
  shelf.update(now);
  EXPECT_EQ(shelf.cover(2, 3), nullptr);
  // The last update carried number 0, so a matching number is not enough: without a cover the
  // answer stays null.
  EXPECT_EQ(shelf.cover(2, 0), nullptr);
}

}  // namespace
}  // namespace vistrel::host
