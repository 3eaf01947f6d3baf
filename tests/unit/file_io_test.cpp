// Atomic outputs side by side and across threads, their modes and times, the signal cleanup of several at once,
// the checks that refuse an output name before any work, writes of several pieces at once, and which inputs'
// sizes are known.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "program_runner.h"

namespace novrek {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;

bool Write(AtomicOutputFile& output, const std::string& bytes) {
  return output.WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> TemporaryNames(const ScratchDirectory& scratch) {
  std::vector<std::string> names;
  for (const std::string& name : scratch.List())
    if (name.rfind(".novrek-", 0) == 0) names.push_back(name);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Proves: one output's Discard and destructor remove only its own temporary file; the other, open at the same
// time, still commits whole.
TEST(AtomicOutputFileTest, TwoOutputsOpenAtOnceKeepToTheirOwnFiles) {
  ScratchDirectory scratch;
  FileError failure;
  AtomicOutputFile kept;
  ASSERT_TRUE(kept.Create(scratch.PathOf("kept"), failure)) << DescribeFailure(failure);
  {
    AtomicOutputFile discarded, dropped;
    ASSERT_TRUE(discarded.Create(scratch.PathOf("discarded"), failure));
    ASSERT_TRUE(dropped.Create(scratch.PathOf("dropped"), failure));
    EXPECT_EQ(testing::TemporaryOutputs(scratch.path(), getpid()).size(), 3u);
    ASSERT_TRUE(Write(kept, "first half, "));
    ASSERT_TRUE(Write(discarded, "lost"));
    discarded.Discard();
    ASSERT_TRUE(Write(kept, "second half"));
  }  // `dropped` goes out of scope uncommitted
  EXPECT_EQ(testing::TemporaryOutputs(scratch.path(), getpid()).size(), 1u);
  ASSERT_TRUE(kept.Commit(failure)) << DescribeFailure(failure);
  EXPECT_EQ(scratch.List(), std::vector<std::string>{"kept"});
  EXPECT_EQ(scratch.Read("kept"), "first half, second half");
}

// Proves: a new output is written without a name in its directory and appears whole at Commit; a file that
// takes the name meanwhile is replaced, as an older file is, and nothing is left behind either way.
TEST(AtomicOutputFileTest, ANewOutputHasNoNameUntilCommit) {
  for (const bool taken_meanwhile : {false, true}) {
    SCOPED_TRACE(taken_meanwhile ? "the name taken meanwhile" : "a new name");
    ScratchDirectory scratch;
    FileError failure;
    AtomicOutputFile output;
    ASSERT_TRUE(output.Create(scratch.PathOf("out"), failure)) << DescribeFailure(failure);
    ASSERT_TRUE(Write(output, "complete"));
    const std::vector<std::string> names = scratch.List();
    if (names.size() == 1 && names[0].rfind(".novrek-", 0) == 0) GTEST_SKIP() << "no unnamed files here";
    EXPECT_TRUE(names.empty()) << "a name appeared before Commit";
    if (taken_meanwhile) scratch.Write("out", "someone else's");
    ASSERT_TRUE(output.Commit(failure)) << DescribeFailure(failure);
    EXPECT_EQ(scratch.List(), std::vector<std::string>{"out"});
    EXPECT_EQ(scratch.Read("out"), "complete");
    EXPECT_TRUE(testing::TemporaryOutputs(scratch.path(), getpid()).empty());
  }
}

// Proves: a large output, written in blocks and in pieces, is exactly its bytes once committed, and holds no
// more disk space than they take: what was allocated ahead of the writes is given back, for a new name and for
// a replacement alike.
TEST(AtomicOutputFileTest, ALargeOutputKeepsNoSpacePastItsEnd) {
  for (const bool replaces : {false, true}) {
    SCOPED_TRACE(replaces ? "a replacement" : "a new name");
    ScratchDirectory scratch;
    if (replaces) scratch.Write("out", "older");
    FileError failure;
    AtomicOutputFile output;
    ASSERT_TRUE(output.Create(scratch.PathOf("out"), failure)) << DescribeFailure(failure);
    std::string expected;
    for (int block = 0; block < 5; ++block) {
      const std::string bytes((1 << 20) + block * 999, static_cast<char>('a' + block));
      ASSERT_TRUE(Write(output, bytes));
      expected += bytes;
    }
    const std::string tail(300000, 't');
    const OutputPiece pieces[] = {{reinterpret_cast<const uint8_t*>(tail.data()), tail.size()},
                                  {reinterpret_cast<const uint8_t*>(expected.data()), 12345}};
    ASSERT_EQ(output.WritePieces(pieces, 2), 2u);
    expected += tail + expected.substr(0, 12345);
    ASSERT_TRUE(output.Commit(failure)) << DescribeFailure(failure);
    EXPECT_EQ(scratch.Read("out"), expected);
    struct stat info;
    ASSERT_EQ(stat(scratch.PathOf("out").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), expected.size());
    EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512, expected.size() + (256u << 10));
  }
}

// Proves: outputs created, written and committed by several threads at once all arrive whole under their own
// names, and none leaves a temporary file.
TEST(AtomicOutputFileTest, ThreadsWriteOutputsConcurrently) {
  constexpr int THREADS = 8;
  constexpr int OUTPUTS_PER_THREAD = 40;
  ScratchDirectory scratch;
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < OUTPUTS_PER_THREAD; ++i) {
        const std::string name = "out-" + std::to_string(t) + "-" + std::to_string(i);
        FileError failure;
        // Two at a time per thread, one of them thrown away.
        AtomicOutputFile output, scrap;
        bool ok = output.Create(scratch.PathOf(name), failure) && scrap.Create(scratch.PathOf(name + ".scrap"), failure);
        for (int block = 0; ok && block < 50; ++block) ok = Write(output, name + " block " + std::to_string(block) + "\n") && Write(scrap, "x");
        scrap.Discard();
        if (!(ok && output.Commit(failure))) failures[t] += name + ": " + DescribeFailure(failure) + "; ";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(scratch.List().size(), static_cast<std::size_t>(THREADS * OUTPUTS_PER_THREAD));
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < OUTPUTS_PER_THREAD; ++i) {
      const std::string name = "out-" + std::to_string(t) + "-" + std::to_string(i);
      std::string expected;
      for (int block = 0; block < 50; ++block) expected += name + " block " + std::to_string(block) + "\n";
      ASSERT_TRUE(scratch.Exists(name)) << name;
      EXPECT_EQ(scratch.Read(name), expected) << name;
    }
  }
}

