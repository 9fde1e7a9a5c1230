// The decoder module's C interface (kavrel_decode.h): the only code of the
// module that reads the caller's arguments and writes the caller's memory.
// Each handle owns its streaming decoder and a fixed queue of events, both
// allocated by KavrelDecode_Create; nothing is allocated afterwards and
// nothing is kept outside the handles.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "core/action.hpp"
#include "core/operations.hpp"
#include "core/types.hpp"
#include "decode/decoder.hpp"
#include "decode/noise_runs.hpp"
#include "kavrel_decode.h"
#include "protocols/protocols.hpp"

namespace {

namespace dec = kavrel::decode;

// Events the handle queues. A feed takes bytes only while the events they may
// complete fit with room left for a quiet() after them (see kMaxEventsAhead),
// so the queue never overflows and always holds at least 64 events.
constexpr std::size_t kQueue = 512;
// One kMaxEventsAhead is for events still owed by bytes the decoder holds, the other for those a
// quiet() adds.
constexpr std::size_t kReserve = 2 * dec::kMaxEventsAhead + 2;  // + the noise run held
// Also means that a feed into an empty queue has room for at least 64 bytes.
static_assert(kQueue >= 64 + kReserve);

// The layout hosts compile against.
static_assert(offsetof(KavrelDecodeEvent, offset) == 0);
// Moving or resizing a field ahead of one of these stops the build, instead of letting hosts
// compiled earlier read the wrong bytes.
static_assert(offsetof(KavrelDecodeEvent, bytes) == 16);
static_assert(offsetof(KavrelDecodeEvent, operations) == 88);
static_assert(offsetof(KavrelDecodeEvent, param) == 112);
static_assert(KAVREL_DECODE_MAX_BYTES == dec::kMaxEventBytes);
static_assert(KAVREL_DECODE_PROTOCOLS == kavrel::kProtocolCount);
// to_c shifts a 64-bit one by the operation index, which is undefined from 64 up.
static_assert(kavrel::kOpCount <= 64, "operations is a 64-bit mask");

// Indexed by the kind number, so the order must follow dec::Kind.
constexpr std::array<const char*, 4> kKindNames = {"frame", "unknown", "bad-check", "noise"};

// Plain pointers to literals rather than string views, because C callers need a terminating zero.
// They are static, so callers must not free them.
constexpr std::array<const char*, kavrel::kOpCount> kOperationNames = {
#define KAVREL_C_OP_NAME(op, name, args) #name,
    KAVREL_OPERATIONS(KAVREL_C_OP_NAME)
#undef KAVREL_C_OP_NAME
};

constexpr std::array<const char*, kavrel::kActionCount> kActionNames = {
#define KAVREL_C_ACTION_NAME(a, text) text,
    KAVREL_ACTIONS(KAVREL_C_ACTION_NAME)
#undef KAVREL_C_ACTION_NAME
};

// to_c casts the kind straight to an integer; these equalities make that cast yield the header's
// constants.
static_assert(static_cast<int>(dec::Kind::frame) == KAVREL_EVENT_FRAME &&
              static_cast<int>(dec::Kind::unknown) == KAVREL_EVENT_UNKNOWN &&
              static_cast<int>(dec::Kind::bad_check) == KAVREL_EVENT_BAD_CHECK &&
              static_cast<int>(dec::Kind::noise) == KAVREL_EVENT_NOISE);

bool valid_protocol(std::int32_t protocol) noexcept {
  return protocol >= 0 && static_cast<std::size_t>(protocol) < kavrel::kProtocolCount;
}

// Fills every field it knows of afresh, because queue slots are reused and still hold an earlier
// event.
void to_c(const dec::Event& e, KavrelDecodeEvent& out) noexcept {
  out.offset = e.offset;
  out.length = static_cast<std::int32_t>(e.size);
  out.kind = static_cast<std::int32_t>(e.kind);
  // Clears the whole field first, so the bytes past the shown ones read as zero and not as
  // leftovers.
  std::memset(out.bytes, 0, sizeof out.bytes);
  const auto shown = e.view();
  std::memcpy(out.bytes, shown.data(), shown.size());
  // Stays -1, with an empty mask, when the event matches no operation.
  out.operation = -1;
  out.operation_count = 0;
  out.operations = 0;
  // Several operations can share one frame. The first match becomes the operation and the mask
  // collects them all: matches 1 and 3 give operation 1, count 2 and mask binary 1010.
  for (const dec::Reading& r : e.matches()) {
    const auto index = kavrel::index_of(r.op);
    if (out.operation < 0) {
      out.operation = static_cast<std::int32_t>(index);
    }
    // Keeps the count equal to the number of set bits when two readings name the same operation.
    if ((out.operations & (std::uint64_t{1} << index)) == 0) {
      out.operations |= std::uint64_t{1} << index;
      ++out.operation_count;
    }
  }
  out.action = static_cast<std::int32_t>(kavrel::index_of(e.action));
  out.address = e.address;
  out.pan_speed = e.speed.pan;
  out.tilt_speed = e.speed.tilt;
  out.param = e.param;
}

// Saturates instead of wrapping to a negative number: 0x80000000 becomes 0x7FFFFFFF.
std::int32_t clamp32(std::uint64_t v) noexcept {
  return v > 0x7FFFFFFFU ? 0x7FFFFFFF : static_cast<std::int32_t>(v);
}

}  // namespace

