// Mask matching of names, and the directory search: regular files only, sorted, with or without a directory part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "directory_search.h"
#include "program_runner.h"

namespace novrek {
namespace {

TEST(MaskMatchesTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "a.b.txt", true},        // '*' runs across dots
      {"*.txt", "a.txt.bak", false},
      {"*.txt", ".txt", true},
      {"*", "README", true},
      {"*", ".hidden", true},            // hidden names match
      {"*.*", "README", false},
      {"*.*", "a.b", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", ".txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"README.TXT", "README.TXT", true},
      {"README.TXT", "readme.txt", false},  // case-sensitive
      {"*.TXT", "a.txt", false},
      {"", "a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a", "banana", true},
      {"*ab", "aab", true},
      {"a*", "a", true},
      {"**", "x", true},
      {"*?", "x", true},
      {"??", "x", false},
      {"[ab].txt", "[ab].txt", true},    // brackets are literal
      {"[ab].txt", "a.txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskMatches(c.pattern, c.name), c.matches) << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

std::vector<std::string> Names(const std::vector<FoundFile>& found) {
  std::vector<std::string> names;
  for (const FoundFile& f : found) names.push_back(f.name);
  return names;
}

// Runs FindMatches with `directory` as the current directory, restoring the old one afterwards.
std::vector<FoundFile> FindMatchesIn(const std::string& directory, const std::string& mask) {
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr) ADD_FAILURE() << "getcwd";
  if (chdir(directory.c_str()) != 0) ADD_FAILURE() << "chdir " << directory;
  std::vector<FoundFile> found = FindMatches(mask);
  if (chdir(old) != 0) ADD_FAILURE() << "chdir back";
  return found;
}

class DirectorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("b.txt", "b");
    scratch_.Write("a.txt", "a");
    scratch_.Write("B.txt", "B");
    scratch_.Write("_x.txt", "_");
    scratch_.Write(".hidden.txt", "h");
    scratch_.Write("notes.md", "n");
    ASSERT_EQ(mkdir(scratch_.PathOf("folder.txt").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a.txt", scratch_.PathOf("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("missing", scratch_.PathOf("dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("folder.txt", scratch_.PathOf("dirlink.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(scratch_.PathOf("pipe.txt").c_str(), 0644), 0);
  }
  testing::ScratchDirectory scratch_;
};

TEST_F(DirectorySearchTest, RegularFilesAndLinksSortedByteWise) {
  // Directories, links to directories and pipes never match; a link to a file does, and so does a dangling
  // link, so that opening it can say why it fails.
  const std::vector<std::string> expected = {".hidden.txt", "B.txt", "_x.txt", "a.txt",
                                             "b.txt",       "dangling.txt", "link.txt"};
  std::vector<FoundFile> found = FindMatchesIn(scratch_.path(), "*.txt");
  EXPECT_EQ(Names(found), expected);
  for (const FoundFile& f : found) EXPECT_EQ(f.path, f.name) << "a bare mask opens the bare name";
  EXPECT_EQ(Names(FindMatchesIn(scratch_.path(), "?.txt")), (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(Names(FindMatchesIn(scratch_.path(), "*.md")), (std::vector<std::string>{"notes.md"}));
  EXPECT_TRUE(FindMatchesIn(scratch_.path(), "*.doc").empty());
  EXPECT_TRUE(FindMatchesIn(scratch_.path(), "folder.txt").empty());
}

TEST_F(DirectorySearchTest, MaskWithADirectoryPart) {
  const std::string mask = scratch_.path() + "/?.txt";
  std::vector<FoundFile> found = FindMatches(mask);
  ASSERT_EQ(Names(found), (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));
  for (const FoundFile& f : found) EXPECT_EQ(f.path, scratch_.path() + "/" + f.name);
  EXPECT_TRUE(FindMatches(scratch_.path() + "/no-such-folder/*.txt").empty()) << "an unlistable directory";

  // A relative directory part: the bare name for the console, the joined path for opening.
  scratch_.Write("folder.txt/inner.txt", "i");
  std::vector<FoundFile> inner = FindMatchesIn(scratch_.path(), "folder.txt/*.txt");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].name, "inner.txt");
  EXPECT_EQ(inner[0].path, "folder.txt/inner.txt");
}

// Proves: a temporary output left by a killed run is never a match, however the mask names it, while names
// that only look alike are.
TEST_F(DirectorySearchTest, LeftoverTemporaryOutputsNeverMatch) {
  scratch_.Write(".novrek-x1Y2z3", "a torn output");
  scratch_.Write(".novrek-notes", "seven characters after the prefix");
  for (const char* mask : {"*", ".novrek-x1Y2z3", ".novrek-??????", ".*"}) {
    for (const FoundFile& f : FindMatchesIn(scratch_.path(), mask)) EXPECT_NE(f.name, ".novrek-x1Y2z3") << mask;
  }
  std::vector<std::string> all = Names(FindMatchesIn(scratch_.path(), ".novrek-*"));
  EXPECT_EQ(all, std::vector<std::string>{".novrek-notes"});
}

}  // namespace
}  // namespace novrek
