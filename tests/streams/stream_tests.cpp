// The mask "-": standard input to standard output through real pipes and files, the console on standard error,
// every input restored byte for byte, and the refusals and failures of a program in the middle of a pipe.
// First, since <sys/mount.h> defines a BLOCK_SIZE of its own.
#include "in_memory_codec.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "small_file_system.h"
#include "stream_runner.h"

namespace novrek::testing {
namespace {

using namespace std::string_literals;

const std::string COMPRESSOR_BANNER = "NOVREK Var.B\n";
const std::string DECOMPRESSOR_BANNER = "UNpacker for NOVREK Var.B\n";
constexpr std::size_t DISPLAY_WIDTH = 8;  // "%3d" and "%\b\b\b\b"

// English-like text from a seed: common words, capitals after full stops, lines of about seventy columns.
std::string EnglishText(std::size_t size, uint32_t seed) {
  static const char* const words[] = {"the",  "of",    "and",   "to",     "in",      "that",   "it",  "was",
                                      "with", "which", "they",  "there",  "people",  "through", "his", "from",
                                      "have", "been",  "water", "number", "between", "mountain"};
  std::string text;
  std::mt19937 random(seed);
  bool capital = true;
  std::size_t column = 0;
  while (text.size() < size) {
    std::string word = words[random() % (sizeof words / sizeof words[0])];
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    column += word.size() + 1;
    capital = random() % 11 == 0;
    if (capital) text += '.';
    else if (random() % 13 == 0) text += ',';
    text += column > 68 ? '\n' : ' ';
    if (column > 68) column = 0;
  }
  text.resize(size);
  return text;
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The corpus's first text, or a generated one where the corpus is absent.
const std::string& SomeEnglishText() {
  static const std::string text = [] {
    const std::string corpus = CorpusDirectory();
    if (!corpus.empty())
      for (const auto& entry : std::filesystem::directory_iterator(corpus))
        if (entry.path().extension() == ".txt") return ReadFileBytes(entry.path().string());
    return EnglishText(400000, 7);
  }();
  return text;
}

struct Program {
  const char* name;
  const std::string& (*path)();
  bool restores;
  BodyTransform transform;  // the compressor's pipeline
};
const Program NOVREK{"novrek", NovrekPath, false, LAYERED_CHAIN.body};
const Program NOVREKF{"novrekf", NovrekfPath, false, FAST_CHAIN.body};
const Program UNNOVREK{"unnovrek", UnnovrekPath, true, nullptr};
const Program COMPRESSORS[] = {NOVREK, NOVREKF};
const Program PROGRAMS[] = {NOVREK, NOVREKF, UNNOVREK};

const std::string& BannerOf(const Program& program) {
  return program.restores ? DECOMPRESSOR_BANNER : COMPRESSOR_BANNER;
}

// What a run over a file gives: its console with "-" in place of the file's name, and its output, if any.
struct FileRun {
  std::string console;
  bool has_output = false;
  std::string output;
};

FileRun RunOnFile(const Program& program, const std::string& type_argument, const std::string& input) {
  ScratchDirectory scratch;
  const std::string name = program.restores ? "in.nvx" : "in.txt";
  const std::string output_name = program.restores ? "in.txt" : "in.nvx";
  scratch.Write(name, input);
  std::vector<std::string> arguments = {name};
  if (!program.restores) arguments.insert(arguments.begin(), type_argument);
  ProgramRun run = RunProgram(program.path(), arguments, scratch.path());
  if (run.exit_status != 0) throw std::runtime_error(std::string(program.name) + " failed on a file");
  FileRun result{run.output, false, ""};
  if (scratch.Exists(output_name)) {
    result.has_output = true;
    result.output = scratch.Read(output_name);
  }
  // The line of the file, with the name the stream shows instead.
  const std::string line_start = BannerOf(program) + name + " ";
  if (result.console.compare(0, line_start.size(), line_start) != 0)
    throw std::runtime_error("unexpected console " + result.console);
  result.console = BannerOf(program) + "- " + result.console.substr(line_start.size());
  return result;
}

// Every progress display turned into "100": a stream read from a pipe has no size to measure against.
std::string DisplaysAtHundred(std::string console) {
  for (std::size_t at = 0; (at = console.find("%\b\b\b\b", at)) != std::string::npos; at += 5)
    if (at >= 3) console.replace(at - 3, 3, "100");
  return console;
}

std::string Compress(const Program& program, const std::string& type_argument, const std::string& input,
                     const StreamSetup& setup = {}) {
  StreamRun run = RunOnStreams(program.path(), {type_argument, "-"}, input, setup);
  if (run.exit_status != 0) throw std::runtime_error(std::string(program.name) + " failed: " + run.err);
  return run.out;
}

const char* KindName(InputKind kind, std::size_t offset) {
  if (kind == InputKind::Pipe) return "a pipe";
  return offset == 0 ? "a regular file" : "a regular file at an offset";
}

// Proves: over standard streams each program writes on standard output exactly the output file it writes for
// a file (for an input it leaves alone: the input itself), and on standard error exactly the console of that
// run with "-" as the name, whether standard input is a pipe, a regular file, or a regular file that the
// descriptor has already read into (only what follows the offset is the input). From a pipe unnovrek cannot
// know the size, so its displays show 100; everything else is byte for byte.
TEST(StandardStreams, DataAndTranscriptAreThoseOfAFile) {
  const std::string english = SomeEnglishText();
  const std::string transformed = RunOnFile(NOVREK, "123", english).output;
  // Large enough for the engine's threads, in both passes of the compressors.
  std::string large_english;
  while (large_english.size() < 5 * 1024 * 1024) large_english += english;
  struct Case {
    const char* what;
    Program program;
    const char* type_argument;
    std::string input;
  };
  const Case cases[] = {
      {"English text, types chosen", NOVREK, "123", english},
      {"English text, types chosen", NOVREKF, "123", english},
      {"English text, type 2 forced", NOVREK, "2", english},
      {"a large English text, on the threads", NOVREK, "123", large_english},
      {"a large English text, on the threads", NOVREKF, "3", large_english},
      {"one English byte", NOVREKF, "13", "a"},
      {"random bytes: left alone", NOVREK, "123", RandomBytes(70000, 1)},
      {"random bytes: left alone", NOVREKF, "1", RandomBytes(70000, 1)},
      {"empty: left alone", NOVREK, "123", ""},
      {"a transformed file", UNNOVREK, "", transformed},
      {"a header alone", UNNOVREK, "", "\x02NV"},
      {"random bytes: no header", UNNOVREK, "", RandomBytes(70000, 2)},
      {"two bytes of a header", UNNOVREK, "", "\x01N"},
      {"empty", UNNOVREK, "", ""},
  };
  for (const Case& c : cases) {
    const FileRun file = RunOnFile(c.program, c.type_argument, c.input);
    const std::string expected_out = file.has_output ? file.output : c.input;
    for (InputKind kind : {InputKind::RegularFile, InputKind::Pipe}) {
      for (std::size_t offset : {std::size_t{0}, std::size_t{5000}}) {
        if (kind == InputKind::Pipe && offset != 0) continue;
        SCOPED_TRACE(std::string(c.program.name) + " on " + c.what + " from " + KindName(kind, offset));
        StreamSetup setup;
        setup.input = kind;
        setup.file_offset = offset;
        std::vector<std::string> arguments = {"-"};
        if (!c.program.restores) arguments.insert(arguments.begin(), c.type_argument);
        StreamRun run = RunOnStreams(c.program.path(), arguments, c.input, setup);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_TRUE(run.out == expected_out) << run.out.size() << " bytes out, expected " << expected_out.size();
        const bool unknown_size = c.program.restores && kind == InputKind::Pipe;
        EXPECT_EQ(run.err, unknown_size ? DisplaysAtHundred(file.console) : file.console);
      }
    }
  }
}

// Proves: unnovrek on standard input gives the same output and the same console bytes on every thread count, for
// bodies large enough for the threads, from a pipe (whose size is unknown until its end: one thread at first,
// the threads from 4 MiB on) and from a regular file; and so for a small body, which stays on one thread.
TEST(StandardStreams, ThreadsGiveTheOneThreadStreams) {
  const std::string english = EnglishText(9 << 20, 17);
  std::string bodies[] = {Compress(NOVREKF, "3", english), Compress(NOVREK, "2", english.substr(0, 300000)),
                          // Escaped marker bytes throughout, every block ending between an escape and its byte.
                          "\x01NVx"s + std::string(5 << 20, '\x0b') + "end"};
  ASSERT_GT(bodies[0].size(), 5u << 20);
  for (const std::string& input : bodies) {
    for (InputKind kind : {InputKind::Pipe, InputKind::RegularFile}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes from " + KindName(kind, 0));
      StreamSetup setup;
      setup.input = kind;
      setup.threads = "1";
      const StreamRun one = RunOnStreams(UnnovrekPath(), {"-"}, input, setup);
      EXPECT_EQ(one.exit_status, 0);
      for (const char* threads : {"2", "8", static_cast<const char*>(nullptr)}) {
        setup.threads = threads;
        const std::string count = threads != nullptr ? threads : "the default";
        const StreamRun many = RunOnStreams(UnnovrekPath(), {"-"}, input, setup);
        EXPECT_EQ(many.exit_status, 0) << count << " threads";
        EXPECT_TRUE(many.out == one.out) << count << " threads: " << many.out.size() << " bytes out, " << one.out.size();
        EXPECT_EQ(many.err, one.err) << count << " threads";
      }
    }
  }
}

// Proves: an input that is not English text but begins with a valid header is transformed with type 1, so
// that unnovrek does not take it for a transformed file, and comes back; an English text that begins with
// such bytes is converted as any English text. The first case's body is the one the pipeline makes.
TEST(StandardStreams, InputThatLooksTransformedIsTransformedWithTypeOne) {
  const std::string looks_transformed = "\x01NV"s + RandomBytes(60000, 3);
  for (const Program& program : COMPRESSORS) {
    SCOPED_TRACE(program.name);
    StreamRun run = RunOnStreams(program.path(), {"123", "-"}, looks_transformed);
    EXPECT_EQ(run.exit_status, 0);
    const auto* text = reinterpret_cast<const uint8_t*>(looks_transformed.data());
    const std::vector<uint8_t> body = CompressInMemory(program.transform, text, looks_transformed.size(), NoSpacing);
    EXPECT_TRUE(run.out == "\x01NV"s + std::string(body.begin(), body.end()));
    EXPECT_EQ(run.err.compare(0, COMPRESSOR_BANNER.size() + 2, COMPRESSOR_BANNER + "- "), 0) << run.err;
    EXPECT_EQ(run.err.find("Entropy="), std::string::npos) << run.err;
    ASSERT_GE(run.err.size(), COMPRESSOR_BANNER.size() + 2 + DISPLAY_WIDTH + 1);
    EXPECT_EQ(run.err.substr(run.err.size() - DISPLAY_WIDTH - 1), "100%\b\b\b\b\n");

    for (const std::string& input : {looks_transformed, "\x03NV"s, "\x02NV"s + SomeEnglishText()}) {
      const std::string restored = RunOnStreams(UnnovrekPath(), {"-"}, Compress(program, "123", input)).out;
      EXPECT_TRUE(restored == input) << input.size() << " bytes in, " << restored.size() << " back";
    }
  }
}

// The general-purpose compressors a pipeline may hold, each as its packing and unpacking command.
struct Filter {
  const char* name;
  const char* pack;
  const char* unpack;
};
const Filter FILTERS[] = {
    {"none", "cat", "cat"},
    {"gzip", "gzip -1 -c", "gzip -dc"},
    {"xz", "xz -0 -c", "xz -dc"},
    {"zstd", "zstd -1 -q -c", "zstd -dq -c"},
};

bool Installed(const std::string& command) {
  return std::system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Proves: `C T - | filter | unfilter | unnovrek -` gives back every byte for both compressors, every type
// argument and gzip, xz and zstd in between, with standard input a pipe or a regular file, and each program in
// the pipeline exits 0; the inputs a stream passes through (random bytes, bytes that look transformed, nothing
// at all) come back as well.
TEST(StandardStreams, RoundTripsThroughGeneralCompressors) {
  ScratchDirectory scratch;
  scratch.Write("english", SomeEnglishText());
  scratch.Write("binary", RandomBytes(100000, 4));
  scratch.Write("header", "\x02NV"s + RandomBytes(1000, 5));
  scratch.Write("empty", "");
  std::string skipped;
  int pipelines = 0;
  for (const Filter& filter : FILTERS) {
    const std::string tool = std::string(filter.pack).substr(0, std::string(filter.pack).find(' '));
    if (!Installed(tool)) {
      skipped += std::string(filter.name) + " (not installed) ";
      continue;
    }
    for (const Program& program : COMPRESSORS) {
      for (const char* types : {"1", "2", "3", "12", "13", "23", "123"}) {
        for (const char* input : {"english", "binary", "header", "empty"}) {
          // The inputs that are passed through need only a few of the combinations.
          if (std::string(input) != "english" && std::string(types) != "1" && std::string(types) != "123") continue;
          const bool from_file = (pipelines % 2) == 0;
          SCOPED_TRACE(std::string(program.name) + " " + types + " on " + input + " through " + filter.name +
                       (from_file ? " from a file" : " from a pipe"));
          const std::string source = from_file ? std::string(" < ") + input : std::string("cat ") + input + " |";
          const std::string script = "set -o pipefail; " + (from_file ? "" : source) + " " + Quoted(program.path()) +
                                     " " + types + " -" + (from_file ? source : "") + " 2> c.err | " + filter.pack +
                                     " | " + filter.unpack + " | " + Quoted(UnnovrekPath()) + " - 2> u.err > back";
          ProgramRun run = RunProgram("/bin/bash", {"-c", script}, scratch.path());
          ++pipelines;
          EXPECT_EQ(run.exit_status, 0) << script << "\n" << scratch.Read("c.err") << scratch.Read("u.err");
          EXPECT_TRUE(scratch.Read("back") == scratch.Read(input)) << script;
        }
      }
    }
  }
  std::cout << pipelines << " pipelines" << (skipped.empty() ? "" : ", skipped: " + skipped) << std::endl;
  if (!skipped.empty()) GTEST_SKIP() << "not run through " << skipped;
}

// A pseudo-terminal in raw mode, so that what the program writes to it arrives at the master unchanged.
struct PseudoTerminal {
  int master = -1;
  int terminal = -1;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    if (terminal >= 0 && tcgetattr(terminal, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(terminal, TCSANOW, &raw);
    }
  }
  ~PseudoTerminal() {
    for (int fd : {master, terminal})
      if (fd >= 0) close(fd);
  }
};

// Proves: standard output on a terminal is refused by the compressors before anything is read: the banner and
// one line naming the refusal on standard error, exit status 1, nothing on the terminal, and the bytes waiting
// on standard input still there. unnovrek writes there what it writes into a pipe, the text itself, with its
// usual console on standard error and exit status 0.
TEST(StandardStreams, TerminalOnStandardOutput) {
  const std::string text = EnglishText(100000, 16);
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    PseudoTerminal pty;
    ASSERT_GE(pty.master, 0) << std::strerror(errno);
    ASSERT_GE(pty.terminal, 0);
    ASSERT_TRUE(isatty(pty.terminal));
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    // More than a pipe holds for unnovrek, written as it reads; a few words for a compressor, which reads none.
    const std::string waiting = program.restores ? Compress(NOVREK, "123", text) : text.substr(0, 1000);
    std::thread feed([&] {
      EXPECT_EQ(write(in[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
      close(in[1]);
    });
    if (!program.restores) feed.join();
    std::vector<std::string> arguments = {"-"};
    if (!program.restores) arguments.insert(arguments.begin(), "123");

    pid_t child = StartWithStreams(program.path(), arguments, in[0], pty.terminal, err[1]);
    close(err[1]);
    close(pty.terminal);
    pty.terminal = -1;
    // The terminal is read as the program writes to it; it ends (EIO) once the program has closed it.
    std::string shown;
    std::thread show([&] {
      char chunk[4096];
      for (ssize_t got; (got = read(pty.master, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<std::size_t>(got));
    });
    StreamRun run;
    run.err = ReadToEnd(err[0]);
    WaitFor(child, run);
    show.join();
    if (program.restores) {
      feed.join();
      close(in[0]);
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.err, RunOnStreams(program.path(), arguments, waiting).err);
      EXPECT_TRUE(shown == text) << shown.size() << " bytes on the terminal";
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.err, BannerOf(program) + "- cannot write: standard output is a terminal\n");
      EXPECT_EQ(shown, "");
      // Nothing was read: the pipe still holds the input.
      fcntl(in[0], F_SETFL, O_NONBLOCK);
      std::string left(waiting.size() + 1, '\0');
      EXPECT_EQ(read(in[0], left.data(), left.size()), static_cast<ssize_t>(waiting.size()));
      close(in[0]);
    }
    close(err[0]);
  }
}

// Proves: standard output appended to the very file on standard input is refused before anything is read or
// written, with one line and exit status 1, and the file stays as it was (read again, it would never end).
TEST(StandardStreams, OutputOntoItsOwnInputIsRefused) {
  const std::string english = EnglishText(100000, 14);
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    ScratchDirectory scratch;
    const std::string contents = program.restores ? Compress(NOVREK, "1", english) : english;
    scratch.Write("file", contents);
    const int in = open(scratch.PathOf("file").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(scratch.PathOf("file").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int err[2];
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> arguments = {"-"};
    if (!program.restores) arguments.insert(arguments.begin(), "123");
    const pid_t child = StartWithStreams(program.path(), arguments, in, out, err[1]);
    for (int fd : {in, out, err[1]}) close(fd);
    StreamRun run;
    run.err = ReadToEnd(err[0]);
    close(err[0]);
    WaitFor(child, run);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, BannerOf(program) + "- cannot write: standard output is standard input\n");
    EXPECT_TRUE(scratch.Read("file") == contents);
  }
}

// Proves: a standard stream that was closed when the program started (`novrek 1 - >&-`, as from cron) is
// refused with one line and exit status 1, where opened on /dev/null it would lose the data without a word.
TEST(StandardStreams, ClosedStandardStreamIsRefused) {
  const std::string english = EnglishText(20000, 15);
  struct Case {
    const char* closed;
    bool input_closed;
    const char* line;
  } cases[] = {
      {"standard output", false, "- cannot write: standard output is closed\n"},
      {"standard input", true, "- cannot read: standard input is closed\n"},
  };
  for (const Program& program : PROGRAMS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ", " + c.closed + " closed");
      ScratchDirectory scratch;
      scratch.Write("file", program.restores ? Compress(NOVREK, "1", english) : english);
      const int in = c.input_closed ? -1 : open(scratch.PathOf("file").c_str(), O_RDONLY | O_CLOEXEC);
      int out[2], err[2];
      ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      std::vector<std::string> arguments = {"-"};
      if (!program.restores) arguments.insert(arguments.begin(), "1");
      const pid_t child = StartWithStreams(program.path(), arguments, in, c.input_closed ? out[1] : -1, err[1]);
      for (int fd : {in, out[1], err[1]})
        if (fd >= 0) close(fd);
      StreamRun run;
      run.err = ReadToEnd(err[0]);
      run.out = ReadToEnd(out[0]);
      close(err[0]);
      close(out[0]);
      WaitFor(child, run);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.err, BannerOf(program) + c.line);
      EXPECT_EQ(run.out, "");
    }
  }
}

bool IsEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

// Proves: when the reader of standard output goes away, the program ends at once on its next write as `cat`
// does: killed by SIGPIPE, or, where SIGPIPE is ignored, exit status 1 with no failure line; and the copy of a
// piped input goes with it (the temporary directory stays empty).
TEST(StandardStreams, ClosedReaderEndsTheRun) {
  const std::string english = EnglishText(16 << 20, 8);
  const std::string transformed = Compress(NOVREKF, "1", english);
  ASSERT_GT(transformed.size(), 8u << 20);
  for (const Program& program : PROGRAMS) {
    for (InputKind kind : {InputKind::Pipe, InputKind::RegularFile}) {
      for (bool ignored : {false, true}) {
        SCOPED_TRACE(std::string(program.name) + " from " + KindName(kind, 0) +
                     (ignored ? ", SIGPIPE ignored" : ", SIGPIPE by default"));
        ScratchDirectory temporary;
        StreamSetup setup;
        setup.input = kind;
        setup.sigpipe_ignored = ignored;
        setup.temporary_directory = temporary.path();
        setup.read_at_most = 100000;
        std::vector<std::string> arguments = {"-"};
        if (!program.restores) arguments.insert(arguments.begin(), "1");
        StreamRun run = RunOnStreams(program.path(), arguments, program.restores ? transformed : english, setup);
        EXPECT_EQ(run.out.size(), setup.read_at_most);
        if (ignored) {
          EXPECT_EQ(run.exit_status, 1);
          EXPECT_EQ(run.err.find("cannot"), std::string::npos) << run.err;
        } else {
          EXPECT_EQ(run.signal, SIGPIPE) << "exit status " << run.exit_status;
        }
        // The run did not go on to the end of its input: it read far fewer blocks than the input holds.
        const std::string& input = program.restores ? transformed : english;
        std::size_t displays = 0;
        for (std::size_t at = 0; (at = run.err.find("%\b\b\b\b", at)) != std::string::npos; ++at) ++displays;
        EXPECT_LT(displays, input.size() / 24576 / 2) << run.err.substr(0, 200);
        EXPECT_TRUE(IsEmptyDirectory(temporary.path()));
      }
    }
  }
}

// Proves: a write error on standard output other than a closed reader (a full device) and a read error on
// standard input (a directory in its place) each end the run with the banner and one line naming the
// failure and the system's reason on standard error, and exit status 1.
TEST(StandardStreams, ReadAndWriteFailuresAreOneLine) {
  const std::string english = EnglishText(200000, 13);
  ScratchDirectory scratch;
  scratch.Write("in.txt", english);
  scratch.Write("in.nvx", Compress(NOVREK, "1", english));
  struct Case {
    const char* what;
    const char* input;   // standard input: a file of the scratch directory, or "/" for a directory
    const char* output;  // standard output
    const char* line;
  };
  const Case cases[] = {
      {"standard output on a full device", "in", "/dev/full", "- cannot write: No space left on device\n"},
      {"a directory on standard input", "/", "/dev/null", "- cannot read: Is a directory\n"},
  };
  for (const Program& program : PROGRAMS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " with " + c.what);
      const std::string input_path =
          c.input[0] == '/' ? std::string(c.input) : scratch.PathOf(std::string(c.input) + (program.restores ? ".nvx" : ".txt"));
      const int in = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = open(c.output, O_WRONLY | O_CLOEXEC);
      int err[2];
      ASSERT_GE(in, 0);
      ASSERT_GE(out, 0);
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      StreamSetup setup;
      setup.temporary_directory = scratch.path();
      std::vector<std::string> arguments = {"-"};
      if (!program.restores) arguments.insert(arguments.begin(), "123");
      const pid_t child = StartWithStreams(program.path(), arguments, in, out, err[1], setup);
      close(in);
      close(out);
      close(err[1]);
      StreamRun run;
      run.err = ReadToEnd(err[0]);
      close(err[0]);
      WaitFor(child, run);
      EXPECT_EQ(run.exit_status, 1);
      // The line may hold the progress displays shown before the failure.
      const std::string head = BannerOf(program) + "- ";
      EXPECT_EQ(run.err.compare(0, head.size(), head), 0) << run.err;
      ASSERT_GE(run.err.size(), std::strlen(c.line));
      EXPECT_EQ(run.err.substr(run.err.size() - std::strlen(c.line) + 2), std::string(c.line).substr(2)) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
  }
}


// A file whose size reads 0 although it holds bytes: the command line of a process, /proc/PID/cmdline, here
// `argument` (no NUL in it), a NUL, "1000" and a NUL, the arguments of the sleep that holds them.
class CommandLineFile {
 public:
  explicit CommandLineFile(const std::string& argument) : argument_(argument) {
    pid_ = fork();
    if (pid_ == 0) {
      char* argv[] = {const_cast<char*>(argument_.c_str()), const_cast<char*>("1000"), nullptr};
      execv("/bin/sleep", argv);
      _exit(127);
    }
  }
  ~CommandLineFile() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string Path() const { return "/proc/" + std::to_string(pid_) + "/cmdline"; }
  // The bytes, once the sleep runs (until then the file holds the command line of this test).
  std::string Bytes() const {
    const std::string expected = argument_ + '\0' + "1000" + '\0';
    for (int attempt = 0; attempt < 500; ++attempt) {
      const std::string bytes = ReadFileBytes(Path());
      if (bytes == expected) return bytes;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::string argument_;
  pid_t pid_ = -1;
};

// Proves: a regular file whose size reads 0 but that holds bytes (a pseudo-file of /proc) is converted, or left
// alone, as its bytes say, by name and on standard input: the console and the output are those of a regular
// file of the same bytes, and by name the output takes the pseudo-file's mode. The copy that such a file needs
// fails as a stream's does, naming its directory.
TEST(PseudoFiles, AreReadAsStreamsByNameAndOnStandardInput) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep to hold bytes in its command line";
  std::string binary = RandomBytes(60000, 21);
  std::replace(binary.begin(), binary.end(), '\0', '\x01');
  const struct {
    const char* what;
    std::string argument;
  } cases[] = {{"English text", EnglishText(100000, 17)}, {"binary", binary}};
  for (const auto& c : cases) {
    const CommandLineFile pseudo(c.argument);
    const std::string bytes = pseudo.Bytes();
    ASSERT_FALSE(bytes.empty()) << "the sleep did not start";
    struct stat info;
    ASSERT_EQ(stat(pseudo.Path().c_str(), &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(info.st_size, 0);
    for (const Program& program : COMPRESSORS) {
      SCOPED_TRACE(std::string(program.name) + " on " + c.what);
      const FileRun reference = RunOnFile(program, "123", bytes);
      const std::string outcome = reference.console.substr(BannerOf(program).size() + 2);  // after "- "

      ScratchDirectory scratch;
      const ProgramRun by_name = RunProgram(program.path(), {"123", pseudo.Path()}, scratch.path());
      EXPECT_EQ(by_name.exit_status, 0);
      EXPECT_EQ(by_name.output, BannerOf(program) + "cmdline " + outcome);
      ASSERT_EQ(scratch.Exists("cmdline.nvx"), reference.has_output);
      if (reference.has_output) {
        EXPECT_TRUE(scratch.Read("cmdline.nvx") == reference.output);
        struct stat output;
        ASSERT_EQ(stat(scratch.PathOf("cmdline.nvx").c_str(), &output), 0);
        EXPECT_EQ(output.st_mode & 07777, info.st_mode & 07777);
      }

      StreamSetup setup;
      setup.input = InputKind::Path;
      setup.input_path = pseudo.Path();
      const StreamRun on_input = RunOnStreams(program.path(), {"123", "-"}, "", setup);
      EXPECT_EQ(on_input.exit_status, 0);
      EXPECT_EQ(on_input.err, reference.console);
      EXPECT_TRUE(on_input.out == (reference.has_output ? reference.output : bytes));

      ScratchDirectory failing;
      const std::string missing = failing.PathOf("missing");
      RunOptions options;
      options.before_exec = [&missing] { setenv("TMPDIR", missing.c_str(), 1); };
      const ProgramRun no_copy = RunProgram(program.path(), {"123", pseudo.Path()}, failing.path(), options);
      EXPECT_EQ(no_copy.exit_status, 1);
      EXPECT_EQ(no_copy.output, BannerOf(program) + "cmdline cannot create temporary file in " + missing +
                                    ": No such file or directory\n");
      EXPECT_EQ(failing.List(), std::vector<std::string>{});
    }
  }
}

// Proves: unnovrek restores a pseudo-file whose size reads 0 by name into the text a regular file of its bytes
// gives, read as a stream of unknown size: its displays show 100, as a pipe's do, on one thread and on many.
TEST(PseudoFiles, AreRestoredByNameAsStreams) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep to hold bytes in its command line";
  const CommandLineFile pseudo(std::string("\x02NV") + EnglishText(100000, 23));
  const std::string bytes = pseudo.Bytes();
  ASSERT_FALSE(bytes.empty()) << "the sleep did not start";
  const FileRun reference = RunOnFile(UNNOVREK, "", bytes);
  ASSERT_TRUE(reference.has_output);
  const std::string outcome = reference.console.substr(DECOMPRESSOR_BANNER.size() + 2);  // after "- "
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("NOVREK_THREADS=") + threads);
    ScratchDirectory scratch;
    const ProgramRun by_name = RunProgram(UNNOVREK.path(), {pseudo.Path()}, scratch.path(), WithThreads(threads));
    EXPECT_EQ(by_name.exit_status, 0);
    EXPECT_EQ(by_name.output, DisplaysAtHundred(DECOMPRESSOR_BANNER + "cmdline " + outcome));
    ASSERT_TRUE(scratch.Exists("cmdline.txt"));
    EXPECT_TRUE(scratch.Read("cmdline.txt") == reference.output);
  }
}

// Proves: a file of sysfs, which shows the size of a page whatever it holds, is read as a stream of unknown size
// by name and on standard input, by the three programs: the console and the output are those of a regular file
// of the same bytes (converted, left alone, or nothing at all). The file systems whose sizes are not the bytes
// are named in one place, which the unit tests check.
TEST(PseudoFiles, OfSysfsAreReadAsStreamsWhateverSizeTheyShow) {
  const char* const paths[] = {"/sys/class/net/lo/mtu", "/sys/kernel/mm/transparent_hugepage/enabled",
                               "/sys/power/state"};
  std::string untried;
  int tried = 0;
  for (const char* path : paths) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || access(path, R_OK) != 0) {
      untried += std::string(path) + " (absent) ";
      continue;
    }
    const std::string bytes = ReadFileBytes(path);
    if (static_cast<std::size_t>(info.st_size) == bytes.size()) {
      untried += std::string(path) + " (its size is its bytes) ";
      continue;
    }
    ++tried;
    const std::string name = std::filesystem::path(path).filename();
    for (const Program& program : PROGRAMS) {
      SCOPED_TRACE(std::string(program.name) + " on " + path);
      const FileRun reference = RunOnFile(program, "123", bytes);
      const std::string outcome = reference.console.substr(BannerOf(program).size() + 2);  // after "- "
      std::vector<std::string> arguments = {path};
      if (!program.restores) arguments.insert(arguments.begin(), "123");

      ScratchDirectory scratch;
      const ProgramRun by_name = RunProgram(program.path(), arguments, scratch.path());
      EXPECT_EQ(by_name.exit_status, 0);
      EXPECT_EQ(by_name.output, BannerOf(program) + name + " " + outcome);
      const std::vector<std::string> written = scratch.List();
      ASSERT_EQ(written.size(), reference.has_output ? 1u : 0u);
      if (reference.has_output) {
        EXPECT_TRUE(scratch.Read(written[0]) == reference.output) << written[0];
      }

      StreamSetup setup;
      setup.input = InputKind::Path;
      setup.input_path = path;
      arguments.back() = "-";
      const StreamRun on_input = RunOnStreams(program.path(), arguments, "", setup);
      EXPECT_EQ(on_input.exit_status, 0);
      EXPECT_EQ(on_input.err, reference.console);
      EXPECT_TRUE(on_input.out == (reference.has_output ? reference.output : bytes));
    }
  }
  if (tried == 0) GTEST_SKIP() << "no sysfs file to try: " << untried;
  if (!untried.empty()) std::cout << "not tried: " << untried << "\n";
}

