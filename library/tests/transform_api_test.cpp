// The library through its public header only: known bodies, agreement with the programs' files and
// verdicts, restoring, and the file functions' outcomes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "novrek/transform.h"
#include "program_runner.h"

namespace {

using novrek::Pipeline;
using novrek::Spacing;
using novrek::testing::ProgramRun;
using novrek::testing::RunProgram;
using novrek::testing::ScratchDirectory;

using Bytes = std::vector<uint8_t>;

// The range constructor converts each char to uint8_t modulo 256, so a byte such as \x80 becomes
// 128 whether or not char is signed.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The three bytes expected ahead of each body: the type's number, then 'N' and 'V'. Type 3, for
// example, gives {3, 'N', 'V'}.
Bytes Header(Spacing type) { return {static_cast<uint8_t>(type), 'N', 'V'}; }

// Takes head by value and grows that copy, so a caller's own vector stays as it was and tail
// cannot alias the bytes being extended.
Bytes Concatenate(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The texts the programs are compared on: the bundled sample and the corpus files where present.
std::vector<std::string> ProgramComparisonInputs() {
  std::vector<std::string> paths = {NOVREK_SAMPLE_TEXT};
  // An empty directory name means there is no corpus. Callers then loop over one path, otherwise
  // over three.
  const std::string corpus = novrek::testing::CorpusDirectory();
  if (!corpus.empty()) {
    paths.push_back(corpus + "/devil.txt");
    paths.push_back(corpus + "/jargon.txt");
  }
  return paths;
}

// One text with the exact bytes expected for it. body leaves out the header, which the test
// derives from type, so a wrong type byte fails a case as surely as a wrong body does.
struct BodyCase {
  const char* name;
  std::string text;
  Spacing type;
  Pipeline pipeline;
  Bytes body;
};

// Fixes the format byte by byte, in both directions. The two spacing cases share one text of 17
// bytes: type 2 gives 15 body bytes, and type 3 gives 13, because it lacks the 32 before 44 and
// the 32 before 46. Both keep the 32 between the line end 31 and the capital mark 12.
TEST(TransformApi, WritesTheKnownBodiesAndRestoresTheirTexts) {
  const BodyCase cases[] = {
      // "the" 30 after a capital mark, "man" 22, CR LF 31; nothing follows the line feed, so no space.
      {"capitalised group and CR LF", "The man\r\n", Spacing::None, Pipeline::Layered, {12, 30, 32, 22, 31}},
      // "ye" 175, "it" 237, "is" 231, "over" 18; spaces before ',' and '.', and after the line feed.
      {"type 2 spacing", "Yes, it is.\r\nOver", Spacing::LineAndPunctuation, Pipeline::Layered,
       {12, 175, 115, 32, 44, 32, 237, 32, 231, 32, 46, 31, 32, 12, 18}},
      {"type 3 spacing", "Yes, it is.\r\nOver", Spacing::Line, Pipeline::Layered,
       {12, 175, 115, 44, 32, 237, 32, 231, 46, 31, 32, 12, 18}},
      // Bytes that would read as codes or markers are escaped.
      {"escapes", std::string("x\x80y\x0b\x0c\x1f", 6), Spacing::None, Pipeline::Layered,
       {120, 11, 128, 121, 11, 11, 11, 12, 11, 31}},
      // The one rule in which the pipelines differ: 'z' after a capital.
      {"capital before z, layered", "Zz", Spacing::None, Pipeline::Layered, {12, 122, 122}},
      {"capital before z, fast", "Zz", Spacing::None, Pipeline::Fast, {90, 122}},
      {"empty text", "", Spacing::LineAndPunctuation, Pipeline::Fast, {}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes transformed = novrek::Transform(c.text.data(), c.text.size(), c.type, c.pipeline);
    // For the empty text the body is empty too, so the expected result is the three header bytes
    // alone and Restore must still succeed on it.
    EXPECT_EQ(transformed, Concatenate(Header(c.type), c.body));
    Bytes restored;
    // ASSERT ends the whole test here, so restored is compared only after a successful call.
    ASSERT_TRUE(novrek::Restore(transformed.data(), transformed.size(), restored));
    EXPECT_EQ(restored, ToBytes(c.text));
  }
}

// Runs each program on a text and expects Transform to return the very bytes of the file the
// program wrote, header included. With two compressors and three types that is six runs for each
// text.
TEST(TransformApi, MatchesTheProgramsOutputFilesForEveryTypeAndPipeline) {
  // Pairs each pipeline with the program that has to produce the same bytes. The member is a
  // reference, and brace initialisation of the aggregate keeps a temporary bound to it alive as
  // long as the array.
  const struct {
    Pipeline pipeline;
    const std::string& program;
  } compressors[] = {{Pipeline::Layered, novrek::testing::NovrekPath()},
                     {Pipeline::Fast, novrek::testing::NovrekfPath()}};
  for (const std::string& path : ProgramComparisonInputs()) {
    const std::string text = novrek::testing::ReadFileBytes(path);
    ScratchDirectory scratch;
    scratch.Write("input.txt", text);
    for (const auto& compressor : compressors) {
      for (Spacing type : {Spacing::None, Spacing::LineAndPunctuation, Spacing::Line}) {
        SCOPED_TRACE(path + ", type " + std::to_string(static_cast<int>(type)) + ", " + compressor.program);
        const ProgramRun run =
            RunProgram(compressor.program, {std::to_string(static_cast<int>(type)), "input.txt"}, scratch.path());
        // All six runs write the same input.nvx, so a failed run has to stop the test. Otherwise
        // the comparison below could read the file left by the run before it.
        ASSERT_EQ(run.exit_status, 0) << run.output;
        const Bytes expected = ToBytes(scratch.Read("input.nvx"));
        EXPECT_EQ(novrek::Transform(text.data(), text.size(), type, compressor.pipeline), expected);
      }
    }
  }
}

// Checks AnalyseText against what novrek does with the same type argument: for accepted texts
// through the type byte of its output, for a rejected one through its printed line and the absence
// of an output.
TEST(TransformApi, AnalysisGivesTheVerdictAndTypeThatNovrekActsOn) {
  for (const std::string& path : ProgramComparisonInputs()) {
    // Each string is the set of types novrek may choose from. Leaving one out in turn tests the
    // choice when the type preferred otherwise is not on offer.
    for (const char* types : {"123", "12", "23", "13"}) {
      SCOPED_TRACE(path + " with " + types);
      const std::string text = novrek::testing::ReadFileBytes(path);
      // A new directory for each combination, so input.nvx can only come from the run just below.
      ScratchDirectory scratch;
      scratch.Write("input.txt", text);
      ASSERT_EQ(RunProgram(novrek::testing::NovrekPath(), {types, "input.txt"}, scratch.path()).exit_status, 0);
      const novrek::TextVerdict verdict = novrek::AnalyseText(text.data(), text.size(), types);
      EXPECT_TRUE(verdict.english);
      // The first byte of the output is the type novrek settled on. at(0) throws on an empty file,
      // which fails the test instead of reading past the end.
      EXPECT_EQ(static_cast<uint8_t>(verdict.spacing), static_cast<uint8_t>(scratch.Read("input.nvx").at(0)));
    }
  }
  // A rejected text: novrek prints the same estimate and writes nothing.
  std::mt19937 generator(7);
  // The seed is fixed and the standard defines the sequence of mt19937, so these 5000 bytes are
  // the same on every run.
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(generator() & 0xFF);
  ScratchDirectory scratch;
  scratch.Write("noise.txt", noise);
  const ProgramRun run = RunProgram(novrek::testing::NovrekPath(), {"123", "noise.txt"}, scratch.path());
  const novrek::TextVerdict verdict = novrek::AnalyseText(noise.data(), noise.size());
  EXPECT_FALSE(verdict.english);
  // The line needs 55 characters and the terminator, as long as the number fits its width of 8: 18
  // up to the equals sign, 8 for the number and 29 for the rest.
  char expected_line[96];
  // The entropy is padded to eight columns with five decimals, so 7.5 prints as a space and
  // 7.50000, and the next word follows without a space. The estimates therefore have to agree to
  // the fifth decimal.
  std::snprintf(expected_line, sizeof expected_line, "noise.txt Entropy=%8.5fseems to be not english text\n",
                verdict.entropy);
  EXPECT_EQ(run.output, std::string("NOVREK Var.B\n") + expected_line);
  EXPECT_FALSE(scratch.Exists("noise.nvx"));
}

TEST(TransformApi, AnalysisTakesNovreksTypeArgument) {
  const std::string text = "Short English text, long enough to be judged.\n";
  // One digit forces its type, as on novrek's command line; a small text otherwise gets type 3.
  EXPECT_EQ(novrek::AnalyseText(text.data(), text.size(), "1").spacing, Spacing::None);
  EXPECT_EQ(novrek::AnalyseText(text.data(), text.size(), "2").spacing, Spacing::LineAndPunctuation);
  EXPECT_EQ(novrek::AnalyseText(text.data(), text.size(), "123").spacing, Spacing::Line);
  // Without type 3 in the set, this small text gets type 2, not type 1.
  EXPECT_EQ(novrek::AnalyseText(text.data(), text.size(), "12").spacing, Spacing::LineAndPunctuation);
  // One digit outside 1 to 3 rejects the whole argument, even though 1 and 2 in it are valid.
  EXPECT_THROW(novrek::AnalyseText(text.data(), text.size(), "124"), std::invalid_argument);
  EXPECT_THROW(novrek::AnalyseText(text.data(), text.size(), "0"), std::invalid_argument);
  EXPECT_THROW(novrek::AnalyseText(text.data(), text.size(), ""), std::invalid_argument) << "names no type";
  EXPECT_THROW(novrek::AnalyseText(text.data(), text.size(), nullptr), std::invalid_argument);
  // An empty text is no error: it gets a verdict of not English, with an entropy of exactly 0, so
  // comparing the double for equality is sound.
  const novrek::TextVerdict empty = novrek::AnalyseText("", 0);
  EXPECT_FALSE(empty.english);
  EXPECT_EQ(empty.entropy, 0.0);
}

// Proves: every byte string comes back, and the C one-shot calls give the C++ calls' bytes for it, into
// buffers of their bounds.
TEST(TransformApi, EveryByteStringComesBackUnderEveryTypeAndPipeline) {
  // One generator serves all the rounds in turn, so the data of a round depends on the draws
  // before it. To reproduce a failure, run the earlier rounds too.
  std::mt19937 generator(20240611);
  // Rounds 0, 1 and 2 have 24575, 24576 and 24577 bytes, one below the block, exactly on it and
  // one above. The other rounds have 0 to 2999 bytes.
  for (int round = 0; round < 40; ++round) {
    // Lengths around the 24576-byte block, bytes drawn from text-like and from all values.
    const std::size_t size = round < 3 ? 24575 + round : generator() % 3000;
    // Even rounds draw from these 23 bytes: capitals, spaces, line ends, punctuation, the values
    // that need an escape, and the letters of "the" and "man", so that groups and special cases
    // meet often. Odd rounds leave the alphabet empty, which selects all 256 values below.
    std::string alphabet = round % 2 == 0 ? std::string("Aaz \n\r.,:;?!\x0b\x0c\x1f\x80\xff" "theman", 23)
                                          : std::string();
    std::string text(size, '\0');
    for (char& c : text)
      c = alphabet.empty() ? static_cast<char>(generator() & 0xFF) : alphabet[generator() % alphabet.size()];
    for (Pipeline pipeline : {Pipeline::Layered, Pipeline::Fast}) {
      for (Spacing type : {Spacing::None, Spacing::LineAndPunctuation, Spacing::Line}) {
        SCOPED_TRACE("round " + std::to_string(round) + ", type " + std::to_string(static_cast<int>(type)));
        const Bytes transformed = novrek::Transform(text.data(), text.size(), type, pipeline);
        Bytes restored;
        ASSERT_TRUE(novrek::Restore(transformed.data(), transformed.size(), restored));
        ASSERT_EQ(restored, ToBytes(text));
        // The buffer is exactly as large as the bound, so the call also proves that the bound is
        // enough for this text.
        Bytes one_shot(novrek_transform_bound(text.size()));
        std::size_t written = 0;
        ASSERT_EQ(novrek_transform_buffer(text.data(), text.size(), static_cast<int>(type),
                                          pipeline == Pipeline::Fast ? NOVREK_PIPELINE_FAST : NOVREK_PIPELINE_LAYERED,
                                          one_shot.data(), one_shot.size(), &written),
                  NOVREK_OK);
        // written holds the bytes really used, which may be fewer than the bound. The unused tail
        // has to go before the vectors can be compared.
        one_shot.resize(written);
        ASSERT_EQ(one_shot, transformed);
        Bytes back(novrek_restore_bound(transformed.size()));
        // written is reused here: its earlier value has already been applied to one_shot, and the
        // call replaces it with the length of the restored text.
        ASSERT_EQ(novrek_restore_buffer(transformed.data(), transformed.size(), back.data(), back.size(), &written),
                  NOVREK_OK);
        back.resize(written);
        ASSERT_EQ(back, restored);
      }
    }
  }
}

// A header is a type from 1 to 3 followed by 'N' and 'V'. The rejected inputs are too short, have
// a type just outside the range (0 and 4), or have the right bytes in the wrong order.
TEST(TransformApi, RestoreAcceptsOnlyAHeader) {
  const Bytes rejected[] = {{}, {1}, {1, 'N'}, {0, 'N', 'V'}, {4, 'N', 'V', 'a'}, {1, 'V', 'N'}, {'N', 'V', 1}};
  for (const Bytes& data : rejected) {
    // The vector starts with old contents to show that a failed Restore empties it, so a caller
    // never mistakes earlier bytes for a result.
    Bytes text = {'o', 'l', 'd'};
    EXPECT_FALSE(novrek::IsTransformed(data.data(), data.size()));
    EXPECT_FALSE(novrek::Restore(data.data(), data.size(), text));
    EXPECT_TRUE(text.empty());
  }
  // A header with no body is valid and stands for the empty text. The return value, not the
  // emptiness of text, tells success from failure.
  const Bytes header_only = Header(Spacing::Line);
  Bytes text = {'o', 'l', 'd'};
  EXPECT_TRUE(novrek::Restore(header_only.data(), header_only.size(), text));
  EXPECT_TRUE(text.empty());
  EXPECT_THROW(novrek::Transform("a", 1, static_cast<Spacing>(4)), std::invalid_argument);
}

TEST(TransformApi, FileFunctionsRoundTripAndMayReplaceTheirInput) {
  ScratchDirectory scratch;
  const std::string text = novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT);
  scratch.Write("notes.txt", text);
  const novrek::FileOutcome transformed =
      novrek::TransformFile(scratch.PathOf("notes.txt"), scratch.PathOf("notes.nvx"), Spacing::LineAndPunctuation);
  ASSERT_TRUE(transformed) << transformed.message;
  // Neither call names a pipeline, so this also needs TransformFile and Transform to have defaults
  // that give the same bytes.
  EXPECT_EQ(ToBytes(scratch.Read("notes.nvx")),
            novrek::Transform(text.data(), text.size(), Spacing::LineAndPunctuation));
  // Restoring onto its own input reads the whole input before it takes the name.
  const novrek::FileOutcome restored = novrek::RestoreFile(scratch.PathOf("notes.nvx"), scratch.PathOf("notes.nvx"));
  ASSERT_TRUE(restored) << restored.message;
  EXPECT_EQ(scratch.Read("notes.nvx"), text);
  // Exactly two names may remain; a temporary file left behind by either call would show up as a
  // third.
  EXPECT_EQ(scratch.List(), (std::vector<std::string>{"notes.nvx", "notes.txt"}));
}

// Proves: in-memory conversions in several threads at once give, in each thread, the bytes of a conversion
// made alone, both ways and with both pipelines.
TEST(TransformApi, InMemoryFunctionsRunInSeveralThreadsAtOnce) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 100;
  const std::string text = novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT);
  const Pipeline pipelines[] = {Pipeline::Layered, Pipeline::Fast};
  // The reference results are made before a thread starts and only read afterwards, so the threads
  // can share them without a lock.
  Bytes alone[2];
  for (int p = 0; p < 2; ++p) alone[p] = novrek::Transform(text.data(), text.size(), Spacing::LineAndPunctuation, pipelines[p]);
  // Each thread counts in its own element, and the main thread reads the counts after the joins,
  // so no atomic or mutex is needed. A round adds up to 2, one for each direction.
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and has to outlive the joins below.
    threads.emplace_back([&, t] {
      const int p = t % 2;
      for (int round = 0; round < ROUNDS; ++round) {
        if (novrek::Transform(text.data(), text.size(), Spacing::LineAndPunctuation, pipelines[p]) != alone[p]) ++wrong[t];
        Bytes back;
        if (!novrek::Restore(alone[p].data(), alone[p].size(), back) || back != ToBytes(text)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << " of " << ROUNDS << " rounds";
}

// Proves: file conversions in several threads at once each write their own output whole; none deletes or
// takes another's temporary file.
TEST(TransformApi, FileFunctionsRunInSeveralThreadsAtOnce) {
  constexpr int THREADS = 8;
  constexpr int FILES_PER_THREAD = 12;
  ScratchDirectory scratch;
  const std::string text = novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT);
  // Each text begins with its own number, t * 100 + i, which is unique because i stays below 100:
  // thread 3, file 5 starts with 305. If two threads swapped files, the contents would give it
  // away.
  for (int t = 0; t < THREADS; ++t)
    for (int i = 0; i < FILES_PER_THREAD; ++i)
      scratch.Write(std::to_string(t) + "-" + std::to_string(i) + ".txt", std::to_string(t * 100 + i) + "\n" + text);
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < FILES_PER_THREAD; ++i) {
        const std::string stem = scratch.PathOf(std::to_string(t) + "-" + std::to_string(i));
        novrek::FileOutcome outcome = novrek::TransformFile(stem + ".txt", stem + ".nvx", Spacing::Line);
        // Restores only after a successful transform, so outcome carries the message of the first
        // step that failed.
        if (outcome) outcome = novrek::RestoreFile(stem + ".nvx", stem + ".back");
        if (!outcome) failures[t] += stem + ": " + outcome.message + "; ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // Each of the 96 inputs must end up as three files, .txt, .nvx and .back, which makes 288. A
  // leftover temporary file raises the count and a lost output lowers it.
  EXPECT_EQ(scratch.List().size(), static_cast<std::size_t>(3 * THREADS * FILES_PER_THREAD)) << "a leftover or a lost file";
  for (int t = 0; t < THREADS; ++t)
    for (int i = 0; i < FILES_PER_THREAD; ++i) {
      const std::string stem = std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(scratch.Read(stem + ".back"), scratch.Read(stem + ".txt")) << stem;
    }
}

// Proves: large files, which go to the engine's threads, in several threads at once: each call gets the
// program's output and its text back, round after round (one shared engine once hung the second round), and so
// does the C call that makes the program's statistics pass and English test first, on the engine too.
TEST(TransformApi, LargeFilesInSeveralThreadsAtOnceGiveTheProgramsOutputs) {
  // Set before this test starts its threads, since changing the environment while another thread
  // reads it is a data race. The final 1 replaces a value that is already set.
  setenv("NOVREK_THREADS", "4", 1);  // read once, at the first large file of this process
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 2;
  ScratchDirectory scratch;
  const std::string corpus = novrek::testing::CorpusDirectory();
  std::string piece = corpus.empty() ? "" : novrek::testing::ReadFileBytes(corpus + "/jargon.txt");
  // piece must not be empty: the loop below appends it until a size is reached and would never
  // end.
  if (piece.empty()) piece = novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT);
  const Spacing types[] = {Spacing::None, Spacing::LineAndPunctuation, Spacing::Line};
  for (int t = 0; t < THREADS; ++t) {
    // The leading number makes each text different, and the target grows by 400 KiB with t, so the
    // threads work on unequal lengths and a mixed-up result cannot pass.
    std::string text = std::to_string(t) + "\n";
    while (text.size() < (6u << 20) + static_cast<std::size_t>(t) * (400u << 10)) text += piece;  // 6 to 9 MiB
    scratch.Write(std::to_string(t) + ".txt", text);
    // Type goes by t % 3 and pipeline by t % 2, so threads 0 to 5 cover all six combinations and 6
    // and 7 repeat those of 0 and 1. The threads below must use the same two rules to match these
    // reference files.
    const std::string type_argument = std::to_string(static_cast<int>(types[t % 3]));
    const std::string program = t % 2 == 0 ? novrek::testing::NovrekPath() : novrek::testing::NovrekfPath();
    // Writes the reference N.nvx before a thread starts. The library's outputs end in .lib, .c and
    // .back, so they never overwrite it.
    const ProgramRun run = RunProgram(program, {type_argument, std::to_string(t) + ".txt"}, scratch.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
  }
  // The second round uses the same names, so its conversions replace files that already exist.
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        const std::string stem = scratch.PathOf(std::to_string(t));
        const Pipeline pipeline = t % 2 == 0 ? Pipeline::Layered : Pipeline::Fast;
        novrek::FileOutcome outcome = novrek::TransformFile(stem + ".txt", stem + ".lib", types[t % 3], pipeline);
        if (outcome) outcome = novrek::RestoreFile(stem + ".lib", stem + ".back");
        if (!outcome) failures[t] = outcome.message;
        char message[256];
        const std::string type_argument = std::to_string(static_cast<int>(types[t % 3]));
        // The C call takes its type as novrek's argument string. A single digit forces that type,
        // so its output can be compared with the same reference file as the C++ call's.
        const int status = novrek_transform_file((stem + ".txt").c_str(), (stem + ".c").c_str(), type_argument.c_str(),
                                                 t % 2 == 0 ? NOVREK_PIPELINE_LAYERED : NOVREK_PIPELINE_FAST, message,
                                                 sizeof message);
        // Appended, not assigned, so a message from the C++ calls above is kept.
        if (status != NOVREK_OK) failures[t] += std::string(" C: ") + message;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
      SCOPED_TRACE("round " + std::to_string(round) + ", file " + std::to_string(t));
      EXPECT_EQ(failures[t], "");
      const std::string stem = std::to_string(t);
      // Comparing inside EXPECT_TRUE keeps gtest from printing two strings of several megabytes
      // when they differ.
      EXPECT_TRUE(scratch.Read(stem + ".lib") == scratch.Read(stem + ".nvx")) << "not the program's output";
      EXPECT_TRUE(scratch.Read(stem + ".c") == scratch.Read(stem + ".nvx")) << "the C call's is not the program's";
      EXPECT_TRUE(scratch.Read(stem + ".back") == scratch.Read(stem + ".txt")) << "not the text";
    }
  }
}

// Proves: a thread count set while large files convert in other threads (which may make the engine anew
// between any two of them) leaves every conversion the program's bytes and every restore the text.
TEST(TransformApi, ThreadCountsSetDuringLargeConversionsChangeNoByte) {
  constexpr int THREADS = 3;
  constexpr int ROUNDS = 3;
  ScratchDirectory scratch;
  const std::string piece = novrek::testing::ReadFileBytes(NOVREK_SAMPLE_TEXT);
  for (int t = 0; t < THREADS; ++t) {
    std::string text = std::to_string(t) + "\n";
    while (text.size() < (5u << 20)) text += piece;
    scratch.Write(std::to_string(t) + ".txt", text);
    // Type 2 here has to stay the type that the threads pass below, LineAndPunctuation. They name
    // no pipeline, so the default must be the one that matches novrek.
    const ProgramRun run = RunProgram(novrek::testing::NovrekPath(), {"2", std::to_string(t) + ".txt"}, scratch.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
  }
  // Counts the workers still converting; the main thread goes on changing the thread count until
  // it reaches 0.
  std::atomic<int> running{THREADS};
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const std::string stem = std::to_string(t);
      const std::string path = scratch.PathOf(stem);
      for (int round = 0; round < ROUNDS; ++round) {
        novrek::FileOutcome outcome = novrek::TransformFile(path + ".txt", path + ".lib", Spacing::LineAndPunctuation);
        if (outcome) outcome = novrek::RestoreFile(path + ".lib", path + ".back");
        if (!outcome) failures[t] += outcome.message + "; ";
        if (scratch.Read(stem + ".lib") != scratch.Read(stem + ".nvx")) failures[t] += "not the program's output; ";
        if (scratch.Read(stem + ".back") != scratch.Read(stem + ".txt")) failures[t] += "not the text; ";
      }
      // The last step of each worker, reached whatever failed before it. An early return above
      // would leave the loop in the main thread running for ever.
      --running;
    });
  }
  // Goes up and down between small and large counts, 0 among them, which the call has to accept as
  // well.
  const int counts[] = {2, 5, 1, 0, 3, 64};
  // Steps through the six counts and starts again, so i = 6 sets 2 once more. The pause of 3 ms
  // spreads the changes over the conversions.
  for (int i = 0; running > 0; ++i) {
    EXPECT_EQ(novrek_set_threads(counts[i % 6]), NOVREK_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  for (std::thread& thread : threads) thread.join();
  // The count applies to the whole process, so the test ends on a fixed value instead of whichever
  // one the loop reached last.
  novrek_set_threads(0);
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], "") << "file " << t;
}

