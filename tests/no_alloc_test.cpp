// No call allocates: the global allocation functions of this test binary are
// replaced by counting ones, and every export and encode() of every protocol
// runs over a spread of addresses and parameters while the count is armed.
//
// operator new and delete are replaced in every form. malloc and its family
// are replaced too where the C library lets a program do that safely (glibc,
// without a sanitizer that brings its own allocator).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "decode/decoder.hpp"
#include "kavrel_decode.h"
#include "support.hpp"

namespace {

// Proves that encoding and decoding take no heap memory, by counting the calls that reach this
// binary's own allocation functions. Those functions report to one shared counter, but only while
// the calling thread has its flag set. allocations_during sets the flag around a piece of code and
// returns how far the counter moved. The tests build their vectors and decoders before that call
// and look at most results after it, so the setup is not counted. One test first shows that the
// counter does react, without which a count of zero would mean nothing.
std::atomic<long> g_allocations{0};
// Per thread, so allocations made by other threads do not disturb a measurement. The constant
// initial value needs no run-time setup, which matters because the replaced functions can be
// called before main.
thread_local bool t_counting = false;

// Where malloc is replaced too, one operator new is counted twice, here through allocate and again
// inside malloc. The count therefore tells none from some and is not an exact number of blocks.
void note_allocation() noexcept {
  if (t_counting) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  note_allocation();
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a real pointer even for size 0. Hence the one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

// Over-aligned blocks come from malloc too (not every C library has
// aligned_alloc); the block's own address is kept just before the aligned one.
void* allocate_aligned(std::size_t size, std::align_val_t align) {
  note_allocation();
  // The alignment is at least that of a pointer, so the slot just before the aligned address is
  // itself aligned for the pointer stored there.
  const std::size_t a = std::max(static_cast<std::size_t>(align), alignof(void*));
  void* raw = std::malloc(size + a + sizeof(void*));
  if (raw == nullptr) {
    throw std::bad_alloc();
  }
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up to the next multiple of a. With 8-byte pointers, size 64, alignment 64 and raw at
  // 1010 hex, start is 1018, aligned is 1040 and raw is kept at 1038. The block is 136 bytes long
  // and ends at 1098, past the 1080 where the caller's bytes end.
  const std::uintptr_t aligned = (start + a - 1) / a * a;
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

// Only for blocks from allocate_aligned: for others the word before the block is not a saved
// address. Null is tested first because deleting a null pointer is allowed and there is no slot to
// read.
void free_aligned(void* p) noexcept {
  if (p != nullptr) {
    std::free(static_cast<void**>(p)[-1]);
  }
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms must report failure as null, so the bad_alloc from allocate is caught before
// it meets noexcept.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The compiler picks the align_val_t forms for types aligned beyond the default of operator new,
// and the matching deletes below must then go through free_aligned.
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t& /*tag*/) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}
// Pairs with allocate, which hands out malloc's own pointer, so plain free is right here and in
// the other forms without an alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t /*align*/) noexcept { free_aligned(p); }
void operator delete[](void* p, std::align_val_t /*align*/) noexcept { free_aligned(p); }
void operator delete(void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
  free_aligned(p);
}
void operator delete[](void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
  free_aligned(p);
}
void operator delete(void* p, std::align_val_t /*align*/, const std::nothrow_t& /*tag*/) noexcept {
  free_aligned(p);
}
void operator delete[](void* p, std::align_val_t /*align*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  free_aligned(p);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KAVREL_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(KAVREL_SANITIZED)
#define KAVREL_COUNTS_MALLOC 1
extern "C" {
// The C library's own entry points. The replacements below forward to these, since calling malloc
// from malloc would never end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
// Counted on each call, even if the block could be resized in place.
void* realloc(void* p, std::size_t size) {
  note_allocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
  note_allocation();
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
  note_allocation();
  return __libc_memalign(align, size);
}
// Reports failure through its return value and leaves *out as it was.
int posix_memalign(void** out, std::size_t align, std::size_t size) {
  note_allocation();
  void* p = __libc_memalign(align, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *out = p;
  return 0;
}
// Not counted, but replaced along with the others so that blocks go back to the allocator they
// came from.
void free(void* p) { __libc_free(p); }
}
#endif

namespace kavrel::test {
namespace {

// Counts the allocations of `body` on this thread.
template <typename Body>
long allocations_during(Body&& body) {
  // The counter is never reset, so the result is a difference. Calls must not be nested: the inner
  // one would clear the flag and the rest of the outer body would go uncounted.
  const long before = g_allocations.load();
  t_counting = true;
  body();
  t_counting = false;
  return g_allocations.load() - before;
}

// The counter is live: it sees what it is meant to catch.
TEST(NoAllocation, CounterSeesAllocations) {
  // Calling through a volatile pointer keeps the compiler from dropping an allocation whose result
  // is not needed.
  void* (*volatile new_fn)(std::size_t) = &::operator new;
  EXPECT_GE(allocations_during([&] { ::operator delete(new_fn(16)); }), 1);
  // An alignment of 64 is above the usual default for new, so this goes through allocate_aligned
  // and the modulo check below tests its rounding.
  struct alignas(64) Wide {
    std::array<std::uint8_t, 64> bytes;
  };
  Wide* (*volatile make_wide)() = [] { return new Wide{}; };
  EXPECT_GE(allocations_during([&] {
              Wide* w = make_wide();
              EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
              delete w;
            }),
            1);
#if defined(KAVREL_COUNTS_MALLOC)
  void* (*volatile malloc_fn)(std::size_t) = &std::malloc;
  EXPECT_GE(allocations_during([&] { std::free(malloc_fn(16)); }), 1);
#endif
}

TEST(NoAllocation, NoExportOrEncodeAllocates) {
  constexpr std::int32_t kAddresses[] = {0, 1, 5, 127, 254, 255, 256, 1000, -1, INT_MAX, INT_MIN};
  constexpr std::int32_t kParams[] = {0, 1, 2, 9, 63, 99, 255, 256, 257, -1, INT_MAX, INT_MIN};
  constexpr std::int32_t kProtocols[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                         22, 23, 24, 25, 26, 27, 28, 29, 30, -1, INT_MAX};
  std::vector<std::int32_t> results;
  // Room for all the results up front, as a push_back that had to grow would itself be counted.
  // The extra 1 is the call with a null buffer made once for each address.
  results.reserve(std::size(kProtocols) * kOpCount * std::size(kAddresses) *
                  (std::size(kParams) + 1));
  std::array<std::uint8_t, KAVREL_MAX_FRAME> buffer{};
  std::int32_t length = 0;
  std::uint32_t produced_frames = 0;
  const long count = allocations_during([&] {
    for (const std::int32_t protocol : kProtocols) {
      for (const Op op : kAllOps) {
        const CommandFn fn = export_of(op);
        for (const std::int32_t address : kAddresses) {
          for (const std::int32_t param : kParams) {
            results.push_back(fn(protocol, address, param, buffer.data(), &length));
            const Frame f = encode(protocol, op, address, param);
            produced_frames += produced(f.result) ? 1u : 0u;
          }
          results.push_back(fn(protocol, address, 1, nullptr, &length));
        }
      }
    }
  });
  EXPECT_EQ(count, 0);
  // Guards against an empty pass: a count of zero says little if no call had produced a frame.
  EXPECT_GT(produced_frames, 0u);
  EXPECT_TRUE(
      std::all_of(results.begin(), results.end(), [](std::int32_t r) { return r >= 0 && r <= 4; }));
}

// Once built, a decoder takes bytes, reports events, goes quiet and resets
// without allocating; so does encode() with speeds.
TEST(NoAllocation, NoDecoderFeedAllocates) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    std::vector<std::uint8_t> bytes;
    for (const Op op : kAllOps) {
      const Frame f = encode(static_cast<std::int32_t>(p), op, 3, 7);
      bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.begin() + f.size);
      // A byte that varies with the position goes between the frames, so the decoder also meets
      // input that is not part of one. It is added even when the operation gives no frame.
      bytes.push_back(static_cast<std::uint8_t>(0x5A + bytes.size()));
    }
    bytes.resize(bytes.size() + 3000, 0xFF);  // a long noise run
    decode::StreamDecoder d(p);
    std::uint64_t events = 0;
    auto sink = [&events](const decode::Event& /*event*/) { ++events; };
    const long count = allocations_during([&] {
      for (int round = 0; round < 3; ++round) {
        // The same bytes go in as one large piece and then one at a time, so both ways of feeding
        // are measured.
        d.feed(bytes, sink);
        for (const std::uint8_t b : bytes) {
          d.feed(std::span(&b, 1), sink);
        }
        d.quiet(sink);
        d.reset();
        const Frame f = encode(static_cast<std::int32_t>(p), Op::StartTurnLeft, 1, 2, Speeds{5, 6});
        events += f.size;
      }
    });
    EXPECT_EQ(count, 0) << p;
    EXPECT_GT(events, 0U);
  }
}