// Proves: pseudo-files matched together (through links, since /proc holds them in directories of their own) are
// copied and converted several at once, each into the output a regular file of its bytes gives.
TEST(PseudoFiles, SeveralAtOnceInABatch) {
  if (access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep to hold bytes in its command line";
  std::vector<std::unique_ptr<CommandLineFile>> pseudo;
  for (uint32_t seed = 30; seed < 34; ++seed) pseudo.push_back(std::make_unique<CommandLineFile>(EnglishText(70000, seed)));
  for (const Program& program : COMPRESSORS) {
    SCOPED_TRACE(program.name);
    ScratchDirectory links, copies;
    for (std::size_t i = 0; i < pseudo.size(); ++i) {
      const std::string name = "t" + std::to_string(i) + ".txt";
      const std::string bytes = pseudo[i]->Bytes();
      ASSERT_FALSE(bytes.empty()) << "the sleep did not start";
      ASSERT_EQ(symlink(pseudo[i]->Path().c_str(), links.PathOf(name).c_str()), 0);
      copies.Write(name, bytes);
    }
    const ProgramRun batch = RunProgram(program.path(), {"123", "*.txt"}, links.path(), WithThreads("4"));
    const ProgramRun reference = RunProgram(program.path(), {"123", "*.txt"}, copies.path(), WithThreads("1"));
    EXPECT_EQ(batch.exit_status, 0);
    EXPECT_EQ(batch.output, reference.output);
    for (std::size_t i = 0; i < pseudo.size(); ++i) {
      const std::string name = "t" + std::to_string(i) + ".nvx";
      ASSERT_TRUE(links.Exists(name)) << name;
      EXPECT_TRUE(links.Read(name) == copies.Read(name)) << name;
    }
  }
}

// Proves: a temporary directory that is missing, or is no directory, fails the run before anything is
// written, with one line that names the directory and the system's reason, exit status 1 and nothing on
// standard output.
TEST(StandardStreams, TemporaryFileFailureNamesTheDirectory) {
  ScratchDirectory scratch;
  scratch.Write("file", "");
  const struct {
    std::string directory;
    const char* reason;
  } cases[] = {
      {scratch.PathOf("missing"), "No such file or directory"},
      {scratch.PathOf("file"), "Not a directory"},
  };
  for (const Program& program : COMPRESSORS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " with " + c.directory);
      StreamSetup setup;
      setup.temporary_directory = c.directory;
      StreamRun run = RunOnStreams(program.path(), {"123", "-"}, EnglishText(50000, 3), setup);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, COMPRESSOR_BANNER + "- cannot create temporary file in " + c.directory + ": " + c.reason + "\n");
    }
  }
}