// Proves: the file calls read a file of sysfs, which shows the size of a page whatever it holds, as a stream:
// each call gives for it the outcome and the output it gives for a regular file of the same bytes, the C calls
// with the programs' decisions and the C++ ones with a type of their own.
TEST(TransformApi, FileCallsReadSysfsFilesAsRegularFilesOfTheirBytes) {
  const char* const paths[] = {"/sys/class/net/lo/mtu", "/sys/kernel/mm/transparent_hugepage/enabled"};
  // Each call as one line: its status or success, and its message.
  const auto transform_cpp = [](const std::string& in, const std::string& out) {
    const novrek::FileOutcome outcome = novrek::TransformFile(in, out, Spacing::Line, Pipeline::Fast);
    return std::to_string(outcome.ok) + " " + outcome.message;
  };
  const auto restore_cpp = [](const std::string& in, const std::string& out) {
    const novrek::FileOutcome outcome = novrek::RestoreFile(in, out);
    return std::to_string(outcome.ok) + " " + outcome.message;
  };
  const auto transform_c = [](const std::string& in, const std::string& out) {
    char message[256];
    const int status =
        novrek_transform_file(in.c_str(), out.c_str(), "123", NOVREK_PIPELINE_LAYERED, message, sizeof message);
    // The message is read after success too, so the call has to leave a terminated string in the
    // buffer whatever its status.
    return std::to_string(status) + " " + message;
  };
  const auto restore_c = [](const std::string& in, const std::string& out) {
    char message[256];
    const int status = novrek_restore_file(in.c_str(), out.c_str(), message, sizeof message);
    return std::to_string(status) + " " + message;
  };
  int tried = 0;
  for (const char* path : paths) {
    struct stat info;
    // A path that is missing or unreadable on this system is passed over, not failed.
    if (stat(path, &info) != 0 || access(path, R_OK) != 0) continue;
    const std::string bytes = novrek::testing::ReadFileBytes(path);
    // The loopback mtu, for example, may hold "65536" and a line feed, 6 bytes, while stat reports
    // 4096.
    if (static_cast<std::size_t>(info.st_size) == bytes.size()) continue;  // its size would not show the fault
    ++tried;
    ScratchDirectory scratch;
    scratch.Write("copy", bytes);
    // Makes the same call on the sysfs file and on its copy, then compares outcome and output.
    // converts says whether an output is expected at all.
    const auto compare = [&](const char* what, auto call, bool converts) {
      SCOPED_TRACE(std::string(what) + " on " + path);
      // The two lines must be equal although the paths differ, so a message may not contain a file
      // name.
      EXPECT_EQ(call(path, scratch.PathOf("pseudo.out")), call(scratch.PathOf("copy"), scratch.PathOf("copy.out")));
      // ASSERT returns from this lambda only, so the comparisons that follow still run.
      ASSERT_EQ(scratch.Exists("copy.out"), converts);
      ASSERT_EQ(scratch.Exists("pseudo.out"), converts);
      if (converts) {
        EXPECT_TRUE(scratch.Read("pseudo.out") == scratch.Read("copy.out"));
      }
      // Each comparison has to start without outputs: a file left by a transform would make the
      // restores, which must write nothing, look as if they had.
      std::remove(scratch.PathOf("pseudo.out").c_str());
      std::remove(scratch.PathOf("copy.out").c_str());
    };
    compare("TransformFile", transform_cpp, true);
    compare("novrek_transform_file", transform_c, true);
    // These bytes have no header, so both restores must fail, and fail alike for the two files.
    compare("RestoreFile", restore_cpp, false);
    compare("novrek_restore_file", restore_c, false);
  }
  // Skipped instead of passed, since no comparison was made.
  if (tried == 0) GTEST_SKIP() << "no sysfs file whose size is not its bytes";
}

