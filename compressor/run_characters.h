// A run's first pass: input bytes into the characters the matcher sees (line-start and punctuation spaces,
// escapes, capital marks), with how much input the chain has taken after each.
//
// Three ways of making them, one result: the portable pass looks at one byte at a time; the SSE2 and AVX2
// passes classify 16 or 32 bytes at once, store a stretch with no byte that needs work as it is, and take each
// byte that does (and the byte after a line feed) from a table that the portable pass's per-byte step makes.
// The process chooses once (the fastest its processor offers) and every run asks that choice once per call;
// tests force each pass in turn.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_classes.h"
#include "text_format.h"

#include "run_paths.h"

#if NOVREK_X86_RUN_PATHS
#include <immintrin.h>
#endif

namespace novrek::runs {

// Characters: spacing, escapes and capital marks.

// Input bytes that the first pass cannot copy straight through, per conversion type: escapes, capitals and
// the bytes that bring a space. A byte after a line feed also takes the slow path, which the pass tests on its
// own.
template <ConversionType TYPE>
constexpr std::array<uint8_t, 256> SlowBytes = MaskedClasses(BYTE_ESCAPED | BYTE_CAPITAL | SpacedClasses(TYPE));

// After each character, how many input bytes the chain has taken once it has yielded that character, or
// NO_RESUME where it would still hold something of its own (a pending byte, a capital's follower, an escaped
// byte): the chain can take over only after characters with a count.
constexpr uint16_t NO_RESUME = 0xFFFF;

// Most bytes of a text are copied as they are; the compiler keeps that path straight.
inline bool Likely(bool condition) {
#if defined(__GNUC__)
  return __builtin_expect(condition, 1);
#else
  return condition;
#endif
}

// The characters of one input byte that needs work (a slow byte, or any byte just after a line feed): in[i]
// into characters[n...], with in[i + 1] readable as the follower of a capital.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
[[gnu::always_inline]] constexpr void PutSlowByte(const uint8_t* in, std::size_t i, bool& line_start,
                                                  uint8_t* characters, uint16_t* resume, std::size_t& n) {
  auto put = [&](uint8_t c, uint16_t taken) {
    characters[n] = c;
    if (RESUME_COUNTS) resume[n] = taken;
    ++n;
  };
  const uint8_t b = in[i];
  const uint8_t kind = SlowBytes<TYPE>[b];
  const uint16_t taken = static_cast<uint16_t>(i + 1);
  if (TYPE != NoSpacing) {
    if (line_start) {
      line_start = b == LINE_FEED;
      if (IsLineStart(b)) put(SPACE, NO_RESUME);
    } else if (b == LINE_FEED) {
      line_start = true;
    } else if (TYPE == LineAndPunctuationSpacing && IsPunctuation(b)) {
      put(SPACE, NO_RESUME);
    }
  }
  if (kind & BYTE_ESCAPED) {
    put(ESCAPE_CODE, NO_RESUME);
    put(b, taken);
  } else if (kind & BYTE_CAPITAL) {
    // A marked capital's follower is a plain letter, and comes next as its own input byte.
    if (IsLowerAfterCapital<RULE>(in[i + 1])) {
      put(CAPITAL_CODE, NO_RESUME);
      put(static_cast<uint8_t>(b + 32), NO_RESUME);
    } else {
      put(b, NO_RESUME);
    }
  } else {
    put(b, taken);
  }
}

// The per-byte pass over in[from..count), going on from `n` characters, with `put_slow(i, n)` for each byte
// that needs work: every build and processor has it, and with PutSlowByte it is the reference of the others.
template <ConversionType TYPE, bool RESUME_COUNTS, class PutSlow>
[[gnu::always_inline]] inline std::size_t PutBytes(const uint8_t* in, std::size_t from, std::size_t count,
                                                   const bool& line_start, uint8_t* characters, uint16_t* resume,
                                                   std::size_t n, PutSlow put_slow) {
  for (std::size_t i = from; i < count; ++i) {
    const uint8_t b = in[i];
    if (Likely((SlowBytes<TYPE>[b] | static_cast<uint8_t>(line_start)) == 0)) {
      characters[n] = b;
      if (RESUME_COUNTS) resume[n] = static_cast<uint16_t>(i + 1);
      ++n;
      continue;
    }
    put_slow(i, n);
  }
  return n;
}

// The passes. Each turns in[0..count) into characters, with in[count] readable as the follower of a last
// capital, and reads nothing beyond it. Each returns the number of characters written to `characters`, with
// their resume counts in `resume` if RESUME_COUNTS; both need room for 3 * count entries (the characters one
// more), which a vector pass may write beyond the characters it returns. `after_line_feed` says whether the
// byte before in[0] was a line feed, and after the call whether in[count - 1] was (a type without spaces
// leaves it as it is).
enum class FirstPass : uint8_t { Portable, Sse2, Avx2 };

template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharactersPortable(const uint8_t* in, std::size_t count, bool& after_line_feed, uint8_t* characters,
                                   uint16_t* resume) {
  bool line_start = after_line_feed;
  auto put_slow = [&](std::size_t at, std::size_t& to) {
    PutSlowByte<TYPE, RULE, RESUME_COUNTS>(in, at, line_start, characters, resume, to);
  };
  const std::size_t n = PutBytes<TYPE, RESUME_COUNTS>(in, 0, count, line_start, characters, resume, 0, put_slow);
  after_line_feed = line_start;
  return n;
}

#if NOVREK_X86_RUN_PATHS

// The vector passes take a slow byte without a branch on its kind, which text gives in no order a predictor
// could learn: its characters come from a table made by the per-byte step itself, for the byte after a line
// feed or not and before a lower-case letter or not. An entry holds up to three characters in its low bytes and
// their count in the top byte; the table for the resume counts' stretch adds LAST_TAKES to the count where the
// last of the characters has a resume count (the others never have one).
constexpr uint32_t LAST_TAKES = uint32_t{1} << 28;

template <ConversionType TYPE, bool RESUME_COUNTS>
constexpr std::array<uint32_t, 4 * 256> MakeSlowByteTable() {
  std::array<uint32_t, 4 * 256> table{};
  for (int line_start = 0; line_start < 2; ++line_start)
    for (int lower = 0; lower < 2; ++lower)
      for (int b = 0; b < 256; ++b) {
        // 'a' is lower-case under both capital rules, 0 under neither.
        const uint8_t in[2] = {static_cast<uint8_t>(b), static_cast<uint8_t>(lower ? 'a' : 0)};
        uint8_t characters[3] = {};
        uint16_t resume[3] = {};
        std::size_t n = 0;
        bool at_line_start = line_start != 0;
        PutSlowByte<TYPE, CapitalRule::BeforeAToZ, true>(in, 0, at_line_start, characters, resume, n);
        table[256 * (2 * line_start + lower) + b] = uint32_t{characters[0]} | uint32_t{characters[1]} << 8 |
                                                    uint32_t{characters[2]} << 16 | uint32_t(n) << 24 |
                                                    (RESUME_COUNTS && resume[n - 1] != NO_RESUME ? LAST_TAKES : 0);
      }
  return table;
}

template <ConversionType TYPE, bool RESUME_COUNTS>
constexpr std::array<uint32_t, 4 * 256> SlowByteTable = MakeSlowByteTable<TYPE, RESUME_COUNTS>();

// in[i] as PutSlowByte puts it, by the table; writes four bytes at characters[n], the last of them past the
// characters (x86 is little-endian: the characters land in order), and three resume counts.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
[[gnu::always_inline]] inline void PutSlowByteByTable(const uint8_t* in, std::size_t i, bool& line_start,
                                                      uint8_t* characters, uint16_t* resume, std::size_t& n) {
  const uint8_t b = in[i];
  const unsigned lower = IsLowerAfterCapital<RULE>(in[i + 1]);
  const uint32_t entry = SlowByteTable<TYPE, RESUME_COUNTS>[256 * (2 * unsigned{line_start} + lower) + b];
  std::memcpy(characters + n, &entry, sizeof entry);
  const std::size_t count = RESUME_COUNTS ? entry >> 24 & 3 : entry >> 24;
  if (RESUME_COUNTS) {
    resume[n] = resume[n + 1] = resume[n + 2] = NO_RESUME;
    resume[n + count - 1] = entry & LAST_TAKES ? static_cast<uint16_t>(i + 1) : NO_RESUME;
  }
  n += count;
  if (TYPE != NoSpacing) line_start = b == LINE_FEED;
}

// The vector passes share one loop over chunks: 16 bytes with SSE2, 32 with AVX2. `V` offers WIDTH,
// CopyChunk, which copies a chunk's bytes as they are and returns the mask of its slow bytes (bit k for byte k),
// and StoreCounts, which writes the resume counts first..first + WIDTH - 1. No vector value crosses this loop,
// so that it serves a pass compiled for another processor unchanged.
template <class V, ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
[[gnu::always_inline]] inline std::size_t MakeCharactersByChunks(const uint8_t* in, std::size_t count,
                                                                 bool& after_line_feed, uint8_t* characters,
                                                                 uint16_t* resume) {
  // A type without spaces never looks at line starts.
  bool line_start = TYPE != NoSpacing && after_line_feed;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i + V::WIDTH <= count) {
    if (line_start) {  // the byte after a line feed
      PutSlowByteByTable<TYPE, RULE, RESUME_COUNTS>(in, i++, line_start, characters, resume, n);
      continue;
    }
    // The whole chunk is stored; the characters up to its first slow byte are kept, the rest rewritten.
    const uint32_t slow = V::CopyChunk(in + i, characters + n);
    if (RESUME_COUNTS) V::StoreCounts(resume + n, static_cast<uint16_t>(i + 1));
    if (Likely(slow == 0)) {
      n += V::WIDTH;
      i += V::WIDTH;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(slow));
    n += plain;
    i += plain;
    PutSlowByteByTable<TYPE, RULE, RESUME_COUNTS>(in, i++, line_start, characters, resume, n);
  }
  auto put_slow = [&](std::size_t at, std::size_t& to) {
    PutSlowByteByTable<TYPE, RULE, RESUME_COUNTS>(in, at, line_start, characters, resume, to);
  };
  n = PutBytes<TYPE, RESUME_COUNTS>(in, i, count, line_start, characters, resume, n, put_slow);
  if (TYPE != NoSpacing) after_line_feed = line_start;
  return n;
}