// Proves: a temporary directory too small for the copy of a piped input fails the run with one line naming
// the temporary file, its directory and the system's reason, exit status 1, nothing on standard output and the room given
// back; the same input from a regular file needs no copy and converts there.
TEST(StandardStreams, FullTemporaryDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ScratchDirectory scratch;
  SmallFileSystem small(scratch.PathOf("small"), 256 << 10);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(small.error());
  const std::string english = EnglishText(1 << 20, 9);
  for (const Program& program : COMPRESSORS) {
    SCOPED_TRACE(program.name);
    StreamSetup setup;
    setup.temporary_directory = scratch.PathOf("small");
    StreamRun run = RunOnStreams(program.path(), {"123", "-"}, english, setup);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, COMPRESSOR_BANNER + "- cannot write temporary file in " + setup.temporary_directory +
                           ": No space left on device\n");
    EXPECT_TRUE(IsEmptyDirectory(scratch.PathOf("small")));

    setup.input = InputKind::RegularFile;
    StreamRun from_file = RunOnStreams(program.path(), {"123", "-"}, english, setup);
    EXPECT_EQ(from_file.exit_status, 0) << from_file.err;
    EXPECT_TRUE(RunOnStreams(UnnovrekPath(), {"-"}, from_file.out).out == english);
  }
}

