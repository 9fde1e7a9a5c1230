// Kavrel.dll as a 32-bit Windows host uses it: loaded by file name at run
// time, its exports resolved by name and by ordinal, and called as cdecl
// functions with 32-bit arguments. Nothing of the library is linked in.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kavrel.h"

#if !defined(__i386__)
#error "Kavrel.dll is a 32-bit module; build this host for i386"
#endif

namespace {

// The module's export list: ordinal i is the i-th name in byte order.
constexpr std::array<const char*, 45> kExports = {"ClearPreset",
                                                  "GetProtocolBRate",
                                                  "GetProtocolBRateByName",
                                                  "GetProtocolName",
                                                  "GetProtocolNum",
                                                  "GetProtocolVer",
                                                  "GoToPreset",
                                                  "SetPreset",
                                                  "SwitchOff",
                                                  "SwitchOn",
                                                  "TurnLightOff",
                                                  "TurnLightOn",
                                                  "TurnSweeperOff",
                                                  "TurnSweeperOn",
                                                  "YT_StartTurnAuto",
                                                  "YT_StartTurnBig",
                                                  "YT_StartTurnBottomLeft",
                                                  "YT_StartTurnBottomRight",
                                                  "YT_StartTurnDown",
                                                  "YT_StartTurnFoucsFar",
                                                  "YT_StartTurnFoucsNear",
                                                  "YT_StartTurnLeft",
                                                  "YT_StartTurnRight",
                                                  "YT_StartTurnRoomSmall",
                                                  "YT_StartTurnRoomWide",
                                                  "YT_StartTurnSmall",
                                                  "YT_StartTurnTopLeft",
                                                  "YT_StartTurnTopRight",
                                                  "YT_StartTurnUp",
                                                  "YT_StopTurnAuto",
                                                  "YT_StopTurnBig",
                                                  "YT_StopTurnBottomLeft",
                                                  "YT_StopTurnBottomRight",
                                                  "YT_StopTurnDown",
                                                  "YT_StopTurnFoucsFar",
                                                  "YT_StopTurnFoucsNear",
                                                  "YT_StopTurnLeft",
                                                  "YT_StopTurnRight",
                                                  "YT_StopTurnRoomSmall",
                                                  "YT_StopTurnRoomWide",
                                                  "YT_StopTurnSmall",
                                                  "YT_StopTurnTopLeft",
                                                  "YT_StopTurnTopRight",
                                                  "YT_StopTurnUp",
                                                  "YT_TurnOver"};

// The command exports without a command parameter.
constexpr std::array<std::string_view, 5> kFourArgumentCommands = {
    "YT_TurnOver", "TurnLightOn", "TurnLightOff", "TurnSweeperOn", "TurnSweeperOff"};

// Commands are recognised by exclusion: five of the 45 names start with GetProtocol and are
// catalogue queries, and the other 40 take a protocol, an address and an output buffer with its
// length.
bool is_command(std::string_view name) { return !name.starts_with("GetProtocol"); }

// Chooses between the Command5 and Command4 signatures. It is meaningful only for names that pass
// is_command, since a catalogue name is not in the list either and would also return true.
bool takes_param(std::string_view name) {
  return std::find(kFourArgumentCommands.begin(), kFourArgumentCommands.end(), name) ==
         kFourArgumentCommands.end();
}

// How a host declares the exports it calls.
using Command5 = std::int32_t(KAVREL_CALL*)(std::int32_t protocol, std::int32_t address,
                                            std::int32_t param, std::uint8_t* frame,
                                            std::int32_t* length);
using Command4 = std::int32_t(KAVREL_CALL*)(std::int32_t protocol, std::int32_t address,
                                            std::uint8_t* frame, std::int32_t* length);
using CountFn = std::int32_t(KAVREL_CALL*)();
using StringByIndexFn = std::int32_t(KAVREL_CALL*)(std::int32_t protocol, char* out);
using StringByNameFn = std::int32_t(KAVREL_CALL*)(const char* name, char* out);

// Calls `fn` with `count` 32-bit arguments pushed right to left, as a cdecl
// caller does, and reports how many bytes of them are still on the stack when
// it returns. A cdecl callee leaves all of them for the caller to remove; a
// callee that pops its own arguments (stdcall) leaves none, and a host built
// for cdecl would then unbalance its stack on every call.
std::int32_t call_pushing(FARPROC fn, const std::uint32_t* args, std::uint32_t count,
                          std::uint32_t& left_on_stack) {
  std::int32_t result;
  // The assembly changes ecx, so a copy of count goes in; the same register brings back the number
  // of bytes left on the stack.
  std::uint32_t counter = count;
  // esi keeps the stack pointer from before the pushes. The loop pushes args[count - 1] first and
  // args[0] last, so the first argument lies next to the return address; a count of 0 pushes
  // nothing and does not read args. After the call, esi - esp is what the callee left, 5 * 4 = 20
  // bytes for a five-argument cdecl export, and esp is then restored from esi under either
  // convention. esi survives the call because i386 callees preserve it.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%ebx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%edx\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "+c"(counter), "+d"(fn)
      : "b"(args)
      : "esi", "memory", "cc");
  left_on_stack = counter;
  return result;
}

