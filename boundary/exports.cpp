// The 45 flat C exports: the only code that reads the caller's pointers and
// writes the caller's memory. Below this file everything is pure.
#include <bit>
#include <cstddef>
#include <cstring>

#include "catalogue.hpp"
#include "core.hpp"
#include "kavrel.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using kavrel::Op;
using kavrel::Result;

// Copies the frame's first `size` bytes to the caller and writes nothing after
// them. The frame is read in the aligned 8-byte words the pattern renderer
// stores, so every load is served from one of those stores instead of waiting
// for them to retire; a tail shorter than a word is shifted into place in a
// register and written as overlapping pieces that end exactly at `size`.
std::uint64_t word_at(const std::uint8_t* from, std::size_t at) noexcept {
  constexpr std::size_t kShortWord = kavrel::kMaxFrame % 8;  // bytes 40 and 41
  if (at + 8 <= kavrel::kMaxFrame) {
    std::uint64_t word = 0;
    std::memcpy(&word, from + at, 8);
    return word;
  }
  std::uint16_t word = 0;
  static_assert(kShortWord == sizeof word);
  std::memcpy(&word, from + kavrel::kMaxFrame - kShortWord, kShortWord);
  return word;
}

void copy_out(const kavrel::Frame& built, std::uint8_t* frame) noexcept {
  const std::uint8_t* from = built.bytes.data();
  const std::size_t size = built.size;
  if constexpr (std::endian::native != std::endian::little) {
    std::memcpy(frame, from, size);
  } else if (size >= 8) {
    const std::size_t whole = size / 8;  // 1 to 5 whole words
    switch (whole) {
      case 5:
        std::memcpy(frame + 32, from + 32, 8);
        [[fallthrough]];
      case 4:
        std::memcpy(frame + 24, from + 24, 8);
        [[fallthrough]];
      case 3:
        std::memcpy(frame + 16, from + 16, 8);
        [[fallthrough]];
      case 2:
        std::memcpy(frame + 8, from + 8, 8);
        [[fallthrough]];
      default:
        std::memcpy(frame, from, 8);
    }
    const std::size_t rest = size % 8;
    if (rest != 0) {  // the last eight bytes, straddling two words
      const std::size_t at = whole * 8;
      const std::uint64_t last =
          (word_at(from, at - 8) >> (8 * rest)) | (word_at(from, at) << (8 * (8 - rest)));
      std::memcpy(frame + size - 8, &last, 8);
    }
  } else if (size >= 4) {
    const std::uint64_t word = word_at(from, 0);
    const auto head = static_cast<std::uint32_t>(word);
    const auto end = static_cast<std::uint32_t>(word >> (8 * (size - 4)));
    std::memcpy(frame, &head, 4);
    std::memcpy(frame + size - 4, &end, 4);
  } else if (size >= 2) {
    const std::uint64_t word = word_at(from, 0);
    const auto head = static_cast<std::uint16_t>(word);
    const auto end = static_cast<std::uint16_t>(word >> (8 * (size - 2)));
    std::memcpy(frame, &head, 2);
    std::memcpy(frame + size - 2, &end, 2);
  } else if (size == 1) {
    frame[0] = from[0];
  }
}

// Every command export: null buffer (1), null length (1), protocol index read
// as unsigned above 29 (2), no frame for the operation (3); only then is
// anything written, and only bytes 0 .. length-1. A null length pointer is a
// caller error the library answers safely with 1 instead of writing through it.
std::int32_t command(std::int32_t protocol, Op op, std::int32_t address, std::int32_t param,
                     std::uint8_t* frame, std::int32_t* length) noexcept {
  if (frame == nullptr || length == nullptr) {
    return static_cast<std::int32_t>(Result::null_pointer);
  }
  const auto index = static_cast<std::uint32_t>(protocol);
  if (index >= kavrel::kProtocolCount) {
    return static_cast<std::int32_t>(Result::bad_protocol);
  }
  kavrel::Frame built;
  const Result result = kavrel::encode_into(
      {index, op, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(param)}, built);
  if (kavrel::produced(result)) {
    copy_out(built, frame);
    *length = built.size;
  }
  return static_cast<std::int32_t>(result);
}

// Copies a catalogue string and its NUL.
void copy_string(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

}  // namespace

extern "C" {

#define KAVREL_EXPORT_5(op, name)                                                       \
  KAVREL_API std::int32_t KAVREL_CALL name(std::int32_t protocol, std::int32_t address, \
                                           std::int32_t param, std::uint8_t* frame,     \
                                           std::int32_t* length) {                      \
    return command(protocol, Op::op, address, param, frame, length);                    \
  }
#define KAVREL_EXPORT_4(op, name)                                                       \
  KAVREL_API std::int32_t KAVREL_CALL name(std::int32_t protocol, std::int32_t address, \
                                           std::uint8_t* frame, std::int32_t* length) { \
    return command(protocol, Op::op, address, 0, frame, length);                        \
  }
#define KAVREL_EXPORT(op, name, args) KAVREL_EXPORT_##args(op, name)

KAVREL_OPERATIONS(KAVREL_EXPORT)

#undef KAVREL_EXPORT
#undef KAVREL_EXPORT_4
#undef KAVREL_EXPORT_5

KAVREL_API std::int32_t KAVREL_CALL GetProtocolNum(void) {
  return static_cast<std::int32_t>(kavrel::kProtocolCount);
}

KAVREL_API std::int32_t KAVREL_CALL GetProtocolVer(void) { return kavrel::kCatalogueVersion; }

// A negative index, and also one of 30 or more, is answered with the GBK
// message and 2; nothing outside the catalogue is ever read.
KAVREL_API std::int32_t KAVREL_CALL GetProtocolName(std::int32_t protocol, char* name) {
  if (name == nullptr) {
    return static_cast<std::int32_t>(Result::null_pointer);
  }
  const auto index = static_cast<std::uint32_t>(protocol);
  if (index >= kavrel::kProtocolCount) {
    copy_string({kavrel::kBadIndexMessage.data(), kavrel::kBadIndexMessage.size()}, name);
    return static_cast<std::int32_t>(Result::bad_protocol);
  }
  copy_string(kavrel::kCatalogue[index].name, name);
  return static_cast<std::int32_t>(Result::ok);
}

// A negative index gets the first entry's format and 0, as hosts have always
// been answered; an index of 30 or more is refused with 2 and nothing written.
KAVREL_API std::int32_t KAVREL_CALL GetProtocolBRate(std::int32_t protocol, char* format) {
  if (format == nullptr) {
    return static_cast<std::int32_t>(Result::null_pointer);
  }
  if (protocol < 0) {
    protocol = 0;
  }
  if (static_cast<std::uint32_t>(protocol) >= kavrel::kProtocolCount) {
    return static_cast<std::int32_t>(Result::bad_protocol);
  }
  copy_string(kavrel::kCatalogue[static_cast<std::uint32_t>(protocol)].format, format);
  return static_cast<std::int32_t>(Result::ok);
}

KAVREL_API std::int32_t KAVREL_CALL GetProtocolBRateByName(const char* name, char* format) {
  if (format == nullptr || name == nullptr) {
    return static_cast<std::int32_t>(Result::null_pointer);
  }
  const auto index = kavrel::find_protocol(name);
  if (!index) {
    return static_cast<std::int32_t>(Result::bad_protocol);
  }
  copy_string(kavrel::kCatalogue[*index].format, format);
  return static_cast<std::int32_t>(Result::ok);
}

#if defined(_WIN32)
// The library has nothing to set up or tear down for any reason.
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
#endif

}  // extern "C"
