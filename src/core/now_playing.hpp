// What UxPlay tells about the music a phone plays, read by its rules: the
// lines that start and end a phone's sound (and whether that sound is the
// screen's), the phone's volume and the track's progress, the track's text
// in UxPlay's track file (-md), and what counts as a cover (-ca). UxPlay
// copies peer text into its output, so lines only ever say that something
// happened or give numbers; the track's words come from the file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uxplay_command.hpp"

namespace vistrel::core {

// The first release that writes the track file (-md); the cover file (-ca)
// is older. Before it, music is not shown.
inline constexpr UxplayVersion kFirstUxplayWithTrackFile{1, 72};

// A track file larger than this is a hostile phone's (UxPlay writes the
// text it was sent); a cover larger than this is ignored.
inline constexpr std::size_t kMostTrackFileBytes = 64 * 1024;
inline constexpr std::size_t kMostCoverBytes = 4 * 1024 * 1024;
// Each of a track's fields is cut to this many characters.
inline constexpr std::size_t kMostTrackFieldCharacters = 512;

// Whether a release writes the track file, and so shows music (a version
// that could not be told is taken as the newest).
bool writes_track_file(std::optional<UxplayVersion> version);

// "-md <track file> -ca <cover file>" for a release that writes the track
// file; nothing for an older one.
std::vector<std::string> music_file_arguments(std::optional<UxplayVersion> version, const std::string& track_file,
                                              const std::string& cover_file);

// For UxPlay's line at the start of a phone's sound ("ct=2 spf=352
// usingScreen=0 isMedia=1  audioFormat=0x40000"): whether the phone said
// that sound is its screen's (mirroring) rather than music. nullopt for
// every other line.
std::optional<bool> sound_start_is_screens(std::string_view line);

// "raop_rtp stopped audio": the phone's sound stopped (its TEARDOWN, or the
// session's end). Written by our build of UxPlay.
bool is_sound_stop_line(std::string_view line);

// The dB in "AirPlay volume -15.000000 dB" (our build of UxPlay), or nullopt.
std::optional<double> phone_volume_db(std::string_view line);

// AirPlay's volume (-30 dB to 0 dB, -144 for muted) as the phone's slider
// shows it: 0 (muted or at the bottom) to 1, in even steps of dB.
double volume_fraction(double db);

// Where a track is, in whole seconds.
struct TrackProgress {
  int elapsed = 0;
  int total = 0;
  bool operator==(const TrackProgress&) const = default;
};

// UxPlay's progress ("audio progress (min:sec):   0:02; remaining:   3:18;
// track length 3:20"), which it redraws in place with a carriage return
// about once a second; nullopt for any other text.
std::optional<TrackProgress> track_progress(std::string_view segment);

struct TrackFacts {
  std::string title;
  std::string artist;
  std::string album;
  bool operator==(const TrackFacts&) const = default;
};

// The track's text in UxPlay's track file: its "Title: ", "Artist: " and
// "Album: " lines (the first of each; missing ones empty; "no data" at the
// start of a phone's sound gives all empty), decoded lossily and each cut to
// kMostTrackFieldCharacters. UxPlay ends the text it writes with a NUL
// byte: without it the file is not written through yet, and the answer is
// nullopt.
std::optional<TrackFacts> track_facts_from_file(std::string_view bytes);

// `text` cut to at most `characters` characters (code points), an
// ellipsis in place of the rest.
std::string cut_to_characters(std::string text, std::size_t characters);

// Why a cover file of `size` bytes, starting with `bytes` (all of them
// unless it is too large), is not shown ("it is not a JPEG image", "it is
// larger than 4 MB"), or nothing for a JPEG within kMostCoverBytes.
std::optional<std::string> cover_refusal(std::uintmax_t size, std::span<const std::uint8_t> bytes);

// UxPlay's placeholder in the cover file while a phone has sent none (a
// tiny PNG): no cover, and nothing to say about it.
bool is_placeholder_cover(std::span<const std::uint8_t> bytes);

}  // namespace vistrel::core