// A pointer fits in 32 bits here because the build is held to i386. word(nullptr) picks this
// overload, since nullptr does not convert to an integer parameter.
std::uint32_t word(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }
std::uint32_t word(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Puts a space between bytes and none at the ends, so n bytes give 3n - 1 characters; a size of 0
// gives an empty string.
std::string hex(const std::uint8_t* bytes, std::int32_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::int32_t i = 0; i < size; ++i) {
    if (i > 0) {
      s += ' ';
    }
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0x0F];
  }
  return s;
}

using Buffer = std::array<std::uint8_t, 64>;

Buffer filled(std::uint8_t value) {
  Buffer b;
  b.fill(value);
  return b;
}

// Holds one reference to the module for the length of a test. Lookups by name and by ordinal go
// through module_, and get() turns the untyped address into the function type that the test names.
class HostDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("Kavrel.dll");
    // A fatal failure here makes GoogleTest skip the test body, so no lookup runs with a null
    // module.
    ASSERT_NE(module_, nullptr) << "LoadLibraryA failed, error " << GetLastError();
  }

  // GoogleTest runs TearDown even after a fatal failure in SetUp, so module_ may be null here. A
  // test that frees the module itself also sets it to null.
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_NE(FreeLibrary(module_), 0);
    }
  }

  FARPROC by_name(const char* name) const { return GetProcAddress(module_, name); }
  // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose high word is zero, which
  // is how GetProcAddress tells an ordinal from a name.
  FARPROC by_ordinal(std::uint16_t ordinal) const {
    return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
  }

  template <typename Fn>
  Fn get(const char* name) const {
    const FARPROC proc = by_name(name);
    // ASSERT returns without a value, so it cannot be used in a function that returns Fn.
    EXPECT_NE(proc, nullptr) << name;
    // The cast checks nothing: Fn has to match the export's arguments and its cdecl convention.
    // GCC accepts void (*)() as a neutral step between function types without a mismatch warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
  }

  HMODULE module_ = nullptr;
};

TEST_F(HostDll, ExportListIsInByteOrder) {
  for (std::size_t i = 1; i < kExports.size(); ++i) {
    // Strictly less also rules out duplicates. The ordinal test uses a name's position as its
    // ordinal, so a misplaced entry would break that mapping.
    EXPECT_LT(std::strcmp(kExports[i - 1], kExports[i]), 0) << kExports[i];
  }
}