// SSE2, the baseline of every x86-64 processor: the slow bytes by comparisons.
template <ConversionType TYPE>
struct Sse2Chunks {
  using Bytes = __m128i;
  static constexpr std::size_t WIDTH = 16;
  static uint32_t CopyChunk(const uint8_t* from, uint8_t* to) {
    const Bytes bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    return SlowMask(bytes);
  }
  static void StoreCounts(uint16_t* at, uint16_t first) {
    const __m128i low =
        _mm_add_epi16(_mm_set1_epi16(static_cast<short>(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), _mm_add_epi16(low, _mm_set1_epi16(8)));
  }
  static Bytes Is(Bytes bytes, uint8_t value) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value))); }

  static uint32_t SlowMask(Bytes bytes) {
    // Bytes below 32 and from 128 on (negative as signed bytes) are escaped, but tab, carriage return and (where
    // it brings no space) line feed; so is 127.
    Bytes kept = _mm_or_si128(Is(bytes, '\t'), Is(bytes, CARRIAGE_RETURN));
    if (TYPE == NoSpacing) kept = _mm_or_si128(kept, Is(bytes, LINE_FEED));
    Bytes slow = _mm_andnot_si128(kept, _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(SPACE))));
    slow = _mm_or_si128(slow, Is(bytes, 127));
    // 'A'..'Z', moved to the bottom of the signed range.
    const Bytes from_a = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(128 - 'A')));
    slow = _mm_or_si128(slow, _mm_cmplt_epi8(from_a, _mm_set1_epi8(static_cast<char>(-128 + 26))));
    if (TYPE == LineAndPunctuationSpacing) {
      const Bytes marks = _mm_or_si128(_mm_or_si128(Is(bytes, '!'), Is(bytes, ',')),
                                       _mm_or_si128(_mm_or_si128(Is(bytes, '.'), Is(bytes, ':')),
                                                    _mm_or_si128(Is(bytes, ';'), Is(bytes, '?'))));
      slow = _mm_or_si128(slow, marks);
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(slow));
  }
};

