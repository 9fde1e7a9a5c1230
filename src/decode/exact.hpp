// Exact matching against the encoders (the first decoder, kept while the
// structural one is built). Splitting a captured byte stream into the frames of one protocol,
// derived from the encoders: a frame is named by the operations, camera addresses and parameters
// whose encoding reproduces its bytes exactly, so the decoder can never disagree with the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocols/protocols.hpp"

namespace kavrel::decode {

// One reading of a frame. The address and parameter are the lowest values in
// 0..255 that reproduce the bytes; `has_address` / `has_param` say whether the
// operation's frames depend on them at all.
struct Match {
  Op op;
  std::uint32_t address;
  std::uint32_t param;
  bool has_address;
  bool has_param;
  Result result;
};

// A run of the stream: a frame (matches not empty, one entry per operation
// whose frame is these bytes, in canonical order) or bytes that match nothing.
struct Decoded {
  std::size_t offset;
  std::size_t size;
  std::vector<Match> matches;

  [[nodiscard]] bool matched() const noexcept { return !matches.empty(); }
};

// Built once per protocol (a few thousand encodings, a few milliseconds), then
// reused for any number of streams.
class Decoder {
 public:
  explicit Decoder(std::uint32_t protocol);

  // The stream as frames and unmatched runs, in order, covering every byte.
  // At each offset the longest frame wins (a two-frame diagonal over its
  // first half); bytes that start no frame gather into unmatched runs.
  [[nodiscard]] std::vector<Decoded> decode(std::span<const std::uint8_t> bytes) const;

  // Every reading of the longest frame starting at bytes[0]; empty if none.
  [[nodiscard]] std::vector<Match> match(std::span<const std::uint8_t> bytes,
                                         std::size_t& size) const;

  [[nodiscard]] std::uint32_t protocol() const noexcept { return protocol_; }

 private:
  struct OpModel {
    Op op;
    bool supported = false;
    bool has_address = false;
    bool has_param = false;
    bool size_varies = false;                           // the length depends on the parameter
    std::array<bool, kMaxFrame> param_mask{};           // offsets that depend on the parameter
    std::size_t hint_at = kMaxFrame;                    // the most telling parameter offset
    bool hint_exact = false;                            // ... and its byte ignores the address
    std::array<std::vector<std::uint8_t>, 256> hint{};  // byte there -> parameters giving it
  };
  struct Template {
    std::uint8_t op;
    std::uint8_t address;
    Frame frame;  // at parameter 0
  };

  [[nodiscard]] bool find_param(const OpModel& m, std::uint32_t address,
                                std::span<const std::uint8_t> bytes, std::uint32_t& param,
                                Frame& frame) const;

  std::uint32_t protocol_;
  std::vector<OpModel> ops_;
  std::vector<Template> templates_;
  void build_index();

  // Templates by the bytes at two offsets chosen per protocol to tell its
  // frames apart best; those that cannot be keyed so are tried at every offset.
  std::array<std::size_t, 2> key_at_{};
  std::vector<std::vector<std::uint32_t>> buckets_;
  std::vector<std::uint32_t> rest_;
};

// One-shot form: builds the decoder for `protocol` and decodes `bytes`.
std::vector<Decoded> decode(std::uint32_t protocol, std::span<const std::uint8_t> bytes);

}  // namespace kavrel::decode