// Events travel from engine through runs into push, which converts them into the queue that
// KavrelDecode_Next empties. The sink given to runs carries this object's address, so a decoder
// must stay where it was created and not be copied or moved.
struct KavrelDecoder {
  explicit KavrelDecoder(std::uint32_t protocol) : engine(protocol), runs(queue_sink()) {}

  dec::StreamDecoder engine;
  dec::NoiseRuns runs;  // one event per noise run, however the decoder cuts it
  // A ring: the pending events start at head and wrap past the end.
  std::array<KavrelDecodeEvent, kQueue> queue{};
  std::size_t head = 0;   // the oldest pending event
  std::size_t count = 0;  // pending events
  bool lost = false;      // an event found the queue full (never expected)

  void push(const dec::Event& e) noexcept {
    // When full, the older events stay and the new one is dropped.
    if (count == kQueue) {
      lost = true;
      return;
    }
    // With head 510 and 3 pending, the new event goes to slot 513 % 512 = 1.
    to_c(e, queue[(head + count) % kQueue]);
    ++count;
  }

  // The lambda captures nothing, so the decoder reaches it through the self pointer passed
  // alongside.
  dec::Sink queue_sink() noexcept {
    return {[](void* self, const dec::Event& e) { static_cast<KavrelDecoder*>(self)->push(e); },
            this};
  }
  // What the decoder reports goes through the join of noise runs (which may
  // add one event, the run it held, to what a call reports).
  dec::Sink sink() noexcept { return runs.sink(); }
};