// For AVX2 the slow bytes come from two 16-entry tables, one indexed by a byte's low four bits and one by its
// high four bits: a byte is slow where the two entries share a bit. Each distinct row of the 16 x 16 square of
// bytes (the high four bits fixed) gets a bit of its own, so eight distinct rows with a slow byte are enough.
struct NibbleTables {
  std::array<uint8_t, 16> low{};
  std::array<uint8_t, 16> high{};
  bool fits = true;
};

constexpr NibbleTables SplitByNibbles(const std::array<uint8_t, 256>& slow) {
  NibbleTables tables;
  uint16_t row_of_bit[8] = {};
  int bits = 0;
  for (int high = 0; high < 16; ++high) {
    uint16_t row = 0;
    for (int low = 0; low < 16; ++low)
      if (slow[16 * high + low] != 0) row = static_cast<uint16_t>(row | 1 << low);
    if (row == 0) continue;
    int bit = 0;
    while (bit < bits && row_of_bit[bit] != row) ++bit;
    if (bit == bits) {
      if (bits == 8) {
        tables.fits = false;
        return tables;
      }
      row_of_bit[bits++] = row;
    }
    tables.high[high] = static_cast<uint8_t>(tables.high[high] | 1 << bit);
    for (int low = 0; low < 16; ++low)
      if (row >> low & 1) tables.low[low] = static_cast<uint8_t>(tables.low[low] | 1 << bit);
  }
  return tables;
}

constexpr bool SplitGivesEveryByte(const NibbleTables& tables, const std::array<uint8_t, 256>& slow) {
  for (int b = 0; b < 256; ++b)
    if (((tables.low[b & 15] & tables.high[b >> 4]) != 0) != (slow[b] != 0)) return false;
  return tables.fits;
}