// The decoder module's C interface allocates only in KavrelDecode_Create:
// feeding (past a full queue), taking events, quiet and reset do not.
TEST(NoAllocation, NoDecoderModuleCallAllocatesAfterCreate) {
  for (std::int32_t p = 0; p < static_cast<std::int32_t>(kProtocolCount); ++p) {
    std::vector<std::uint8_t> bytes;
    for (int repeat = 0; repeat < 20; ++repeat) {
      for (const Op op : kAllOps) {
        const Frame f = encode(p, op, repeat, 7);
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.begin() + f.size);
      }
      bytes.push_back(0x5A);
    }
    KavrelDecoder* d = nullptr;
    ASSERT_EQ(KavrelDecode_Create(p, &d), KAVREL_DECODE_OK);
    std::uint64_t events = 0;
    const long count = allocations_during([&] {
      for (int round = 0; round < 2; ++round) {
        std::size_t at = 0;
        KavrelDecodeEvent e;
        // Feed may take fewer bytes than offered, so the loop moves on by `taken` and empties the
        // queue before offering the rest. It ends only if a feed after a drain takes at least one
        // byte.
        while (at < bytes.size()) {
          std::int32_t taken = 0;
          ASSERT_EQ(KavrelDecode_Feed(d, bytes.data() + at,
                                      static_cast<std::int32_t>(bytes.size() - at), &taken),
                    KAVREL_DECODE_OK);
          at += static_cast<std::size_t>(taken);
          while (KavrelDecode_Next(d, &e) == KAVREL_DECODE_OK) {
            ++events;
          }
        }
        ASSERT_EQ(KavrelDecode_Quiet(d), KAVREL_DECODE_OK);
        while (KavrelDecode_Next(d, &e) == KAVREL_DECODE_OK) {
          ++events;
        }
        ASSERT_EQ(KavrelDecode_Reset(d), KAVREL_DECODE_OK);
      }
    });
    // Outside the measured part and before the checks. A failed ASSERT above leaves only the
    // lambda, so the decoder is still destroyed.
    KavrelDecode_Destroy(d);
    EXPECT_EQ(count, 0) << p;
    EXPECT_GT(events, 0U);
  }
}

}  // namespace
}  // namespace kavrel::test
