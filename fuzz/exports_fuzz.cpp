// libFuzzer target over the 40 command exports: a random protocol index,
// export, camera address, parameter, buffer contents and null pointers. Every
// call must keep the whole contract:
//   - the result is 0 to 4; a null buffer or length pointer gives 1;
//   - with 1, 2 or 3 neither the buffer nor the length changes;
//   - with 0 or 4 the length is 1 to 42, the bytes are those of encode(), and
//     nothing past the length changes;
//   - result and frame agree with encode() for the same arguments.
// The frame is also written into a heap buffer of exactly its length, so the
// address sanitizer sees any byte written past it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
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