template <ConversionType TYPE>
constexpr NibbleTables SlowNibbles = SplitByNibbles(SlowBytes<TYPE>);
static_assert(SplitGivesEveryByte(SlowNibbles<NoSpacing>, SlowBytes<NoSpacing>) &&
                  SplitGivesEveryByte(SlowNibbles<LineAndPunctuationSpacing>, SlowBytes<LineAndPunctuationSpacing>) &&
                  SplitGivesEveryByte(SlowNibbles<LineSpacing>, SlowBytes<LineSpacing>),
              "the nibble tables must give every type's slow bytes");

template <ConversionType TYPE>
struct Avx2Chunks {
  static constexpr std::size_t WIDTH = 32;
  [[gnu::target("avx2")]] static uint32_t CopyChunk(const uint8_t* from, uint8_t* to) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
    // The tables in both lanes; the compiler keeps them in registers across the loop.
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SlowNibbles<TYPE>.low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SlowNibbles<TYPE>.high.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low_bits = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
    const __m256i high_bits = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i plain = _mm256_cmpeq_epi8(_mm256_and_si256(low_bits, high_bits), _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(plain));
  }
  [[gnu::target("avx2")]] static void StoreCounts(uint16_t* at, uint16_t first) {
    const __m256i low = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(first)),
                                         _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 16), _mm256_add_epi16(low, _mm256_set1_epi16(16)));
  }
};

template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharactersSse2(const uint8_t* in, std::size_t count, bool& after_line_feed, uint8_t* characters,
                               uint16_t* resume) {
  return MakeCharactersByChunks<Sse2Chunks<TYPE>, TYPE, RULE, RESUME_COUNTS>(in, count, after_line_feed, characters,
                                                                            resume);
}

template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
[[gnu::target("avx2")]] std::size_t MakeCharactersAvx2(const uint8_t* in, std::size_t count, bool& after_line_feed,
                                                       uint8_t* characters, uint16_t* resume) {
  return MakeCharactersByChunks<Avx2Chunks<TYPE>, TYPE, RULE, RESUME_COUNTS>(in, count, after_line_feed, characters,
                                                                            resume);
}

#endif  // NOVREK_X86_RUN_PATHS

// Whether this build has the pass and this processor runs it.
inline bool FirstPassOffered(FirstPass pass) {
  switch (pass) {
    case FirstPass::Portable: return true;
#if NOVREK_X86_RUN_PATHS
    case FirstPass::Sse2: return true;
    case FirstPass::Avx2: return __builtin_cpu_supports("avx2");
#else
    case FirstPass::Sse2:
    case FirstPass::Avx2: return false;
#endif
  }
  return false;
}

// The pass every run takes: the fastest offered, chosen at the first run of the process; tests may force another.
inline std::atomic<FirstPass>& FirstPassInUse() {
  static std::atomic<FirstPass> pass{FirstPassOffered(FirstPass::Avx2)   ? FirstPass::Avx2
                                     : FirstPassOffered(FirstPass::Sse2) ? FirstPass::Sse2
                                                                         : FirstPass::Portable};
  return pass;
}

// The pass is chosen as the process starts, or as the library is loaded: before any thread could fork() in
// the middle of the choice and leave its child the static's guard taken for ever.
inline const bool FIRST_PASS_CHOSEN_AT_LOAD = (FirstPassInUse(), true);

// Makes every run from now on take `pass`; false, changing nothing, where it is not offered.
inline bool ForceFirstPass(FirstPass pass) {
  if (!FirstPassOffered(pass)) return false;
  FirstPassInUse().store(pass, std::memory_order_relaxed);
  return true;
}

template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharactersWith(FirstPass pass, const uint8_t* in, std::size_t count, bool& after_line_feed,
                               uint8_t* characters, uint16_t* resume) {
#if NOVREK_X86_RUN_PATHS
  switch (pass) {
    case FirstPass::Avx2:
      return MakeCharactersAvx2<TYPE, RULE, RESUME_COUNTS>(in, count, after_line_feed, characters, resume);
    case FirstPass::Sse2:
      return MakeCharactersSse2<TYPE, RULE, RESUME_COUNTS>(in, count, after_line_feed, characters, resume);
    case FirstPass::Portable: break;
  }
#else
  (void)pass;
#endif
  return MakeCharactersPortable<TYPE, RULE, RESUME_COUNTS>(in, count, after_line_feed, characters, resume);
}

// The first pass of a run, by the pass in use.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharacters(const uint8_t* in, std::size_t count, bool& after_line_feed, uint8_t* characters,
                           uint16_t* resume) {
  return MakeCharactersWith<TYPE, RULE, RESUME_COUNTS>(FirstPassInUse().load(std::memory_order_relaxed), in, count,
                                                       after_line_feed, characters, resume);
}

}  // namespace novrek::runs
