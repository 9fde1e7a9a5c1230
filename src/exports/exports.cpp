// The 45 flat C exports: the only code that reads the caller's pointers. They
// check the call and hand the caller's buffer to the command generated for
// the protocol and operation (command.hpp), the one writer of frames; the
// family units below are pure tables and values.
#include <cstddef>
#include <cstring>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "kavrel.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using kavrel::Op;
using kavrel::Result;

// Every command export: null buffer (1), null length (1), protocol index read
// as unsigned above 29 (2); then the protocol's command for the operation,
// which answers 3 without writing, or writes bytes 0 .. length-1 of the
// caller's buffer and the length. A null length pointer is a caller error the
// library answers safely with 1 instead of writing through it.
template <Op Operation>
std::int32_t command(std::int32_t protocol, std::int32_t address, std::int32_t param,
                     std::uint8_t* frame, std::int32_t* length) noexcept {
  if (frame == nullptr || length == nullptr) {
    return static_cast<std::int32_t>(Result::null_pointer);
  }
  const auto index = static_cast<std::uint32_t>(protocol);
  if (index >= kavrel::kProtocolCount) {
    return static_cast<std::int32_t>(Result::bad_protocol);
  }
  const kavrel::Command run = (*kavrel::kCommands[index])[kavrel::index_of(Operation)];
  return static_cast<std::int32_t>(
      run(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(param), frame, length));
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
    return command<Op::op>(protocol, address, param, frame, length);                    \
  }
#define KAVREL_EXPORT_4(op, name)                                                       \
  KAVREL_API std::int32_t KAVREL_CALL name(std::int32_t protocol, std::int32_t address, \
                                           std::uint8_t* frame, std::int32_t* length) { \
    return command<Op::op>(protocol, address, 0, frame, length);                        \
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
