// Converts a stretch of input from the middle of a block in one go, yielding the bytes that the per-byte pull
// chain would yield for it, with no block read or write on the way. The chain itself still handles the edges
// of the blocks and the end of the data: a run stops where the chain can take over in exactly the state it
// would have reached on its own, so block reads, writes and progress displays happen as the chain alone makes them.
//
// A run works in two passes over small fixed buffers. The first turns input bytes into the characters the
// matcher sees (line-start and punctuation spaces, escapes, capital marks). The second makes the matcher's
// decisions on them with table look-ups in place of the scans; the groups are the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_classes.h"
#include "run_characters.h"
#include "run_decisions.h"
#include "text_format.h"

namespace novrek::runs {

constexpr std::size_t RUN_INPUT_MAX = 2048;
constexpr int CARRY_MAX = 3;  // characters the matcher holds between two of its decisions
// A line-start or punctuation space, an escape and the byte itself: at most three characters per input byte.
constexpr std::size_t RUN_CHARACTERS_MAX = CARRY_MAX + 3 * RUN_INPUT_MAX;
// Input bytes at the end of a run whose characters keep their resume counts; the chain takes over after one
// of them.
constexpr std::size_t TAKE_OVER_INPUT = 48;
// Room a run needs, for at least as many bytes again before that last stretch (and one more byte to look at
// after a last capital): below it the per-byte chain goes on alone.
constexpr std::size_t RUN_INPUT_MIN = 2 * TAKE_OVER_INPUT + 1;
constexpr std::size_t RUN_OUTPUT_MIN = 3 * 2 * TAKE_OVER_INPUT + CARRY_MAX + 1;

// The chain's state between two of its output bytes, where the case layer holds nothing and the spacing layer
// has no byte pending (it may be just after a line feed).
struct ChainState {
  bool after_line_feed;
  uint32_t carry;  // the matcher's carried characters, the oldest in the low byte; bytes above them are 0
  int carry_count;
  bool operator==(const ChainState& other) const {
    return after_line_feed == other.after_line_feed && carry == other.carry && carry_count == other.carry_count;
  }
};

struct RunResult {
  std::size_t input_used;
  std::size_t output_count;
  ChainState state;
};

// The run.

// Fixed storage of one run.
struct RunBuffers {
  // Slack after both for the classes' groups of 16, which may go past the last character.
  uint8_t characters[RUN_CHARACTERS_MAX + CLASSIFY_SLACK];
  uint8_t classes[RUN_CHARACTERS_MAX + CLASSIFY_SLACK];
  uint16_t resume[RUN_CHARACTERS_MAX];
};

// Converts from `in` (with `available` bytes from the reader's position) into `out` (with `room` bytes of space
// in the writer), starting from `entry`. Returns false, and changes nothing, where the run found no place for
// the chain to take over; the chain then goes on alone for a while.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL>
[[gnu::noinline]] bool ConvertRun(const uint8_t* in, std::size_t available, uint8_t* out, std::size_t room,
                                  const ChainState& entry, RunBuffers& buffers, RunResult& result) {
  uint8_t* characters = buffers.characters;
  uint16_t* resume = buffers.resume;
  // Every character gives at most one output byte, and the writer must not fill up within the run.
  std::size_t take = available - 1;
  if (take > RUN_INPUT_MAX) take = RUN_INPUT_MAX;
  if (take > (room - 1 - CARRY_MAX) / 3) take = (room - 1 - CARRY_MAX) / 3;
  if (take < 2 * TAKE_OVER_INPUT) return false;  // only where the caller gave less room than RUN_*_MIN

  // The characters: the carried ones, then those of the input, the last stretch with resume counts.
  const int carried = entry.carry_count;
  for (int i = 0; i < carried; ++i) characters[i] = static_cast<uint8_t>(entry.carry >> (8 * i));
  bool after_line_feed = entry.after_line_feed;
  const std::size_t bulk = take - TAKE_OVER_INPUT;
  const std::size_t tail_start = carried + MakeCharacters<TYPE, RULE, false>(in, bulk, after_line_feed,
                                                                             characters + carried, nullptr);
  const std::size_t count = tail_start + MakeCharacters<TYPE, RULE, true>(in + bulk, TAKE_OVER_INPUT, after_line_feed,
                                                                          characters + tail_start, resume + tail_start);

  // A decision at every position, each on its own, on the classes made ahead; then from there one decision
  // at a time, until the chain could take over after one.
  uint8_t* classes = buffers.classes;
  Classify(characters, count, classes);
  unsigned covered = 0;  // characters of the last decision still ahead
  std::size_t written = DecideStretch(characters, classes, tail_start, out, covered);
  for (std::size_t at = tail_start + covered; at + 4 <= count;) {
    const std::size_t pulled_end = at + PulledFor<PULL>(classes + at);
    const uint16_t d = Yielded(DecisionOfClasses(classes + at), characters[at]);
    out[written++] = DecidedByte(d);
    at += DecidedLength(d);
    if (pulled_end <= tail_start) continue;
    if (resume[pulled_end - 1] == NO_RESUME) continue;
    const std::size_t taken = bulk + resume[pulled_end - 1];  // the counts are from the last stretch's start
    result.input_used = taken;
    result.output_count = written;
    result.state.carry_count = static_cast<int>(pulled_end - at);
    result.state.carry = 0;
    for (std::size_t i = at; i < pulled_end; ++i) result.state.carry |= uint32_t{characters[i]} << (8 * (i - at));
    result.state.after_line_feed = TYPE != NoSpacing && in[taken - 1] == LINE_FEED;
    return true;
  }
  return false;
}

}  // namespace novrek::runs