// The descriptor of `pid` that leads into `directory`, with its size; -1 when there is none.
int64_t CopySizeIn(pid_t pid, const std::string& directory) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    char target[4096];
    ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<std::size_t>(length)).rfind(directory + "/", 0) != 0) continue;
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0) return static_cast<int64_t>(info.st_size);
  }
  return -1;
}

// Proves: the copy of a piped input has no name in the temporary directory while the run is reading into it,
// and a run ended by SIGINT, SIGTERM or SIGKILL in the middle of that leaves the directory empty.
TEST(StandardStreams, InterruptedRunLeavesNoTemporaryFile) {
  const std::string part = EnglishText(2 << 20, 10);
  for (const Program& program : COMPRESSORS) {
    for (int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
      SCOPED_TRACE(std::string(program.name) + " with signal " + std::to_string(signal_number));
      ScratchDirectory temporary;
      int in[2], out[2];
      ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
      StreamSetup setup;
      setup.temporary_directory = temporary.path();
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      pid_t child = StartWithStreams(program.path(), {"123", "-"}, in[0], out[1], null, setup);
      close(in[0]);
      close(out[1]);
      close(null);
      // Half the input, and the pipe held open: the run waits for the rest, with its copy half written.
      std::thread feeder([&] {
        for (std::size_t done = 0; done < part.size();) {
          ssize_t put = write(in[1], part.data() + done, part.size() - done);
          if (put <= 0) break;
          done += static_cast<std::size_t>(put);
        }
      });
      feeder.join();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int64_t copied = -1;
      // The copy grows by whole blocks: the last part of one waits for the rest of the input.
      while ((copied = CopySizeIn(child, temporary.path())) < static_cast<int64_t>(part.size() / 2) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GE(copied, static_cast<int64_t>(part.size() / 2)) << "no copy in the temporary directory";
      EXPECT_TRUE(IsEmptyDirectory(temporary.path())) << "the copy has a name";

      kill(child, signal_number);
      StreamRun run;
      WaitFor(child, run);
      close(in[1]);
      close(out[0]);
      EXPECT_EQ(run.signal, signal_number);
      EXPECT_TRUE(IsEmptyDirectory(temporary.path()));
    }
  }
}

// Proves: -h and --help print the banner, the usage and the lines on streams and options to standard output
// and exit 0; -V and --version the program's name and the version; arguments rejected before are still
// rejected with the usage and 99 (on standard error when the mask is "-"); and a file named "-" is still
// reached as "./-".
TEST(StandardStreams, HelpVersionAndTheFileNamedDash) {
  const std::string stream_lines =
      "Mask - : standard input to standard output, messages to standard error (Ext is ignored)\n"
      "Options: -h, --help: this text; -V, --version: the version\n";
  const std::string compressor_usage =
      "Usage: NOVREK <type_of_conversion> <Mask> [Ext]\n"
      "type_of_conversion - <1,2,3,12,13,23,123>\n"
      "Ext - extension of resulting files (default=nvx)\n"
      "Examples: NOVREK 123 *.txt tx1\n"
      "          NOVREK 13 *.txt\n"
      "          NOVREK 2 *.txt tx\n";
  const std::string decompressor_usage =
      "Usage: UNNOVREK <Mask> [Ext]\n"
      "Ext - extension of resulting files (default=txt)\n"
      "Examples: UNNOVREK *.nvx txt\n"
      "          UNNOVREK *.tx1\n"
      "          UNNOVREK 1.nvx prn\n";
  struct Case {
    Program program;
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {NOVREK, {"-h"}, 0, COMPRESSOR_BANNER + compressor_usage + stream_lines, ""},
      {NOVREKF, {"--help", "-"}, 0, COMPRESSOR_BANNER + compressor_usage + stream_lines, ""},
      {UNNOVREK, {"--help"}, 0, DECOMPRESSOR_BANNER + decompressor_usage + stream_lines, ""},
      {NOVREK, {"--version"}, 0, "novrek " NOVREK_VERSION "\n", ""},
      {NOVREKF, {"-V"}, 0, "novrekf " NOVREK_VERSION "\n", ""},
      {UNNOVREK, {"-V", "-"}, 0, "unnovrek " NOVREK_VERSION "\n", ""},
      {NOVREK, {"--hel"}, 99, COMPRESSOR_BANNER + compressor_usage, ""},
      {NOVREK, {"-v", "*.txt"}, 99, COMPRESSOR_BANNER + compressor_usage, ""},
      {NOVREKF, {"124", "-"}, 99, "", COMPRESSOR_BANNER + compressor_usage},
      {UNNOVREK, {}, 99, DECOMPRESSOR_BANNER + decompressor_usage, ""},
      // A mask, as before: no file of that name is here.
      {UNNOVREK, {"--hel"}, 0, DECOMPRESSOR_BANNER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + " " + (c.arguments.empty() ? "" : c.arguments[0]));
    StreamRun run = RunOnStreams(c.program.path(), c.arguments, "");
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }

  ScratchDirectory scratch;
  scratch.Write("-", SomeEnglishText());
  ProgramRun converted = RunProgram(NovrekPath(), {"123", "./-"}, scratch.path());
  EXPECT_EQ(converted.exit_status, 0);
  EXPECT_EQ(converted.output.compare(0, COMPRESSOR_BANNER.size() + 2, COMPRESSOR_BANNER + "- "), 0);
  ASSERT_TRUE(scratch.Exists("-.nvx"));
  EXPECT_TRUE(scratch.Read("-.nvx") == Compress(NOVREK, "123", SomeEnglishText()));
}

// The README's recipe for a corpus over several machines, word for word: the list of inputs, the conversion,
// and the check that every output came back (it prints "not back: NAME" for each one missing).
const char PACK_LIST[] = "find texts -type f ! -name '*.nvx' -print0 | sort -z > pack.list";
const char PACK[] =
    "RSYNC_OLD_ARGS=1 parallel -0 -a pack.list -S : --env PATH --joblog pack.joblog --resume-failed "
    "--transferfile {} --return {}.nvx --cleanup "
    "'novrek 123 - < {} > {}.nvx.part && mv {}.nvx.part {}.nvx || { rm -f {}.nvx.part; exit 1; }'";
const char PACK_CHECK[] =
    "while IFS= read -r -d '' text; do [ -e \"$text.nvx\" ] || echo \"not back: $text\"; done < pack.list";
const char UNPACK_LIST[] = "find texts -type f -name '*.nvx' -print0 | sort -z > unpack.list";
const char UNPACK[] =
    "RSYNC_OLD_ARGS=1 parallel -0 -a unpack.list -S : --env PATH --joblog unpack.joblog --resume-failed "
    "--transferfile {} --return {.} --cleanup "
    "'unnovrek - < {} > {.}.part && mv {.}.part {.} || { rm -f {.}.part; exit 1; }'";
const char UNPACK_CHECK[] =
    "while IFS= read -r -d '' packed; do [ -e \"${packed%.nvx}\" ] || echo \"not back: $packed\"; done "
    "< unpack.list";

// One step of the recipe under bash in `directory`, with `path` as PATH: its exit status and what it printed
// (parallel's standard error goes to `log`).
ProgramRun RecipeStep(const std::string& step, const std::string& path, const std::string& directory,
                      const std::string& log = "/dev/null") {
  return RunProgram("/bin/bash", {"-c", "PATH=" + Quoted(path) + "; " + step + " 2>> " + log}, directory);
}

// Proves: the README's recipe, run here with GNU parallel's local host ":" in its host list, converts every
// file of a corpus whose names hold spaces and quotes (English texts and files left alone) into an output
// beside it, and the restoring recipe gives back each input byte for byte. Run first where the programs are
// not on the PATH (as on a host whose shells do not read the ~/.local install's PATH), every job fails with no
// output left, not even an empty one, parallel's exit status counts them and the check names every file; run
// again, --resume-failed converts just those.
TEST(StandardStreams, ParallelRecipeOverHosts) {
  if (!Installed("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  ScratchDirectory scratch;
  const std::string bin = scratch.PathOf("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(NovrekPath(), bin + "/novrek");
  std::filesystem::create_symlink(UnnovrekPath(), bin + "/unnovrek");
  std::filesystem::create_directories(scratch.PathOf("corpus/texts/sub dir"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"texts/an english text.txt", SomeEnglishText()},
      {"texts/sub dir/Bob's notes.txt", EnglishText(50000, 11)},
      {"texts/random bytes.bin", RandomBytes(30000, 12)},
      {"texts/empty", ""},
  };
  for (const auto& [name, bytes] : files) WriteFileBytes(scratch.PathOf("corpus/" + name), bytes);
  const std::string corpus = scratch.PathOf("corpus");
  const std::string system_path = "/usr/bin:/bin";
  const std::string path = bin + ":" + system_path;

  ASSERT_EQ(RecipeStep(PACK_LIST, path, corpus).exit_status, 0);
  const ProgramRun failed = RecipeStep(PACK, system_path, corpus);
  EXPECT_EQ(failed.exit_status, static_cast<int>(files.size()));
  for (const auto& [name, bytes] : files) EXPECT_FALSE(std::filesystem::exists(corpus + "/" + name + ".nvx")) << name;
  const ProgramRun missing = RecipeStep(PACK_CHECK, path, corpus);
  for (const auto& [name, bytes] : files) EXPECT_NE(missing.output.find("not back: " + name + "\n"), std::string::npos);

  const ProgramRun packed = RecipeStep(PACK, path, corpus, "pack.log");
  ASSERT_EQ(packed.exit_status, 0) << ReadFileBytes(corpus + "/pack.log");
  EXPECT_EQ(RecipeStep(PACK_CHECK, path, corpus).output, "");
  // Once more, nothing is left to run: the job log holds its heading, the failed jobs and their second runs.
  EXPECT_EQ(RecipeStep(PACK, path, corpus).exit_status, 0);
  const std::string job_log = ReadFileBytes(corpus + "/pack.joblog");
  EXPECT_EQ(std::count(job_log.begin(), job_log.end(), '\n'), static_cast<std::ptrdiff_t>(1 + 2 * files.size()));

  std::filesystem::create_directories(scratch.PathOf("back/texts/sub dir"));
  for (const auto& [name, bytes] : files)
    std::filesystem::copy_file(corpus + "/" + name + ".nvx", scratch.PathOf("back/" + name + ".nvx"));
  const std::string back = scratch.PathOf("back");
  ASSERT_EQ(RecipeStep(UNPACK_LIST, path, back).exit_status, 0);
  const ProgramRun unpacked = RecipeStep(UNPACK, path, back, "unpack.log");
  ASSERT_EQ(unpacked.exit_status, 0) << ReadFileBytes(back + "/unpack.log");
  EXPECT_EQ(RecipeStep(UNPACK_CHECK, path, back).output, "");

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFileBytes(corpus + "/" + name + ".nvx") == Compress(NOVREK, "123", bytes));
    EXPECT_TRUE(ReadFileBytes(back + "/" + name) == bytes);
  }
}

}  // namespace
}  // namespace novrek::testing
