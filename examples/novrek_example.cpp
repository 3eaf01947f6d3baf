// Example user of libnovrek: judges a text, transforms it in memory and to FILE.nvx, and restores both.
#include <novrek/transform.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "novrek_example: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: novrek_example FILE   (writes FILE.nvx and FILE.back)\n");
    return 2;
  }
  const std::string path = argv[1];
  std::vector<std::uint8_t> text;
  if (!ReadWhole(path, text)) return Fail("cannot read " + path);

  // The verdict and type that `novrek 123` would take for this file.
  const novrek::TextVerdict verdict = novrek::AnalyseText(text.data(), text.size(), "123");
  if (!verdict.english) {
    std::printf("%s: not English text (entropy %.5f), left alone\n", path.c_str(), verdict.entropy);
    return 0;
  }

  // In memory: the whole transformed file, then the text back.
  const std::vector<std::uint8_t> transformed = novrek::Transform(text.data(), text.size(), verdict.spacing);
  std::vector<std::uint8_t> restored;
  if (!novrek::Restore(transformed.data(), transformed.size(), restored) || restored != text)
    return Fail("the in-memory round trip lost bytes");

  // File to file: the same bytes as in memory, and the same text back.
  novrek::FileOutcome outcome = novrek::TransformFile(path, path + ".nvx", verdict.spacing);
  if (!outcome) return Fail(path + ".nvx: " + outcome.message);
  std::vector<std::uint8_t> written;
  if (!ReadWhole(path + ".nvx", written) || written != transformed) return Fail(path + ".nvx differs from memory");
  outcome = novrek::RestoreFile(path + ".nvx", path + ".back");
  if (!outcome) return Fail(path + ".back: " + outcome.message);
  std::vector<std::uint8_t> back;
  if (!ReadWhole(path + ".back", back) || back != text) return Fail(path + ".back differs from " + path);

  std::printf("%s: entropy %.5f, type %d, %zu -> %zu bytes, restored byte for byte\n", path.c_str(),
              verdict.entropy, static_cast<int>(verdict.spacing), text.size(), transformed.size());
  return 0;
}