TEST_F(HostDll, ExportsResolveByNameAndOrdinalAlike) {
  // Ordinals start at 1 and the array at 0: ordinal 1 is ClearPreset and ordinal 45 is
  // YT_TurnOver.
  for (std::uint16_t ordinal = 1; ordinal <= kExports.size(); ++ordinal) {
    const char* name = kExports[ordinal - 1u];
    SCOPED_TRACE(std::to_string(ordinal) + " " + name);
    const FARPROC named = by_name(name);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(by_ordinal(ordinal), named);
  }
  // Nothing beyond the 45: no further ordinal, no entry point, no decorated names.
  EXPECT_EQ(by_ordinal(46), nullptr);
  // The @20 is the stdcall decoration for five arguments of four bytes. The lower-case name shows
  // that lookup is case-sensitive.
  for (const char* name : {"DllMain", "DllMain@12", "_YT_StartTurnLeft", "YT_StartTurnLeft@20",
                           "_GetProtocolNum@0", "yt_startturnleft"}) {
    EXPECT_EQ(by_name(name), nullptr) << name;
  }
}

// Every export takes its arguments as 32-bit values pushed right to left and
// leaves them for the caller to remove. The results show each argument was
// read from its own slot: a bad index in the first gives 2, a null buffer in
// the fourth (five-argument exports) or third (four-argument ones) gives 1.
TEST_F(HostDll, EveryExportIsCdecl) {
  // One length and one buffer serve the whole loop, since the command calls in it are all meant to
  // fail and must leave both as they are.
  std::int32_t length = 77;
  Buffer buffer = filled(0xAA);
  std::array<char, 32> text{};
  for (const char* name : kExports) {
    SCOPED_TRACE(name);
    const FARPROC fn = by_name(name);
    ASSERT_NE(fn, nullptr);
    std::uint32_t left = 0;
    if (is_command(name)) {
      if (takes_param(name)) {
        // 30 is the first index past the catalogue, whose 30 entries run from 0 to 29.
        const std::uint32_t bad_index[] = {word(30), word(0), word(1), word(buffer.data()),
                                           word(&length)};
        EXPECT_EQ(call_pushing(fn, bad_index, 5, left), KAVREL_BAD_PROTOCOL);
        EXPECT_EQ(left, 20u);
        // 99 is out of range too, yet the null-pointer answer is expected, so the export has to
        // look at the buffer before the index.
        const std::uint32_t null_buffer[] = {word(99), word(0), word(1), word(nullptr),
                                             word(&length)};
        EXPECT_EQ(call_pushing(fn, null_buffer, 5, left), KAVREL_NULL_POINTER);
        EXPECT_EQ(left, 20u);
      } else {
        const std::uint32_t bad_index[] = {word(30), word(0), word(buffer.data()), word(&length)};
        EXPECT_EQ(call_pushing(fn, bad_index, 4, left), KAVREL_BAD_PROTOCOL);
        EXPECT_EQ(left, 16u);
        const std::uint32_t null_buffer[] = {word(99), word(0), word(nullptr), word(&length)};
        EXPECT_EQ(call_pushing(fn, null_buffer, 4, left), KAVREL_NULL_POINTER);
        EXPECT_EQ(left, 16u);
      }
    } else if (std::string_view(name) == "GetProtocolNum") {
      // With a count of 0 the null args pointer is not read, and there are no argument bytes to
      // check in left.
      EXPECT_EQ(call_pushing(fn, nullptr, 0, left), 30);
    } else if (std::string_view(name) == "GetProtocolVer") {
      EXPECT_EQ(call_pushing(fn, nullptr, 0, left), 256);
    } else if (std::string_view(name) == "GetProtocolBRateByName") {
      const std::uint32_t args[] = {word("PELCO-D"), word(text.data())};
      EXPECT_EQ(call_pushing(fn, args, 2, left), KAVREL_OK);
      EXPECT_EQ(left, 8u);
      EXPECT_STREQ(text.data(), ",n,8,1");
    } else {
      const std::uint32_t args[] = {word(6), word(text.data())};
      EXPECT_EQ(call_pushing(fn, args, 2, left), KAVREL_OK);
      EXPECT_EQ(left, 8u);
      // Only GetProtocolName and GetProtocolBRate reach this branch; index 6 must give the same
      // text as the lookup by the name PELCO-D above.
      EXPECT_STREQ(text.data(), std::string_view(name) == "GetProtocolName" ? "PELCO-D" : ",n,8,1");
    }
  }
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer, filled(0xAA));
}

