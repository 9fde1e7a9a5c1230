// libFuzzer target over the 45 exports. The 40 command exports get a random
// protocol index, export, camera address, parameter, buffer contents and null
// pointers, and every call must keep the whole contract:
//   - the result is 0 to 4; a null buffer or length pointer gives 1;
//   - with 1, 2 or 3 neither the buffer nor the length changes;
//   - with 0 or 4 the length is 1 to 42, the bytes are those of encode(), and
//     nothing past the length changes;
//   - result and frame agree with encode() for the same arguments.
// The frame is also written into a heap buffer of exactly its length, so the
// address sanitizer sees any byte written past it. The five catalogue exports
// get the same treatment: the count and version, a name or serial format
// written with its NUL and nothing past it (also into heap blocks of exactly
// KAVREL_MAX_NAME and KAVREL_MAX_FORMAT bytes), 1 and nothing written for a
// null pointer, 2 for an index or a name outside the catalogue.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue.hpp"
#include "kavrel.h"
#include "protocols/protocols.hpp"

namespace {

using Command = std::int32_t(KAVREL_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::uint8_t*,
                                           std::int32_t*);

#define KAVREL_FUZZ_FN_5(name) &::name
#define KAVREL_FUZZ_FN_4(name)                                                         \
  [](std::int32_t p, std::int32_t a, std::int32_t, std::uint8_t* f, std::int32_t* l) { \
    return ::name(p, a, f, l);                                                         \
  }
#define KAVREL_FUZZ_FN(op, name, args) Command{KAVREL_FUZZ_FN_##args(name)},
const std::array<Command, kavrel::kOpCount> kExports = {KAVREL_OPERATIONS(KAVREL_FUZZ_FN)};
#undef KAVREL_FUZZ_FN
#undef KAVREL_FUZZ_FN_4
#undef KAVREL_FUZZ_FN_5

// A broken promise is a crash the fuzzer reports with its input.
void require(bool promise) {
  if (!promise) {
    std::abort();
  }
}

constexpr std::size_t kRoom = kavrel::kMaxFrame + 22;

// Which catalogue export a fuzz input calls, after the 40 commands.
enum Catalogue : std::size_t { kNum, kVer, kName, kBRate, kBRateByName, kCatalogueExports };

// `out` holds `text` and its NUL, and past them what it held before.
template <std::size_t N>
bool holds(const std::array<char, N>& out, const std::array<char, N>& before,
           std::string_view text) {
  return text.size() < N && std::memcmp(out.data(), text.data(), text.size()) == 0 &&
         out[text.size()] == '\0' &&
         std::equal(out.begin() + static_cast<std::ptrdiff_t>(text.size() + 1), out.end(),
                    before.begin() + static_cast<std::ptrdiff_t>(text.size() + 1));
}

// Calls `fn` into a heap block of exactly `size` bytes; returns the result
// and the text written there.
template <typename Fn>
std::int32_t into_exact_block(std::size_t size, Fn fn, std::string& text) {
  const auto block = std::make_unique<char[]>(size);
  std::memset(block.get(), 0x5A, size);
  const std::int32_t result = fn(block.get());
  const char* begin = block.get();
  const auto* end = static_cast<const char*>(std::memchr(begin, '\0', size));
  text.assign(begin, end != nullptr ? end : begin);
  return result;
}

void fuzz_catalogue(std::size_t which, FuzzedDataProvider& in) {
  if (which == kNum) {
    require(GetProtocolNum() == static_cast<std::int32_t>(kavrel::kProtocolCount));
    return;
  }
  if (which == kVer) {
    require(GetProtocolVer() == kavrel::kCatalogueVersion);
    return;
  }
  const std::int32_t protocol = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>()
                                                 : in.ConsumeIntegralInRange<std::int32_t>(-2, 31);
  const auto fill = in.ConsumeIntegral<char>();
  const bool null_out = in.ConsumeProbability<float>() < 0.05F;
  const auto index = static_cast<std::uint32_t>(protocol);
  const bool inside = index < kavrel::kProtocolCount;
  std::string exact;

  if (which == kName) {
    std::array<char, KAVREL_MAX_NAME + 8> name;
    name.fill(fill);
    const auto before = name;
    const std::int32_t result = GetProtocolName(protocol, null_out ? nullptr : name.data());
    if (null_out) {
      require(result == KAVREL_NULL_POINTER && name == before);
      return;
    }
    const std::string_view want =
        inside ? kavrel::kCatalogue[index].name
               : std::string_view(kavrel::kBadIndexMessage.data(), kavrel::kBadIndexMessage.size());
    require(result == (inside ? KAVREL_OK : KAVREL_BAD_PROTOCOL));
    require(holds(name, before, want));
    require(into_exact_block(
                KAVREL_MAX_NAME, [&](char* out) { return GetProtocolName(protocol, out); },
                exact) == result &&
            exact == want);
    return;
  }

  std::array<char, KAVREL_MAX_FORMAT + 8> format;
  format.fill(fill);
  const auto before = format;
  if (which == kBRate) {
    const std::int32_t result = GetProtocolBRate(protocol, null_out ? nullptr : format.data());
    // A negative index is answered with the first entry, as hosts have always been.
    const std::uint32_t answered = protocol < 0 ? 0 : index;
    if (null_out || answered >= kavrel::kProtocolCount) {
      require(result == (null_out ? KAVREL_NULL_POINTER : KAVREL_BAD_PROTOCOL) && format == before);
      return;
    }
    const std::string_view want = kavrel::kCatalogue[answered].format;
    require(result == KAVREL_OK && holds(format, before, want));
    require(into_exact_block(
                KAVREL_MAX_FORMAT, [&](char* out) { return GetProtocolBRate(protocol, out); },
                exact) == KAVREL_OK &&
            exact == want);
    return;
  }

  // GetProtocolBRateByName: a catalogue name (sometimes with a byte changed)
  // or any text, NUL-terminated in a heap block of exactly its size.
  const bool null_name = in.ConsumeProbability<float>() < 0.05F;
  std::string name = in.ConsumeBool() ? std::string(kavrel::kCatalogue[index % 30].name)
                                      : in.ConsumeRandomLengthString(40);
  if (!name.empty() && in.ConsumeBool()) {
    name[in.ConsumeIntegralInRange<std::size_t>(0, name.size() - 1)] = in.ConsumeIntegral<char>();
  }
  const auto text = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(text.get(), name.c_str(), name.size() + 1);
  const std::int32_t result =
      GetProtocolBRateByName(null_name ? nullptr : text.get(), null_out ? nullptr : format.data());
  if (null_name || null_out) {
    require(result == KAVREL_NULL_POINTER && format == before);
    return;
  }
  // The name ends at its first NUL, as C reads it.
  const auto found = kavrel::find_protocol(std::string_view(text.get()));
  if (!found) {
    require(result == KAVREL_BAD_PROTOCOL && format == before);
    return;
  }
  const std::string_view want = kavrel::kCatalogue[*found].format;
  require(result == KAVREL_OK && holds(format, before, want));
  require(into_exact_block(
              KAVREL_MAX_FORMAT, [&](char* out) { return GetProtocolBRateByName(text.get(), out); },
              exact) == KAVREL_OK &&
          exact == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One input in eight calls a catalogue export.
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    fuzz_catalogue(in.ConsumeIntegralInRange<std::size_t>(0, kCatalogueExports - 1), in);
    return 0;
  }
  // Mostly indices near the catalogue, sometimes any 32-bit value.
  const std::int32_t protocol = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>()
                                                 : in.ConsumeIntegralInRange<std::int32_t>(-2, 31);
  const auto op_index = in.ConsumeIntegralInRange<std::size_t>(0, kavrel::kOpCount - 1);
  const auto address = in.ConsumeIntegral<std::int32_t>();
  const auto param = in.ConsumeIntegral<std::int32_t>();
  const auto fill = in.ConsumeIntegral<std::uint8_t>();
  const auto length_before = in.ConsumeIntegral<std::int32_t>();
  const bool null_buffer = in.ConsumeProbability<float>() < 0.05F;
  const bool null_length = in.ConsumeProbability<float>() < 0.05F;
  std::array<std::uint8_t, kRoom> buffer;
  buffer.fill(fill);
  const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
  std::copy_n(rest.begin(), std::min(rest.size(), buffer.size()), buffer.begin());
  const std::array<std::uint8_t, kRoom> before = buffer;

  const kavrel::Op op = kavrel::kAllOps[op_index];
  const Command fn = kExports[op_index];
  std::int32_t length = length_before;
  const std::int32_t result = fn(protocol, address, param, null_buffer ? nullptr : buffer.data(),
                                 null_length ? nullptr : &length);
  require(result >= 0 && result <= 4);

  if (null_buffer || null_length) {
    require(result == KAVREL_NULL_POINTER);
    require(length == length_before && buffer == before);
    return 0;
  }

  const kavrel::Frame want = kavrel::encode(protocol, op, address, param);
  require(result == static_cast<std::int32_t>(want.result));
  if (result == KAVREL_NULL_POINTER || result == KAVREL_BAD_PROTOCOL ||
      result == KAVREL_UNSUPPORTED) {
    require(length == length_before && buffer == before);
    return 0;
  }

  require(length >= 1 && length <= KAVREL_MAX_FRAME && length == want.size);
  const auto n = static_cast<std::size_t>(length);
  require(std::memcmp(buffer.data(), want.bytes.data(), n) == 0);
  require(std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(),
                     before.begin() + static_cast<std::ptrdiff_t>(n)));

  // Again into a heap block of exactly the frame's length.
  const auto exact = std::make_unique<std::uint8_t[]>(n);
  auto exact_length = std::make_unique<std::int32_t>(0);
  require(fn(protocol, address, param, exact.get(), exact_length.get()) == result);
  require(*exact_length == length && std::memcmp(exact.get(), want.bytes.data(), n) == 0);
  return 0;
}
