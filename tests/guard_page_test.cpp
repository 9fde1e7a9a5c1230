// A frame never touches a byte past its length: the caller's buffer is put
// right against a page the process may not touch, so a stray write or read
// past the frame (or past 42 bytes) faults instead of going unseen. The
// length variable sits against a guard page of its own.
#include <climits>

#include "support.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define KAVREL_HAS_GUARD_PAGES 1
#endif

namespace kavrel::test {
namespace {

#if defined(KAVREL_HAS_GUARD_PAGES)

// Two readable pages, each followed by a page that faults on any access.
class GuardedPages {
 public:
  GuardedPages() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      return;
    }
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + 3 * page_, page_, PROT_NONE) != 0) {
      munmap(base_, 4 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPages() {
    if (base_ != nullptr) {
      munmap(base_, 4 * page_);
    }
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  [[nodiscard]] bool ok() const { return base_ != nullptr; }
  // `size` bytes that end where the first guard page begins.
  [[nodiscard]] std::uint8_t* buffer_ending_at_guard(std::size_t size) const {
    return base_ + page_ - size;
  }
  [[nodiscard]] std::int32_t* length_at_guard() const {
    return reinterpret_cast<std::int32_t*>(base_ + 3 * page_ - sizeof(std::int32_t));
  }

 private:
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
};

constexpr std::int32_t kAddresses[] = {0, 254, 255, 256, -1, INT_MAX};
constexpr std::int32_t kParams[] = {0, 1, 255, 256, -1, INT_MIN};

// The buffer is exactly as long as the expected frame; a call that writes
// nothing gets a pointer to the guard page itself.
TEST(GuardPage, FramesEndExactlyAtTheirLength) {
  GuardedPages pages;
  ASSERT_TRUE(pages.ok());
  std::int32_t* length = pages.length_at_guard();
  for (std::int32_t protocol = -1; protocol <= 30; ++protocol) {
    for (const Op op : kAllOps) {
      for (const std::int32_t address : kAddresses) {
        for (const std::int32_t param : kParams) {
          SCOPED_TRACE(describe({protocol, op, address, param, {}}));
          const Frame want = encode(protocol, op, address, param);
          std::uint8_t* buffer = pages.buffer_ending_at_guard(want.size);
          *length = -7;
          const std::int32_t result = export_of(op)(protocol, address, param, buffer, length);
          ASSERT_EQ(result, static_cast<std::int32_t>(want.result));
          if (produced(want.result)) {
            ASSERT_EQ(*length, want.size);
            EXPECT_EQ(hex({buffer, want.size}), hex(want.view()));
          } else {
            EXPECT_EQ(*length, -7);
          }
        }
      }
    }
  }
}

// A 42-byte buffer against the guard page, pre-filled: nothing past the
// frame's length changes.
TEST(GuardPage, FortyTwoByteBufferKeepsItsTail) {
  GuardedPages pages;
  ASSERT_TRUE(pages.ok());
  std::uint8_t* buffer = pages.buffer_ending_at_guard(KAVREL_MAX_FRAME);
  std::int32_t* length = pages.length_at_guard();
  for (std::int32_t protocol = 0; protocol < 30; ++protocol) {
    for (const Op op : kAllOps) {
      for (const std::uint8_t fill : std::array<std::uint8_t, 3>{0x00, 0xAA, 0xFF}) {
        SCOPED_TRACE(describe({protocol, op, 255, 257, {}}));
        std::fill(buffer, buffer + KAVREL_MAX_FRAME, fill);
        *length = 0;
        const std::int32_t result = export_of(op)(protocol, 255, 257, buffer, length);
        const std::size_t written =
            result == 0 || result == 4 ? static_cast<std::size_t>(*length) : 0;
        ASSERT_LE(written, std::size_t{KAVREL_MAX_FRAME});
        EXPECT_TRUE(std::all_of(buffer + written, buffer + KAVREL_MAX_FRAME,
                                [fill](std::uint8_t b) { return b == fill; }));
      }
    }
  }
}

#else

TEST(GuardPage, NeedsPageProtection) { GTEST_SKIP() << "no mmap/mprotect on this platform"; }

#endif

}  // namespace
}  // namespace kavrel::test