// Frames of the seven-byte FF family, through typed cdecl pointers.
TEST_F(HostDll, PelcoDFamilyFrames) {
  struct Case {
    const char* name;
    std::int32_t protocol, address, param;
    const char* frame;
  };
  // Byte 1 is the low byte of address + 1, and the last byte is the low byte of the sum of bytes 1
  // to 5: 01 + 00 + 04 + 17 + 00 = 1C in the first row. Preset 257 is cut to 01 and -1 to FF,
  // where 01 + 03 + FF = 102 + 1 leaves 03. The protocol 8 case returns two complete frames, each
  // with its own checksum.
  const Case cases[] = {
      {"YT_StartTurnLeft", 6, 0, 0, "FF 01 00 04 17 00 1C"},
      {"YT_StartTurnLeft", 6, 255, 0, "FF 00 00 04 17 00 1B"},
      {"YT_StartTurnLeft", 6, 256, 0, "FF 01 00 04 17 00 1C"},
      {"YT_StartTurnLeft", 6, -1, 0, "FF 00 00 04 17 00 1B"},
      {"YT_StopTurnLeft", 6, 0, 0x7FFFFFFF, "FF 01 00 00 00 00 01"},
      {"YT_StartTurnTopLeft", 6, 0, 0, "FF 01 00 0C 17 17 3B"},
      {"YT_StartTurnAuto", 6, 0, 0, "FF 01 90 00 00 00 91"},
      {"SetPreset", 2, 0, 257, "FF 01 00 03 00 01 05"},
      {"SetPreset", 2, 0, -1, "FF 01 00 03 00 FF 03"},
      {"YT_StartTurnTopLeft", 8, 0, 0, "FF 01 00 02 30 30 63 FF 01 00 04 30 30 65"},
      {"YT_TurnOver", 2, 0, 0, "FF 01 00 07 00 21 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " protocol " + std::to_string(c.protocol) + " address " +
                 std::to_string(c.address) + " param " + std::to_string(c.param));
    Buffer buffer = filled(0xAA);
    std::int32_t length = 77;
    // The pointer type must follow the signature: a four-argument export called with five would
    // find the parameter in the slot where it expects the buffer.
    const std::int32_t result =
        takes_param(c.name)
            ? get<Command5>(c.name)(c.protocol, c.address, c.param, buffer.data(), &length)
            : get<Command4>(c.name)(c.protocol, c.address, buffer.data(), &length);
    ASSERT_EQ(result, KAVREL_OK);
    // Seven bytes make 20 characters and fourteen make 41. The check is fatal, so hex() does not
    // run with a length that disagrees with the expected frame.
    ASSERT_EQ(length * 3 - 1, static_cast<std::int32_t>(std::strlen(c.frame)));
    EXPECT_EQ(hex(buffer.data(), length), c.frame);
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(),
                            [](std::uint8_t b) { return b == 0xAA; }));
  }
}

TEST_F(HostDll, FailuresLeaveBufferAndLengthAlone) {
  const auto start_left = get<Command5>("YT_StartTurnLeft");
  const auto sweeper_on = get<Command4>("TurnSweeperOn");
  Buffer buffer = filled(0xAA);
  std::int32_t length = 77;
  // 6 is a valid index and the other two are not, yet all three give the same answer: the null
  // check comes before the index check.
  for (const std::int32_t protocol : {6, 99, -1}) {
    EXPECT_EQ(start_left(protocol, 0, 0, nullptr, &length), KAVREL_NULL_POINTER);
  }
  for (const std::int32_t protocol : {30, -1}) {
    EXPECT_EQ(start_left(protocol, 0, 0, buffer.data(), &length), KAVREL_BAD_PROTOCOL);
  }
  // Index 6 is valid, so this answer is about the command and not the protocol.
  EXPECT_EQ(sweeper_on(6, 0, buffer.data(), &length), KAVREL_UNSUPPORTED);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer, filled(0xAA));
}

