/*
 * Opens an input, checks it and delivers its bytes in pieces. InputFile holds the descriptor,
 * for_each_chunk reads from it until a read returns 0, and read_file gathers the pieces into one
 * vector. Open, status and read failures are thrown through cannot_read, so their messages all
 * name the input in the same way.
 */
#include "tool/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/quote.hpp"
#include "tool/streams.hpp"

namespace kavrel::tool {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

#if defined(_WIN32)
// O_BINARY keeps Windows from translating line ends in the data.
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
#endif

std::string reason(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "it is a directory";
    case EBADF:
      return "it is not open for reading";
    default: {
      std::string text = std::strerror(error);
      // The text follows a colon, so "Input/output error" starts in lower case. A capital second
      // letter suggests an abbreviation, which is left alone.
      if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      }
      return text;
    }
  }
}

Failure cannot_read(const std::string& path, const std::string& why) {
  return io_error("cannot read " + input_name(path) + ": " + why);
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    if (was_closed(0)) {
      throw cannot_read(path, "it is closed");
    }
    fd_ = 0;
#if defined(_WIN32)
    ::_setmode(0, _O_BINARY);
#endif
  } else {
    do {
      fd_ = ::open(path.c_str(), kOpenFlags);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      throw cannot_read(path, reason(errno));
    }
    // Set only for a descriptor opened here, so close() leaves standard input open.
    owned_ = true;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // Saved first because closing can change errno. The explicit close is needed since the
    // destructor does not run when a constructor throws.
    const int error = errno;
    close();
    throw cannot_read(path, reason(error));
  }
  if (S_ISDIR(info.st_mode)) {
    close();
    throw cannot_read(path, "it is a directory");
  }
  if (S_ISREG(info.st_mode)) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  }
}

InputFile::~InputFile() { close(); }

void InputFile::close() noexcept {
  if (owned_ && fd_ >= 0) {
    ::close(fd_);
  }
  // Makes a second call harmless.
  fd_ = -1;
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
#if defined(_WIN32)
    // The cap keeps the count within the unsigned parameter of _read.
    const int n = ::_read(fd_, buffer.data(),
                          static_cast<unsigned>(std::min<std::size_t>(buffer.size(), kChunk)));
#else
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
#endif
    // A short read is normal for pipes; only 0 means the end. The buffer must not be empty, or 0
    // would come back before the end.
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      throw cannot_read(path_, reason(errno));
    }
  }
}

std::string input_name(const std::string& path) {
  return path == "-" ? "standard input" : quote_input(path);
}

void for_each_chunk(const std::string& path,
                    const std::function<void(std::span<const std::uint8_t>)>& piece) {
  InputFile in(path);
  std::array<std::uint8_t, kChunk> buffer{};
  for (;;) {
    const std::size_t n = in.read(buffer);
    if (n == 0) {
      return;
    }
    // The buffer is reused for the next read, so `piece` must copy what it wants to keep.
    piece(std::span<const std::uint8_t>(buffer.data(), n));
  }
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    for_each_chunk(path, [&bytes](std::span<const std::uint8_t> part) {
      bytes.insert(bytes.end(), part.begin(), part.end());
    });
  } catch (const std::bad_alloc&) {
    // Taken before the vector is emptied, so the message can say how far the read got.
    const std::size_t held = bytes.size();
    bytes = {};
    throw io_error("out of memory reading " + input_name(path) + " (after " + std::to_string(held) +
                   " bytes)");
  }
  return bytes;
}

}  // namespace kavrel::tool
