// libFuzzer target over the decoder module's C interface. The input is a
// script of calls on up to two handles: create (any protocol index), feed
// (a chunk of the input, or null pointers and negative lengths), next (into
// an event or a null pointer), quiet, reset, destroy, detect and the name
// lookups. Every call must return the code its arguments call for, and the
// events a handle hands out must be exactly those of a C++ decoder fed the
// bytes the handle took (its noise runs joined), in order: no event lost or
// repeated by the queue, whatever the chunking.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "decode/decoder.hpp"
#include "decode/noise_runs.hpp"
#include "kavrel_decode.h"

namespace {

namespace dec = kavrel::decode;

// A broken promise is a crash the fuzzer reports with its input (and the
// line of the promise).
void require_at(bool promise, int line) {
  if (!promise) {
    std::fprintf(stderr, "broken promise at %s:%d\n", __FILE__, line);
    std::abort();
  }
}
#define require(promise) require_at((promise), __LINE__)

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, size_ - at_);
    const std::span<const std::uint8_t> s(data_ + at_, n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A handle and the C++ decoder that sees the same bytes. Building a decoder
// costs far more than a run, so each protocol's pair is kept across inputs;
// every input ends with both quiet and every event taken, so a kept pair
// starts the next input as a new one would (at a later offset).
struct Kept {
  KavrelDecoder* handle = nullptr;
  std::unique_ptr<dec::StreamDecoder> model;
  std::vector<dec::Event>* out = nullptr;  // where the model's events go
  // The model's events with its noise runs joined, as the module joins them.
  dec::NoiseRuns runs{
      {[](void* self, const dec::Event& e) { static_cast<Kept*>(self)->out->push_back(e); }, this}};
};
std::array<Kept, kavrel::kProtocolCount> kept;

// One of the script's two handles: the kept pair it uses and the events the
// handle is expected to hand out.
struct Pair {
  Kept* pair = nullptr;
  std::vector<dec::Event> expected;
  std::size_t taken = 0;  // of expected, handed out
  std::uint64_t next_offset = 0;

  [[nodiscard]] KavrelDecoder* handle() const { return pair == nullptr ? nullptr : pair->handle; }
  void attach(Kept* k) {
    pair = k;
    k->out = &expected;
    expected.clear();
    taken = 0;
    next_offset = k->model->position();
  }
};

void check_event(const KavrelDecodeEvent& got, const dec::Event& want) {
  require(got.offset == want.offset);
  require(got.length == static_cast<std::int32_t>(want.size));
  require(got.kind == static_cast<std::int32_t>(want.kind));
  const auto shown = want.view();
  require(std::memcmp(got.bytes, shown.data(), shown.size()) == 0);
  require(got.action == static_cast<std::int32_t>(kavrel::index_of(want.action)));
  require(got.address == want.address);
  require(got.pan_speed == want.speed.pan && got.tilt_speed == want.speed.tilt);
  require(got.param == want.param);
  const auto m = want.matches();
  require(got.operation == (m.empty() ? -1 : static_cast<std::int32_t>(kavrel::index_of(m[0].op))));
  std::uint64_t mask = 0;
  for (const dec::Reading& r : m) {
    mask |= std::uint64_t{1} << kavrel::index_of(r.op);
  }
  require(got.operations == mask);
  require(got.operation_count == __builtin_popcountll(mask));
}

// Takes every pending event of `p` and checks it against the model's.
void drain(Pair& p, int limit) {
  for (int k = 0; k < limit; ++k) {
    KavrelDecodeEvent e;
    std::memset(&e, 0xA5, sizeof e);
    const std::int32_t rc = KavrelDecode_Next(p.handle(), &e);
    if (p.taken == p.expected.size()) {
      require(rc == KAVREL_DECODE_NO_EVENT);
      return;
    }
    require(rc == KAVREL_DECODE_OK);
    check_event(e, p.expected[p.taken]);
    require(e.offset == p.next_offset);
    p.next_offset = e.offset + static_cast<std::uint64_t>(e.length);
    ++p.taken;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  std::array<Pair, 2> pairs;
  bool detected = false;
  while (!script.done()) {
    const std::uint8_t call = script.byte();
    Pair& p = pairs[call & 1U];
    switch ((call >> 1) % 9) {
      case 0: {  // create, on a free slot
        if (p.pair != nullptr) {
          break;
        }
        const auto protocol = static_cast<std::int32_t>(static_cast<std::int8_t>(script.byte()));
        require(KavrelDecode_Create(0, nullptr) == KAVREL_DECODE_NULL_POINTER);
        if (protocol < 0 || protocol >= KAVREL_DECODE_PROTOCOLS) {
          static int stale;  // Create must clear what *decoder held
          auto* h = reinterpret_cast<KavrelDecoder*>(&stale);
          require(KavrelDecode_Create(protocol, &h) == KAVREL_DECODE_BAD_PROTOCOL && h == nullptr);
          break;
        }
        Kept& k = kept[static_cast<std::size_t>(protocol)];
        if (&k == pairs[0].pair || &k == pairs[1].pair) {
          break;
        }
        if (k.handle == nullptr) {
          require(KavrelDecode_Create(protocol, &k.handle) == KAVREL_DECODE_OK &&
                  k.handle != nullptr);
          k.model = std::make_unique<dec::StreamDecoder>(static_cast<std::uint32_t>(protocol));
        }
        p.attach(&k);
        break;
      }
      case 1:
      case 2: {  // feed a chunk (the commonest call)
        const std::uint8_t how = script.byte();
        const std::size_t n = how % 4 == 0 ? how : how % 16;
        const auto chunk = script.take(n);
        const auto length = static_cast<std::int32_t>(chunk.size());
        std::int32_t consumed = -1;
        if (p.pair == nullptr) {
          require(KavrelDecode_Feed(nullptr, chunk.data(), length, &consumed) ==
                  KAVREL_DECODE_NULL_POINTER);
          break;
        }
        require(KavrelDecode_Feed(p.handle(), chunk.data(), length, nullptr) ==
                KAVREL_DECODE_NULL_POINTER);
        if (length > 0) {
          require(KavrelDecode_Feed(p.handle(), nullptr, length, &consumed) ==
                  KAVREL_DECODE_NULL_POINTER);
        }
        require(KavrelDecode_Feed(p.handle(), chunk.data(), -1 - length, &consumed) ==
                    KAVREL_DECODE_BAD_ARGUMENT &&
                consumed == 0);
        require(KavrelDecode_Feed(p.handle(), chunk.data(), length, &consumed) == KAVREL_DECODE_OK);
        require(consumed >= 0 && consumed <= length);
        p.pair->model->feed(chunk.first(static_cast<std::size_t>(consumed)), p.pair->runs.sink());
        break;
      }
      case 3: {  // next, a few times
        KavrelDecodeEvent e;
        if (p.pair == nullptr) {
          require(KavrelDecode_Next(nullptr, &e) == KAVREL_DECODE_NULL_POINTER);
          break;
        }
        require(KavrelDecode_Next(p.handle(), nullptr) == KAVREL_DECODE_NULL_POINTER);
        drain(p, 1 + script.byte() % 80);
        break;
      }
      case 4:  // quiet
        if (p.pair == nullptr) {
          require(KavrelDecode_Quiet(nullptr) == KAVREL_DECODE_NULL_POINTER);
          break;
        }
        require(KavrelDecode_Quiet(p.handle()) == KAVREL_DECODE_OK);
        p.pair->model->quiet(p.pair->runs.sink());
        p.pair->runs.flush();
        break;
      case 5:  // reset, now and then (it may rebuild the decoder)
        if (p.pair == nullptr) {
          require(KavrelDecode_Reset(nullptr) == KAVREL_DECODE_NULL_POINTER);
          break;
        }
        if (script.byte() != 'R') {
          break;
        }
        require(KavrelDecode_Reset(p.handle()) == KAVREL_DECODE_OK);
        p.pair->model->reset();
        p.pair->runs.clear();
        p.attach(p.pair);
        break;
      case 6:  // destroy, now and then (the next create builds anew)
        KavrelDecode_Destroy(nullptr);
        if (p.pair == nullptr || script.byte() != 'X') {
          break;
        }
        KavrelDecode_Destroy(p.pair->handle);
        p.pair->handle = nullptr;
        p.pair->model.reset();
        p.pair = nullptr;
        break;
      case 7: {  // detect, rarely (it builds and runs all 30 decoders)
        if (detected || script.byte() != 'D') {
          break;
        }
        detected = true;
        const auto bytes = script.take(script.byte());
        const auto capacity = static_cast<std::int32_t>(script.byte() % 40);
        std::array<KavrelDetectEntry, 40> ranking{};
        std::int32_t count = -1;
        std::int32_t tied = -1;
        const std::int32_t rc =
            KavrelDecode_Detect(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                ranking.data(), capacity, &count, &tied);
        require(count == KAVREL_DECODE_PROTOCOLS);
        if (capacity < KAVREL_DECODE_PROTOCOLS) {
          require(rc == KAVREL_DECODE_SMALL_BUFFER && tied == 0);
          break;
        }
        require(rc == KAVREL_DECODE_OK && tied >= 0 && tied <= count);
        std::array<bool, KAVREL_DECODE_PROTOCOLS> seen{};
        for (std::int32_t k = 0; k < count; ++k) {
          const KavrelDetectEntry& r = ranking[static_cast<std::size_t>(k)];
          require(r.protocol >= 0 && r.protocol < KAVREL_DECODE_PROTOCOLS &&
                  !seen[static_cast<std::size_t>(r.protocol)]);
          seen[static_cast<std::size_t>(r.protocol)] = true;
          require(r.score >= 0 && r.score <= 1000);
          require(k == 0 || r.score <= ranking[static_cast<std::size_t>(k) - 1].score);
          require(k >= tied || r.score == ranking[0].score);
        }
        break;
      }
      case 8: {  // names and actions at any index
        const auto i = static_cast<std::int32_t>(static_cast<std::int8_t>(script.byte()));
        const char* kind = KavrelDecode_KindName(i);
        require((kind != nullptr) == (i >= 0 && i < 4));
        const char* op = KavrelDecode_OperationName(i);
        require((op != nullptr) == (i >= 0 && i < 40));
        const char* action = KavrelDecode_ActionName(i);
        require((action != nullptr) == (i >= 0 && i < KavrelDecode_ActionCount()));
        std::int32_t a = -1;
        const std::int32_t protocol = script.byte() % 32;
        const std::int32_t rc = KavrelDecode_ActionOf(protocol, i, &a);
        if (protocol >= KAVREL_DECODE_PROTOCOLS) {
          require(rc == KAVREL_DECODE_BAD_PROTOCOL);
        } else if (i < 0 || i >= 40) {
          require(rc == KAVREL_DECODE_BAD_ARGUMENT);
        } else {
          require(rc == KAVREL_DECODE_OK && a >= 0 && a < KavrelDecode_ActionCount());
        }
        break;
      }
      default:
        break;
    }
  }
  // Both handles quiet and empty, as a kept pair must be for the next input.
  for (Pair& p : pairs) {
    if (p.pair == nullptr) {
      continue;
    }
    require(KavrelDecode_Quiet(p.handle()) == KAVREL_DECODE_OK);
    p.pair->model->quiet(p.pair->runs.sink());
    p.pair->runs.flush();
    drain(p, 1 << 30);
  }
  return 0;
}