// Each call fails for a different reason and is checked for its exact message. Four of the six
// name old.out as their output, and the last lines check that it survived them all.
TEST(TransformApi, FileFailuresNameTheReasonAndLeaveNoOutput) {
  ScratchDirectory scratch;
  scratch.Write("old.out", "older file");
  scratch.Write("plain.txt", "not transformed");

  novrek::FileOutcome missing = novrek::TransformFile(scratch.PathOf("absent.txt"), scratch.PathOf("old.out"),
                                                      Spacing::None);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.message, "cannot open: No such file or directory");

  // Here the input is fine and the output's directory is missing, so the same system reason must
  // come with "cannot create", not "cannot open".
  novrek::FileOutcome no_directory = novrek::TransformFile(
      scratch.PathOf("plain.txt"), scratch.PathOf("absent/plain.nvx"), Spacing::None, Pipeline::Fast);
  EXPECT_FALSE(no_directory);
  EXPECT_EQ(no_directory.message, "cannot create: No such file or directory");

  novrek::FileOutcome foreign = novrek::RestoreFile(scratch.PathOf("plain.txt"), scratch.PathOf("old.out"));
  EXPECT_FALSE(foreign);
  EXPECT_EQ(foreign.message, "is not NOVREK-file");

  // Linux lets a directory be opened for reading and refuses only the read, yet the outcome has to
  // report it as a failure to open.
  novrek::FileOutcome directory = novrek::RestoreFile(scratch.path(), scratch.PathOf("old.out"));
  EXPECT_FALSE(directory);
  EXPECT_EQ(directory.message, "cannot open: Is a directory");

  // Renaming over a file depends on the permissions of its directory, not on the file's own mode,
  // so a read-only output has to be refused separately.
  ASSERT_EQ(chmod(scratch.PathOf("old.out").c_str(), 0444), 0);
  novrek::FileOutcome read_only = novrek::TransformFile(scratch.PathOf("plain.txt"), scratch.PathOf("old.out"), Spacing::None);
  EXPECT_FALSE(read_only);
  EXPECT_EQ(read_only.message, "cannot create: Permission denied");

  // Both names are bad: the input does not exist, and 300 characters exceed the usual limit of
  // 255. The message therefore shows which is examined first.
  novrek::FileOutcome too_long = novrek::RestoreFile(scratch.PathOf("absent.nvx"), scratch.PathOf(std::string(300, 'n')));
  EXPECT_FALSE(too_long);
  EXPECT_EQ(too_long.message, "cannot create: File name too long") << "checked before the input is opened";

  EXPECT_EQ(scratch.Read("old.out"), "older file");
  // Only the two files written at the start may remain, so no failed call left a partial output or
  // a temporary file.
  EXPECT_EQ(scratch.List(), (std::vector<std::string>{"old.out", "plain.txt"}));
}

}  // namespace
