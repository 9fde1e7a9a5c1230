// Reading the tool's inputs, files and standard input, with every step
// checked. A missing, unreadable or closed input, a directory, a read error
// and running out of memory are each a one-line failure with exit code 1 that
// names the input ("standard input", or the path quoted). read_file() in
// cli.hpp reads a whole input the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kavrel::tool {

// An input read in chunks.
class InputFile {
 public:
  // "-" is standard input.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to buffer.size() bytes; 0 at the end of the input.
  std::size_t read(std::span<std::uint8_t> buffer);
  // The length of a regular file; none for a pipe or terminal.
  [[nodiscard]] std::optional<std::uint64_t> size() const noexcept { return size_; }

 private:
  void close() noexcept;

  std::string path_;
  int fd_ = -1;
  bool owned_ = false;
  std::optional<std::uint64_t> size_;
};

// The input read in pieces of up to 64 KiB, each handed to `piece` as it
// arrives. What `piece` throws goes through unchanged.
void for_each_chunk(const std::string& path,
                    const std::function<void(std::span<const std::uint8_t>)>& piece);

// How messages name an input: "standard input" for "-", else the path quoted.
std::string input_name(const std::string& path);

}  // namespace kavrel::tool
