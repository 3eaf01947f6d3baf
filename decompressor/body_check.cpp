// The check of a transformed file: rules over the body bytes and rules over the spaced text that the code
// expander makes of them, in one table per type, built by running the expander itself at compile time.
#include "body_check.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "code_expander.h"

namespace novrek {
namespace {

// The faults as table entries, 0 for none.
enum Fault : uint8_t {
  NO_FAULT,
  FAULT_ENDS_AFTER_ESCAPE,
  FAULT_ENDS_AFTER_CAPITAL_MARK,
  FAULT_NEEDLESS_ESCAPE,
  FAULT_CAPITAL_MARK_BEFORE_NO_LETTER,
  FAULT_MARKED_CAPITAL_ALONE,
  FAULT_UNMARKED_CAPITAL,
  FAULT_SPLIT_LINE_BREAK,
  FAULT_MISSING_LINE_START_SPACE,
  FAULT_STRAY_LINE_START_SPACE,
  FAULT_MISSING_PUNCTUATION_SPACE,
  FAULT_COUNT
};

constexpr const char* REASONS[] = {
    nullptr,
    ENDS_AFTER_ESCAPE,
    ENDS_AFTER_CAPITAL_MARK,
    NEEDLESS_ESCAPE,
    CAPITAL_MARK_BEFORE_NO_LETTER,
    MARKED_CAPITAL_ALONE,
    UNMARKED_CAPITAL,
    SPLIT_LINE_BREAK,
    MISSING_LINE_START_SPACE,
    STRAY_LINE_START_SPACE,
    MISSING_PUNCTUATION_SPACE,
};
static_assert(sizeof(REASONS) / sizeof(REASONS[0]) == FAULT_COUNT, "a reason for every fault, in its order");

struct Step {
  uint8_t next;   // the state after the byte
  uint8_t fault;  // the byte's fault in this state
};

// ---- Body bytes ----

// The expander's states, which do not depend on where its text goes.
struct NoText {
  constexpr void Emit(uint8_t) {}
};
using ExpanderStates = CodeExpander<NoText>;

// What the last body byte asks of the next. The first three are the code expander's own states; in the others
// the expander is in NORMAL.
enum BodyContext : uint8_t {
  PLAIN = ExpanderStates::NORMAL,
  AFTER_ESCAPE = ExpanderStates::ESCAPED,
  AFTER_CAPITAL_MARK = ExpanderStates::CAPITALISED,
  AFTER_MARKED_CAPITAL,   // a capital mark and a letter: a lower-case letter follows
  AFTER_CAPITAL,          // 'A'..'Z' as itself: before 'a'..'y' it would have been marked
  AFTER_CARRIAGE_RETURN,  // a carriage return as itself: before a line feed the two are one code
  BODY_CONTEXT_COUNT
};

constexpr uint8_t ExpanderStateOf(uint8_t context) { return context <= AFTER_CAPITAL_MARK ? context : uint8_t{PLAIN}; }

constexpr bool IsGroupCode(uint8_t b) {
  return ExpansionRows[b].kind == ExpansionKind::TEXT && ExpansionRows[b].length >= 2;
}
constexpr bool IsLowerCase(uint8_t b) { return b >= 'a' && b <= 'z'; }
// A byte before which both compressors mark a capital: a letter that groups are made of, or a group.
constexpr bool MarksTheCapitalBefore(uint8_t b) { return IsGroupLetter(b) || IsGroupCode(b); }

// The context a byte leaves where it begins an item.
constexpr uint8_t ContextAfterItemStart(uint8_t b) {
  if (ExpansionRows[b].kind == ExpansionKind::ESCAPE_MARKER) return AFTER_ESCAPE;
  if (ExpansionRows[b].kind == ExpansionKind::CAPITAL_MARKER) return AFTER_CAPITAL_MARK;
  if (IsCapital(b)) return AFTER_CAPITAL;
  if (b == CARRIAGE_RETURN) return AFTER_CARRIAGE_RETURN;
  return PLAIN;
}

constexpr Step BodyStep(uint8_t context, uint8_t b) {
  const Step item_start = {ContextAfterItemStart(b), NO_FAULT};
  switch (context) {
    case AFTER_ESCAPE:
      return {PLAIN, IsEscapedByte(b) ? NO_FAULT : FAULT_NEEDLESS_ESCAPE};
    case AFTER_CAPITAL_MARK:
      if (IsGroupCode(b)) return {PLAIN, NO_FAULT};
      return {AFTER_MARKED_CAPITAL, IsLowerCase(b) ? NO_FAULT : FAULT_CAPITAL_MARK_BEFORE_NO_LETTER};
    case AFTER_MARKED_CAPITAL:
      return IsLowerCase(b) || IsGroupCode(b) ? item_start : Step{PLAIN, FAULT_MARKED_CAPITAL_ALONE};
    case AFTER_CAPITAL:
      return MarksTheCapitalBefore(b) ? Step{PLAIN, FAULT_UNMARKED_CAPITAL} : item_start;
    case AFTER_CARRIAGE_RETURN:
      return b == LINE_FEED ? Step{PLAIN, FAULT_SPLIT_LINE_BREAK} : item_start;
    default:
      return item_start;
  }
}

// A body may not end where an item is unfinished.
constexpr uint8_t BodyEndFault(uint8_t context) {
  return context == AFTER_ESCAPE           ? FAULT_ENDS_AFTER_ESCAPE
         : context == AFTER_CAPITAL_MARK   ? FAULT_ENDS_AFTER_CAPITAL_MARK
         : context == AFTER_MARKED_CAPITAL ? FAULT_MARKED_CAPITAL_ALONE
                                           : NO_FAULT;
}

// ---- The spaced text ----

// The last byte of the spaced text as the spacing rules see it. The first byte of the text is taken as after
// some other byte: no line-start space is owed before it, and a mark there lacks its space.
enum SpacedContext : uint8_t {
  AFTER_OTHER,
  AFTER_LINE_FEED,
  AFTER_LINE_START_SPACE,  // the space directly after a line feed, the one the compressor inserted
  AFTER_SPACE,
  SPACED_CONTEXT_COUNT
};

template <ConversionType TYPE>
constexpr Step SpacedStep(uint8_t context, uint8_t c) {
  const uint8_t next = c == LINE_FEED ? AFTER_LINE_FEED
                       : c == SPACE   ? (context == AFTER_LINE_FEED ? AFTER_LINE_START_SPACE : AFTER_SPACE)
                                      : AFTER_OTHER;
  // A line feed before a line-start byte is followed by its space, and that space by such a byte.
  if (context == AFTER_LINE_FEED && IsLineStart(c) && c != SPACE) return {next, FAULT_MISSING_LINE_START_SPACE};
  if (context == AFTER_LINE_START_SPACE && !IsLineStart(c)) return {next, FAULT_STRAY_LINE_START_SPACE};
  // A mark has its space in front of it, unless it directly follows a line feed of the text.
  if (TYPE == LineAndPunctuationSpacing && IsPunctuation(c) && context == AFTER_OTHER)
    return {next, FAULT_MISSING_PUNCTUATION_SPACE};
  return {next, NO_FAULT};
}

// The code expander's output: each byte of the spaced text against the spacing rules of the type. Type 1
// inserts no spaces and has none.
template <ConversionType TYPE>
class SpacingCheck {
 public:
  constexpr explicit SpacingCheck(uint8_t context) : context_(context) {}