TEST_F(HostDll, CatalogueAnswers) {
  EXPECT_EQ(get<CountFn>("GetProtocolNum")(), 30);
  EXPECT_EQ(get<CountFn>("GetProtocolVer")(), 256);

  std::array<char, 32> text;
  // With no zero byte in the array beforehand, the text ends in the right place only if the export
  // writes the terminator itself.
  text.fill('#');
  // Unlike the commands, this query writes output on a bad index: the caller gets the error code
  // and a message in place of the name.
  EXPECT_EQ(get<StringByIndexFn>("GetProtocolName")(-1, text.data()), KAVREL_BAD_PROTOCOL);
  // Written as byte escapes so that the 18 expected bytes do not depend on this source file's
  // encoding.
  const std::string message =
      "\xCE\xB4\xD5\xFD\xC8\xB7\xD1\xA1\xD4\xF1\xD0\xAD\xD2\xE9\xD0\xF2\xBA\xC5";
  // The explicit length of 19 brings the terminator into the comparison; the byte after it must
  // still be the fill.
  EXPECT_EQ(std::string(text.data(), 19), message + '\0');
  EXPECT_EQ(text[19], '#');

  text.fill('#');
  EXPECT_EQ(get<StringByIndexFn>("GetProtocolName")(6, text.data()), KAVREL_OK);
  EXPECT_STREQ(text.data(), "PELCO-D");
  text.fill('#');
  EXPECT_EQ(get<StringByNameFn>("GetProtocolBRateByName")("PELCO-D", text.data()), KAVREL_OK);
  EXPECT_STREQ(text.data(), ",n,8,1");
}

// Receives the export's address as the thread argument and returns its result as the exit code.
// CreateThread requires the WINAPI convention here, while the inner call is cdecl through CountFn.
DWORD WINAPI call_from_thread(LPVOID fn) {
  return static_cast<DWORD>(reinterpret_cast<CountFn>(fn)());
}

// DllMain accepts process and thread attach and detach: the module loads
// again after being freed, serves calls from threads started while it is
// loaded, and really goes away when its last reference is freed.
TEST_F(HostDll, LoadsAndUnloadsRepeatedly) {
  // Releases the reference taken in SetUp; module_ is then cleared so that TearDown does not free
  // it a second time.
  ASSERT_NE(FreeLibrary(module_), 0);
  module_ = nullptr;
  // GetModuleHandleA does not load the module or take a reference, so null shows that it is gone.
  EXPECT_EQ(GetModuleHandleA("Kavrel.dll"), nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const HMODULE module = LoadLibraryA("Kavrel.dll");
    ASSERT_NE(module, nullptr);
    // A second load returns the same handle and raises the reference count to two, so the
    // FreeLibrary after it leaves the module loaded for the thread.
    EXPECT_EQ(LoadLibraryA("Kavrel.dll"), module);
    EXPECT_NE(FreeLibrary(module), 0);
    void* const count = reinterpret_cast<void*>(GetProcAddress(module, "GetProtocolNum"));
    ASSERT_NE(count, nullptr);
    const HANDLE thread = CreateThread(nullptr, 0, call_from_thread, count, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The exit code is the export's result only once the thread has ended; the ten-second limit
    // keeps a stuck thread from hanging the test.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_NE(GetExitCodeThread(thread, &code), 0);
    EXPECT_EQ(code, 30u);
    CloseHandle(thread);
    // This drops the last reference, so it has to come after the wait: a thread still running code
    // in an unloaded module would crash.
    EXPECT_NE(FreeLibrary(module), 0);
    EXPECT_EQ(GetModuleHandleA("Kavrel.dll"), nullptr);
  }
}

}  // namespace
