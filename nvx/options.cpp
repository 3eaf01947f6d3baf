// Parsing nvx's command line with getopt_long: combined short options (-dcf), "--" and options after operands,
// as GNU tools take them.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>


namespace novrek::nvx {
namespace {

// The codes start at 256, above every value a short option's letter can have, so the switch in
// ParseArguments can take both kinds. Written uses REMOVE as the border between the two: a new
// code must come after it, never before.
enum LongOnly : int {
  REMOVE = 256,
  FILES_FROM,
  NULL_SEPARATED,
  TYPES,
  FAST,
  PROGRESS,
  NO_PROGRESS,
};

// Each entry's third field is null, so getopt_long returns the fourth as the option's code:
// "--uncompress" arrives as 'd' and needs no case of its own. An option that takes an argument and
// also has a letter needs the colon in the short option string too. The entry of zeros ends the
// table; getopt_long finds its length by it.
const option LONG_OPTIONS[] = {
    {"decompress", no_argument, nullptr, 'd'}, {"uncompress", no_argument, nullptr, 'd'},
    {"stdout", no_argument, nullptr, 'c'},     {"to-stdout", no_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'}, {"test", no_argument, nullptr, 't'},
    {"keep", no_argument, nullptr, 'k'},       {"rm", no_argument, nullptr, REMOVE},
    {"force", no_argument, nullptr, 'f'},      {"recursive", no_argument, nullptr, 'r'},
    {"files-from", required_argument, nullptr, FILES_FROM}, {"null", no_argument, nullptr, NULL_SEPARATED},
    {"types", required_argument, nullptr, TYPES}, {"fast", no_argument, nullptr, FAST},
    {"threads", required_argument, nullptr, 'T'}, {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},    {"progress", no_argument, nullptr, PROGRESS},
    {"no-progress", no_argument, nullptr, NO_PROGRESS}, {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
};

// Takes a whole decimal number from 0 to INT_MAX and leaves `threads` as it was on failure. "8"
// gives 8; "" fails because strtol moved nowhere, "8x" because text is left at `end`, "-1" by its
// sign.
bool ParseThreads(const char* text, int& threads) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would make a good number
  // fail.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return false;
  threads = static_cast<int>(value);
  return true;
}

// The option as the user wrote it, for a message: "-x", or the long option getopt_long has just read.
std::string Written(char** argv, int short_option) {
  const std::string word = optind > 0 && argv[optind - 1] != nullptr ? argv[optind - 1] : "";
  const bool long_option = word.compare(0, 2, "--") == 0;
  if (!long_option && short_option > 0 && short_option < REMOVE) return std::string("-") + static_cast<char>(short_option);
  // Drops an attached argument: "--colour=3" is named as "--colour". Without a '=' find gives
  // npos, and substr keeps the whole word.
  return word.substr(0, word.find('='));
}

}  // namespace

// The program's name sets its defaults first, so options can still change them: "unnvx -t" tests.
// Where options share a field the last one wins, as with "-d -t". Help, version and errors return
// at once, so "-h" before a wrong option still gives the help, and `options` then holds only what
// was read so far.
Request ParseArguments(int argc, char** argv, const std::string& run_as, Options& options, std::string& error) {
  if (run_as == "unnvx" || run_as == "nvxcat") options.mode = Mode::Restore;
  if (run_as == "nvxcat") options.to_stdout = true;
  // Stands before the loop so that a --types on the command line is applied after this default.
  ParseTypeArgument("123", options.types);
  opterr = 0;  // the messages are ours
  optind = 1;
  for (;;) {
    // The leading ':' makes a missing argument come back as ':' instead of '?', which gives it a
    // message of its own below. The letters followed by ':' take an argument.
    const int c = getopt_long(argc, argv, ":cdfhkqrtvVo:T:", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'c': options.to_stdout = true; break;
      case 'd': options.mode = Mode::Restore; break;
      case 't': options.mode = Mode::Test; break;
      case 'o':  // "-o -" is standard output, as the operand "-" is standard input
        if (std::strcmp(optarg, "-") == 0) options.to_stdout = true;
        else options.output = optarg;
        break;
      // Shares one flag with --rm, so "--rm -k" keeps the inputs and "-k --rm" removes them.
      case 'k': options.remove_input = false; break;
      case REMOVE: options.remove_input = true; break;
      case 'f': options.force = true; break;
      case 'r': options.recursive = true; break;
      case FILES_FROM: options.files_from = optarg; break;
      case NULL_SEPARATED: options.null_separated = true; break;
      case TYPES:
        if (!ParseTypeArgument(optarg, options.types)) {
          error = std::string("--types: '") + optarg + "' is not made of the digits 1, 2 and 3 (such as 123 or 2)";
          return Request::Wrong;
        }
        break;
      case FAST: options.fast = true; break;
      case 'T': {
        // Parsed into a local first, so that a refused number never reaches the options.
        int threads = 0;
        if (!ParseThreads(optarg, threads)) {
          error = std::string("--threads: '") + optarg + "' is not a number of threads (0 for every core)";
          return Request::Wrong;
        }
        // Even 0 fills the optional, which keeps "-T 0" distinct from no -T at all.
        options.threads = threads;
        break;
      }
      case 'q': options.verbosity = Verbosity::Quiet; break;
      case 'v': options.verbosity = Verbosity::Verbose; break;
      case PROGRESS: options.progress = ProgressChoice::On; break;
      case NO_PROGRESS: options.progress = ProgressChoice::Off; break;
      case 'h': return Request::Help;
      case 'V': return Request::Version;
      case ':':
        error = "option " + Written(argv, optopt) + " needs an argument";
        return Request::Wrong;
      default:
        error = "unknown option " + Written(argv, optopt);
        return Request::Wrong;
    }
  }
  // By default glibc's getopt_long moves operands behind the options while it scans, so they start
  // at optind in their own order: "a -d b" gives a, b. A lone "-" counts as an operand and lands
  // here too.
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  // Checked only after the loop, because --null may stand before --files-from.
  if (options.null_separated && !options.files_from) {
    error = "--null is for the names of --files-from";
    return Request::Wrong;
  }
  return Request::Run;
}

void PrintShortUsage(std::FILE* stream) {
  std::fputs("Usage: nvx [OPTION]... [FILE]...\nTry 'nvx --help' for more information.\n", stream);
}

// Printed with fputs, not as a format, so a '%' in the text would need no doubling. The defaults
// it names are set in Options and ParseArguments and must change together with it.
void PrintHelp(std::FILE* stream) {
  std::fputs(
      "Usage: nvx [OPTION]... [FILE]...\n"
      "Transform English text files for a general-purpose compressor, NAME to NAME.nvx,\n"
      "or restore them. Inputs are kept. With no FILE, or when FILE is -, standard\n"
      "input to standard output.\n"
      "\n"
      "  -d, --decompress     restore NAME.nvx to NAME (unnvx: nvx -d; nvxcat: nvx -dc)\n"
      "  -c, --stdout         write to standard output\n"
      "  -o, --output=FILE    write the output of the one operand to FILE\n"
      "  -t, --test           check that each file is a well-formed transformed file\n"
      "  -k, --keep           keep the inputs (the default)\n"
      "      --rm             remove each input once its output is complete on the disk\n"
      "  -f, --force          replace outputs; write transformed data to a terminal\n"
      "  -r, --recursive      operate on the files in directories, and below\n"
      "      --files-from=FILE  the operands, one per line, from FILE (-: stdin)\n"
      "      --null           the names of --files-from end with NUL (find -print0)\n"
      "      --types=DIGITS   the types to choose from (default 123); one forces it\n"
      "      --fast           convert with novrekf's shorter path (the same text back)\n"
      "  -T, --threads=N      N threads, 0 for one per core (default: NOVREK_THREADS,\n"
      "                       else one per core)\n"
      "  -q, --quiet          print errors only\n"
      "  -v, --verbose        name each file and what became of it\n"
      "      --progress       show the progress line even where standard error is no\n"
      "                       terminal; --no-progress: never\n"
      "  -h, --help           print this help and exit\n"
      "  -V, --version        print the version and exit\n"
      "\n"
      "A file that is not English text is left alone, or written through unchanged to\n"
      "standard output; restoring writes a stream without a transformed header through\n"
      "unchanged. Exit status: 0 when all was done, 1 on an error, 2 after warnings.\n",
      stream);
}

}  // namespace novrek::nvx