  constexpr void Emit(uint8_t c) {
    if (TYPE == NoSpacing) return;
    const Step step = SpacedStep<TYPE>(context_, c);
    if (fault_ == NO_FAULT) fault_ = step.fault;
    context_ = step.next;
  }

  constexpr uint8_t Context() const { return context_; }
  constexpr uint8_t Fault() const { return fault_; }

 private:
  uint8_t context_;
  uint8_t fault_ = NO_FAULT;
};

// An inserted space always has its byte after it.
constexpr uint8_t SpacedEndFault(uint8_t context) {
  return context == AFTER_LINE_START_SPACE ? FAULT_STRAY_LINE_START_SPACE : NO_FAULT;
}

// ---- Both in one table ----

// The check's state between body bytes: a body context and a spaced-text context.
constexpr int STATE_COUNT = BODY_CONTEXT_COUNT * SPACED_CONTEXT_COUNT;
constexpr uint8_t StateOf(uint8_t body, uint8_t spaced) {
  return static_cast<uint8_t>(body * SPACED_CONTEXT_COUNT + spaced);
}
constexpr uint8_t BodyContextOf(uint8_t state) { return state / SPACED_CONTEXT_COUNT; }
constexpr uint8_t SpacedContextOf(uint8_t state) { return state % SPACED_CONTEXT_COUNT; }

// Body byte b in `state`: its body rules, then its text from the code expander itself through the spacing rules,
// so that the table checks the text the decoder makes.
template <ConversionType TYPE>
constexpr Step CheckStep(uint8_t state, uint8_t b) {
  const Step body = BodyStep(BodyContextOf(state), b);
  if (body.fault != NO_FAULT) return body;
  SpacingCheck<TYPE> spacing(SpacedContextOf(state));
  CodeExpander<SpacingCheck<TYPE>> expander(spacing);
  expander.SetState(ExpanderStateOf(BodyContextOf(state)));
  expander.Feed(b);
  if (expander.CurrentState() != ExpanderStateOf(body.next)) throw "the body contexts must be the expander's states";
  return {StateOf(body.next, spacing.Context()), spacing.Fault()};
}

// One flat table of the steps, each entry the row of the next state (state * 256), so that the next byte's
// entry is one addition away, or FAULT_ROW plus the byte's fault.
constexpr uint16_t FAULT_ROW = STATE_COUNT * 256;
static_assert(FAULT_ROW + FAULT_COUNT <= UINT16_MAX, "the entries fit 16 bits");
using CheckTable = std::array<uint16_t, STATE_COUNT * 256>;

constexpr uint16_t EntryOf(Step step) {
  return static_cast<uint16_t>(step.fault != NO_FAULT ? FAULT_ROW + step.fault : step.next * 256);
}

template <ConversionType TYPE>
constexpr CheckTable MakeCheckTable() {
  CheckTable table{};
  for (uint8_t state = 0; state < STATE_COUNT; ++state)
    for (int b = 0; b < 256; ++b) table[state * 256 + b] = EntryOf(CheckStep<TYPE>(state, static_cast<uint8_t>(b)));
  return table;
}
template <ConversionType TYPE>
constexpr CheckTable CHECK_STEPS = MakeCheckTable<TYPE>();

// The fault of a body that ends in `state`: an unfinished item first.
constexpr uint8_t EndFault(uint8_t state) {
  const uint8_t fault = BodyEndFault(BodyContextOf(state));
  return fault != NO_FAULT ? fault : SpacedEndFault(SpacedContextOf(state));
}

// ---- The check ----

CheckResult Damaged(uint64_t offset, uint8_t fault) {
  return {CheckVerdict::Damaged, {offset, REASONS[fault]}, {}};
}

CheckResult Unreadable(const FileError& failure) { return {CheckVerdict::Unreadable, {}, failure}; }

// One table step per body byte, which stops at the first fault.
template <ConversionType TYPE>
CheckResult CheckWith(BlockReader& reader, const ByteSource& input) {
  const CheckTable& steps = CHECK_STEPS<TYPE>;
  uint32_t row = StateOf(PLAIN, AFTER_OTHER) * 256;
  ReadCursor in(reader);
  uint64_t offset = HEADER_SIZE;  // of the next byte in the file
  for (uint8_t b; in.ReadByte(b); ++offset) {
    const uint16_t entry = steps[row + b];
    if (entry >= FAULT_ROW) return Damaged(offset, static_cast<uint8_t>(entry - FAULT_ROW));
    row = entry;
  }
  if (reader.Failed()) return Unreadable(input.ReadFailure());
  if (const uint8_t fault = EndFault(static_cast<uint8_t>(row / 256))) return Damaged(offset - 1, fault);
  return {};
}

constexpr bool IsHeaderByte(std::size_t at, uint8_t b) {
  return at == 0 ? IsConversionType(b) : b == (at == 1 ? HEADER_MAGIC_FIRST : HEADER_MAGIC_SECOND);
}

// The first header byte that is not what a compressor writes, or a header cut short.
CheckResult HeaderFault(const uint8_t* header, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at)
    if (!IsHeaderByte(at, header[at]))
      return {CheckVerdict::NotTransformed, {at, at == 0 ? NO_CONVERSION_TYPE : NO_MAGIC}, {}};
  if (count < HEADER_SIZE) return {CheckVerdict::NotTransformed, {count, SHORT_HEADER}, {}};
  return {};
}

}  // namespace

CheckResult CheckBody(BlockBuffers& buffers, ByteSource& input, ConversionType type) {
  BlockReader& reader = buffers.reader;
  reader.Reset(&input, nullptr, 0);
  CheckResult result;
  WithType(type, [&](auto type_constant) { result = CheckWith<type_constant()>(reader, input); });
  reader.Reset(nullptr, nullptr, 0);
  return result;
}

CheckResult CheckTransformed(BlockBuffers& buffers, ByteSource& input) {
  uint8_t header[HEADER_SIZE];
  const std::ptrdiff_t count = input.ReadBlock(header, HEADER_SIZE);
  if (count < 0) return Unreadable(input.ReadFailure());
  const CheckResult header_fault = HeaderFault(header, static_cast<std::size_t>(count));
  if (header_fault.verdict != CheckVerdict::WellFormed) return header_fault;
  return CheckBody(buffers, input, static_cast<ConversionType>(header[0]));
}

}  // namespace novrek