// Proves: once every cleanup slot is taken (by outputs that replace older files, which have temporary names),
// Create fails with a reason and touches nothing; the outputs already open still commit, and a freed slot can
// be taken again.
TEST(AtomicOutputFileTest, MoreOutputsThanSlotsIsAFailureNotADeletion) {
  ScratchDirectory scratch;
  FileError failure;
  std::vector<std::unique_ptr<AtomicOutputFile>> open;
  for (int i = 0; i < AtomicOutputFile::MAX_OPEN_OUTPUTS; ++i) {
    scratch.Write("o" + std::to_string(i), "older");
    open.push_back(std::make_unique<AtomicOutputFile>());
    ASSERT_TRUE(open.back()->Create(scratch.PathOf("o" + std::to_string(i)), failure)) << i;
    ASSERT_TRUE(Write(*open.back(), std::to_string(i)));
  }
  scratch.Write("extra", "older");
  AtomicOutputFile extra;
  ASSERT_FALSE(extra.Create(scratch.PathOf("extra"), failure));
  EXPECT_EQ(DescribeFailure(failure), "cannot create: Too many open files");
  EXPECT_EQ(TemporaryNames(scratch).size(), static_cast<std::size_t>(AtomicOutputFile::MAX_OPEN_OUTPUTS));
  extra.Discard();
  EXPECT_EQ(TemporaryNames(scratch).size(), static_cast<std::size_t>(AtomicOutputFile::MAX_OPEN_OUTPUTS));
  EXPECT_EQ(scratch.Read("extra"), "older");

  ASSERT_TRUE(open[0]->Commit(failure));
  ASSERT_TRUE(extra.Create(scratch.PathOf("extra"), failure)) << DescribeFailure(failure);
  ASSERT_TRUE(Write(extra, "newer"));
  ASSERT_TRUE(extra.Commit(failure));
  EXPECT_EQ(scratch.Read("extra"), "newer");
  for (int i = 1; i < AtomicOutputFile::MAX_OPEN_OUTPUTS; ++i) {
    ASSERT_TRUE(open[i]->Commit(failure)) << i;
    EXPECT_EQ(scratch.Read("o" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_TRUE(TemporaryNames(scratch).empty());
}

// Proves: the temporary file is private while it is written, whatever mode the output gets; Commit with an
// input's metadata gives its permission bits (never its set-id bits) and both its times, and without one the
// umask's mode.
TEST(AtomicOutputFileTest, TemporaryIsPrivateAndCommitGivesTheInputsModeAndTimes) {
  const mode_t mask = umask(022);
  struct Case {
    mode_t input_mode;
    mode_t output_mode;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755}, {0444, 0444}, {0666, 0666}, {04755, 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE("input mode " + std::to_string(c.input_mode));
    ScratchDirectory scratch;
    scratch.Write("in", "text");
    ASSERT_EQ(chmod(scratch.PathOf("in").c_str(), c.input_mode), 0);
    const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, scratch.PathOf("in").c_str(), times, 0), 0);
    FileError failure;
    InputFile input;
    ASSERT_TRUE(input.Open(scratch.PathOf("in"), failure));
    AtomicOutputFile output;
    ASSERT_TRUE(output.Create(scratch.PathOf("out"), failure));
    ASSERT_TRUE(Write(output, "transformed"));
    const std::vector<std::string> temporary = testing::TemporaryOutputs(scratch.path(), getpid());
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(ModeOf(temporary[0]), 0600u);
    ASSERT_TRUE(output.Commit(input.Metadata(), failure)) << DescribeFailure(failure);
    struct stat info;
    ASSERT_EQ(stat(scratch.PathOf("out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.output_mode);
    EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(info.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
  }
  ScratchDirectory scratch;
  FileError failure;
  AtomicOutputFile output;
  ASSERT_TRUE(output.Create(scratch.PathOf("out"), failure));
  ASSERT_TRUE(output.Commit(failure));
  EXPECT_EQ(ModeOf(scratch.PathOf("out")), 0644u);
  umask(mask);
}

// Proves: a signal that ends the process while several outputs are open removes every temporary file and
// leaves the older file of each name.
TEST(AtomicOutputFileTest, SignalRemovesEveryOpenTemporaryFile) {
  ScratchDirectory scratch;
  scratch.Write("b", "older b");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    InstallInterruptCleanup();
    FileError failure;
    AtomicOutputFile a, b, c;
    if (!a.Create(scratch.PathOf("a"), failure) || !b.Create(scratch.PathOf("b"), failure) ||
        !c.Create(scratch.PathOf("c"), failure) || !Write(a, "a") || !Write(b, "b") || !Write(c, "c"))
      _exit(1);
    b.Discard();  // a freed slot in the middle must not stop the cleanup of those after it
    if (!b.Create(scratch.PathOf("b"), failure)) _exit(1);
    raise(SIGTERM);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(scratch.List(), std::vector<std::string>{"b"});
  EXPECT_EQ(scratch.Read("b"), "older b");
}

TEST(OutputNameChecksTest, NameLengthAgainstTheDirectoryLimit) {
  ScratchDirectory scratch;
  long longest = pathconf(scratch.path().c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {scratch.PathOf(std::string(static_cast<std::size_t>(longest), 'n')), true},
      {scratch.PathOf(std::string(static_cast<std::size_t>(longest) + 1, 'n')), false},
      {std::string(static_cast<std::size_t>(longest), 'n'), true},  // in the current directory
      {std::string(static_cast<std::size_t>(longest) + 1, 'n'), false},
      {scratch.PathOf("short"), true},
  };
  for (const Case& c : cases) {
    FileError failure;
    EXPECT_EQ(CheckOutputName(c.path, failure), c.fits) << c.path.size() << " bytes";
    if (!c.fits) {
      EXPECT_EQ(DescribeFailure(failure), "cannot create: File name too long");
    }
  }
}

// Proves: an existing regular file whose owner may not write it is not replaced, whoever runs, and no
// temporary file is made for it; names that are free, writable, links or directories are left to the rename.
TEST(OutputNameChecksTest, ReadOnlyExistingOutputIsRefused) {
  ScratchDirectory scratch;
  scratch.Write("target", "t");
  ASSERT_EQ(chmod(scratch.PathOf("target").c_str(), 0444), 0);
  const auto file_with_mode = [](mode_t mode) {
    return [mode](const std::string& path) {
      testing::WriteFileBytes(path, "older");
      chmod(path.c_str(), mode);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> arrange;
    bool replaceable;
  } cases[] = {
      {"missing", [](const std::string&) {}, true},
      {"writable", file_with_mode(0644), true},
      {"owner-write only", file_with_mode(0200), true},
      {"read-only", file_with_mode(0444), false},
      {"no permissions at all", file_with_mode(0), false},
      {"link to a read-only file", [](const std::string& path) { symlink("target", path.c_str()); }, true},
      {"directory", [](const std::string& path) { mkdir(path.c_str(), 0555); }, true},
  };
  for (const Case& c : cases) {
    const std::string path = scratch.PathOf(c.name);
    c.arrange(path);
    FileError failure;
    AtomicOutputFile output;
    EXPECT_EQ(output.Create(path, failure), c.replaceable) << c.name;
    if (!c.replaceable) {
      EXPECT_EQ(DescribeFailure(failure), "cannot create: Permission denied") << c.name;
    }
  }
  EXPECT_TRUE(TemporaryNames(scratch).empty());
}

TEST(OutputNameChecksTest, TemporaryOutputNames) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".novrek-AbC123", true},  {".novrek-zzzzzz", true},  {".novrek-000000", true},
      {".novrek-AbC12", false},  {".novrek-AbC1234", false}, {".novrek-AbC12.", false},
      {".novrek-AbC_12", false}, {"novrek-AbC123", false},  {".Novrek-AbC123", false},
      {"a.novrek-AbC123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTemporaryOutputName(c.name), c.temporary) << c.name;
}

// Proves: pieces written at once come out in order, in several calls where there are more than one call takes,
// and a write refused part way (the file-size limit, EFBIG) says how many pieces were stored whole: the file
// holds every byte up to the limit, and the piece cut there is not counted.
TEST(WritePiecesFullTest, StoresThePiecesInOrderAndCountsThoseStoredWholeBeforeAFailure) {
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {  // every seventh piece empty
    const std::size_t size = i % 7 == 3 ? 0 : static_cast<std::size_t>(10 + i);
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  std::vector<OutputPiece> pieces;
  std::string all;
  std::vector<std::size_t> ends;  // the bytes up to the end of each piece
  for (const std::string& t : texts) {
    pieces.push_back({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
    all += t;
    ends.push_back(all.size());
  }
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit unlimited;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  ScratchDirectory scratch;
  const std::string path = scratch.path() + "/out";
  // No limit; limits inside a piece, at a piece's end, at the end of the first call's 64 pieces, at 1 byte.
  for (std::size_t limit : {all.size() + 1, ends[100] - 5, ends[20], ends[63], ends[64] - 1, std::size_t{1}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    struct rlimit capped = {limit, unlimited.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    int error = -1;
    const std::size_t whole = WritePiecesFull(fd, pieces.data(), pieces.size(), error);
    setrlimit(RLIMIT_FSIZE, &unlimited);
    close(fd);
    const std::size_t kept = std::min(limit, all.size());
    EXPECT_EQ(ReadFileBytes(path), all.substr(0, kept));
    // Stored whole: the pieces that end within what the file holds, the empty ones there included.
    std::size_t expected = 0;
    while (expected < pieces.size() && ends[expected] <= kept) ++expected;
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(error, limit > all.size() ? 0 : EFBIG);
  }
  sigaction(SIGXFSZ, &old, nullptr);
}

// Proves: the kernel's pseudo file systems, named by the system's own header, are told from those whose files
// hold what their sizes say; a regular file's size is known but for a size of 0, and a sysfs file's is not,
// whatever it shows.
TEST(KnownFileSizeTest, PseudoFileSystemsAndSizesOfNothingAreUnknown) {
  constexpr uint32_t CONFIGFS = 0x62656570;  // not in <linux/magic.h>
  const struct {
    const char* name;
    uint32_t type;
    bool sizes_are_bytes;
  } cases[] = {
      {"procfs", PROC_SUPER_MAGIC, false},       {"sysfs", SYSFS_MAGIC, false},
      {"debugfs", DEBUGFS_MAGIC, false},         {"tracefs", TRACEFS_MAGIC, false},
      {"securityfs", SECURITYFS_MAGIC, false},   {"selinuxfs", SELINUX_MAGIC, false},
      {"smackfs", SMACK_MAGIC, false},           {"cgroup", CGROUP_SUPER_MAGIC, false},
      {"cgroup2", CGROUP2_SUPER_MAGIC, false},   {"resctrl", RDTGROUP_SUPER_MAGIC, false},
      {"configfs", CONFIGFS, false},             {"bpf", BPF_FS_MAGIC, false},
      {"pstore", PSTOREFS_MAGIC, false},         {"efivarfs", EFIVARFS_MAGIC, false},
      {"binfmt_misc", BINFMTFS_MAGIC, false},    {"ext4", EXT4_SUPER_MAGIC, true},
      {"xfs", XFS_SUPER_MAGIC, true},            {"btrfs", BTRFS_SUPER_MAGIC, true},
      {"tmpfs", TMPFS_MAGIC, true},              {"ramfs", RAMFS_MAGIC, true},
      {"hugetlbfs", HUGETLBFS_MAGIC, true},      {"fuse", FUSE_SUPER_MAGIC, true},
      {"nfs", NFS_SUPER_MAGIC, true},            {"overlay", OVERLAYFS_SUPER_MAGIC, true},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSystemSizesAreBytes(c.type), c.sizes_are_bytes) << c.name;

  ScratchDirectory scratch;
  scratch.Write("five", "12345");
  scratch.Write("empty", "");
  const struct {
    std::string path;
    int64_t shown;  // the size fstat gives
    int64_t known;
  } files[] = {{scratch.PathOf("five"), 5, 5}, {scratch.PathOf("empty"), 0, -1}};
  for (const auto& f : files) {
    const int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << f.path;
    EXPECT_EQ(KnownFileSize(fd, f.shown), f.known) << f.path;
    close(fd);
  }
  const char* const sysfs_file = "/sys/class/net/lo/mtu";
  const int fd = open(sysfs_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no " << sysfs_file << " to try a real sysfs file on";
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_GT(info.st_size, 0) << "a sysfs file shows a page";
  EXPECT_EQ(KnownFileSize(fd, info.st_size), -1);
  close(fd);
}

}  // namespace
}  // namespace novrek