extern "C" {

KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Create(int32_t protocol,
                                                                 KavrelDecoder** decoder) {
  if (decoder == nullptr) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  *decoder = nullptr;
  // The output is already null here, so a caller sees no stale handle after this or a later
  // failure.
  if (!valid_protocol(protocol)) {
    return KAVREL_DECODE_BAD_PROTOCOL;
  }
  // No exception may cross into C, so whatever is thrown comes back as a result code.
  try {
    *decoder = new KavrelDecoder(static_cast<std::uint32_t>(protocol));
  } catch (...) {
    return KAVREL_DECODE_NO_MEMORY;
  }
  return KAVREL_DECODE_OK;
}

KAVREL_DECODE_API void KAVREL_DECODE_CALL KavrelDecode_Destroy(KavrelDecoder* decoder) {
  delete decoder;
}

// May take only part of the input and still return OK. The caller then drains events with
// KavrelDecode_Next and feeds again from bytes + *consumed.
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Feed(KavrelDecoder* decoder,
                                                               const uint8_t* bytes, int32_t length,
                                                               int32_t* consumed) {
  // A null bytes pointer is accepted only with length 0.
  if (decoder == nullptr || consumed == nullptr || (bytes == nullptr && length != 0)) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  *consumed = 0;
  if (length < 0) {
    return KAVREL_DECODE_BAD_ARGUMENT;
  }
  const auto total = static_cast<std::size_t>(length);
  std::size_t taken = 0;
  try {
    // The condition guarantees a room of at least 1, so each pass makes progress.
    while (taken < total && decoder->count + kReserve < kQueue) {
      // n bytes complete at most n + kMaxEventsAhead events; kReserve keeps
      // room for those of the bytes held and for a quiet() after them.
      const std::size_t room = kQueue - kReserve - decoder->count;
      // Room is worked out anew on each pass, since a chunk may yield fewer events than bytes.
      // Were kReserve 100 with 400 events pending, room would be 12 and a 50-byte input would
      // start with 12 bytes.
      const std::size_t n = room < total - taken ? room : total - taken;
      decoder->engine.feed(std::span<const std::uint8_t>(bytes + taken, n), decoder->sink());
      // Counted only after feed returns, so a chunk that throws is not reported as consumed.
      taken += n;
    }
  } catch (...) {
    *consumed = static_cast<std::int32_t>(taken);
    return KAVREL_DECODE_NO_MEMORY;
  }
  *consumed = static_cast<std::int32_t>(taken);
  return KAVREL_DECODE_OK;
}

KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Quiet(KavrelDecoder* decoder) {
  if (decoder == nullptr) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  try {
    // The order matters: quiet() may report more noise that joins the held run, and flush() then
    // releases that run as an event.
    decoder->engine.quiet(decoder->sink());
    decoder->runs.flush();
  } catch (...) {
    return KAVREL_DECODE_NO_MEMORY;
  }
  return KAVREL_DECODE_OK;
}

KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Next(KavrelDecoder* decoder,
                                                               KavrelDecodeEvent* event) {
  if (decoder == nullptr || event == nullptr) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  // An empty queue leaves *event untouched.
  if (decoder->count == 0) {
    return KAVREL_DECODE_NO_EVENT;
  }
  *event = decoder->queue[decoder->head];
  // Slot 511 is followed by slot 0.
  decoder->head = (decoder->head + 1) % kQueue;
  --decoder->count;
  return KAVREL_DECODE_OK;
}

KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Reset(KavrelDecoder* decoder) {
  if (decoder == nullptr) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  try {
    // Done first, so if it throws, the held run and the pending events are still in place.
    decoder->engine.reset();
  } catch (...) {
    return KAVREL_DECODE_NO_MEMORY;
  }
  // Discards the held noise run, where flush() would queue it as an event.
  decoder->runs.clear();
  // Pending events are dropped by resetting the indices alone; push overwrites the slots later.
  decoder->head = 0;
  decoder->count = 0;
  decoder->lost = false;
  return KAVREL_DECODE_OK;
}

// Needs no handle and keeps nothing between calls.
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Detect(const uint8_t* bytes,
                                                                 int32_t length,
                                                                 KavrelDetectEntry* ranking,
                                                                 int32_t capacity, int32_t* count,
                                                                 int32_t* tied) {
  if (count == nullptr || tied == nullptr || (bytes == nullptr && length != 0) ||
      (ranking == nullptr && capacity != 0)) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  *count = 0;
  *tied = 0;
  if (length < 0 || capacity < 0) {
    return KAVREL_DECODE_BAD_ARGUMENT;
  }
  constexpr auto kAll = static_cast<std::int32_t>(kavrel::kProtocolCount);
  // A null ranking with capacity 0 gets this far, so a caller can ask for the needed size, 30
  // entries, before allocating.
  if (capacity < kAll) {
    *count = kAll;
    return KAVREL_DECODE_SMALL_BUFFER;
  }
  dec::Ranking r;
  try {
    r = dec::detect(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
  } catch (...) {
    return KAVREL_DECODE_NO_MEMORY;
  }
  for (std::size_t k = 0; k < kavrel::kProtocolCount; ++k) {
    const dec::Score& s = r.ranking[k];
    // Filled by position, so this order must match the fields of KavrelDetectEntry.
    ranking[k] = {clamp32(s.protocol), clamp32(s.permille),  clamp32(s.frames),
                  clamp32(s.unknown),  clamp32(s.bad_check), clamp32(s.noise_bytes),
                  clamp32(s.addresses)};
  }
  *count = kAll;
  *tied = clamp32(r.tied);
  return KAVREL_DECODE_OK;
}

// A number outside the table gives null, not an empty string.
KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_KindName(int32_t kind) {
  return kind >= 0 && static_cast<std::size_t>(kind) < kKindNames.size()
             ? kKindNames[static_cast<std::size_t>(kind)]
             : nullptr;
}

KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_OperationName(int32_t operation) {
  return operation >= 0 && static_cast<std::size_t>(operation) < kOperationNames.size()
             ? kOperationNames[static_cast<std::size_t>(operation)]
             : nullptr;
}

KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_ActionName(int32_t action) {
  return action >= 0 && static_cast<std::size_t>(action) < kActionNames.size()
             ? kActionNames[static_cast<std::size_t>(action)]
             : nullptr;
}

// Lets a host walk the action names from 0 to 35 without building the number in.
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_ActionCount(void) {
  return static_cast<std::int32_t>(kActionNames.size());
}

// Answers for the given protocol, whose action may differ from the one the export's name suggests.
// *action is written only on success.
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_ActionOf(int32_t protocol,
                                                                   int32_t operation,
                                                                   int32_t* action) {
  if (action == nullptr) {
    return KAVREL_DECODE_NULL_POINTER;
  }
  if (!valid_protocol(protocol)) {
    return KAVREL_DECODE_BAD_PROTOCOL;
  }
  if (operation < 0 || static_cast<std::size_t>(operation) >= kavrel::kOpCount) {
    return KAVREL_DECODE_BAD_ARGUMENT;
  }
  *action = static_cast<std::int32_t>(kavrel::index_of(kavrel::action_of(
      static_cast<std::uint32_t>(protocol), kavrel::kAllOps[static_cast<std::size_t>(operation)])));
  return KAVREL_DECODE_OK;
}

}  // extern "C"
