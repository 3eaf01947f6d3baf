// The novrek transform as a library: English text to the transformed form and back, in memory or file to file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace novrek {

// Which spaces the transform inserts; stored as the first byte of every transformed file.
enum class Spacing : std::uint8_t {
  None = 1,                // type 1: no spaces inserted
  LineAndPunctuation = 2,  // type 2: a space after line feeds and one before ! , . : ; ?
  Line = 3,                // type 3: a space after line feeds only
};

// Whose pipeline converts: novrek's (Layered) or novrekf's (Fast). Their outputs differ only in which bytes
// after a capital count as lower-case letters; both restore to the same text.
enum class Pipeline : std::uint8_t { Layered, Fast };

// What novrek decides about a text before it converts it.
struct TextVerdict {
  bool english = false;  // novrek converts only texts that pass this test and leaves the others alone
  double entropy = 0;    // the estimate in bits per byte that novrek prints for a rejected text (0 if empty)
  Spacing spacing = Spacing::LineAndPunctuation;  // the type novrek would write the text with
};

// Judges `size` bytes as novrek judges a file of that content. `types` is novrek's first argument: one digit
// forces that type, several digits (such as "123" or "13") name the types to choose from. Throws
// std::invalid_argument for any character other than 1, 2 and 3.
TextVerdict AnalyseText(const void* text, std::size_t size, const char* types = "123");

// The whole transformed file for `size` bytes of text: the header (the type, 'N', 'V') and the body. The bytes
// are those that novrek (or novrekf, with Pipeline::Fast) writes for a file of that content when the type is
// forced. Any bytes are accepted. Throws std::invalid_argument for a type other than 1, 2 or 3.
std::vector<std::uint8_t> Transform(const void* text, std::size_t size, Spacing type,
                                    Pipeline pipeline = Pipeline::Layered);

// Whether `size` bytes start with the header of a transformed file (at least 3 bytes, type 1-3, "NV").
bool IsTransformed(const void* data, std::size_t size);

// Restores the text of a whole transformed file into `text`, byte for byte what was transformed. Returns false,
// leaving `text` empty, when the data does not start with a header; every body decodes.
bool Restore(const void* data, std::size_t size, std::vector<std::uint8_t>& text);

// The outcome of a file conversion: `message` is empty on success, else the reason, such as
// "cannot open: No such file or directory" or, for RestoreFile, "is not NOVREK-file".
struct FileOutcome {
  bool ok = false;
  std::string message;
  explicit operator bool() const { return ok; }
};

// File to file in blocks, with the programs' own file handling: the input is opened read-only, the output is
// written under a temporary name beside `output_path`, readable by its owner alone, and renamed onto it only
// when complete, so a failure leaves no partial output and an older file of that name intact, and the output
// may replace its input. The output gets the input's permission bits and times (and, when run by root, its
// owner and group); a rename that replaces a file is flushed to the disk first. Refused without any output:
// an existing output that its owner may not write ("cannot create: Permission denied"), a name too long for
// its directory ("cannot create: File name too long"), and an input whose size changed while it was read
// ("changed while it was read"). No text test is made; no console output. Calls from several threads may run
// at once, up to 64 outputs being written together; one more fails with "cannot create: Too many open files".
FileOutcome TransformFile(const std::string& input_path, const std::string& output_path, Spacing type,
                          Pipeline pipeline = Pipeline::Layered);
FileOutcome RestoreFile(const std::string& input_path, const std::string& output_path);

}  // namespace novrek
