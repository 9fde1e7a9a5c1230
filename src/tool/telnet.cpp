/*
 * Speaks the client side of Telnet with the serial port control option, turning bytes from the
 * server into plain data and plain data into bytes for the server. greeting() comes first, since
 * it records which options were requested and negotiate() relies on that to tell an agreement from
 * a new request. receive() runs a state machine over the input, passing option verbs to
 * negotiate() and finished blocks to subnegotiation(), which stores the settings the server
 * confirms. encode() uses the negotiated binary state to decide how a carriage return is sent.
 */
#include "tool/telnet.hpp"

namespace kavrel::tool {
namespace {

using namespace telnet;

// One past the last real slot; callers must test for it before indexing local_ or remote_.
constexpr std::size_t kNoSlot = 3;

std::size_t slot_of(std::uint8_t option) {
  switch (option) {
    case kBinary:
      return 0;
    case kComPort:
      return 1;
    case kSuppressGoAhead:
      return 2;
    default:
      return kNoSlot;
  }
}

// IAC introduces commands, so a data byte of that value is sent twice to be read as data.
void append_escaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  out.push_back(byte);
  if (byte == kIac) {
    out.push_back(kIac);
  }
}

// Only the value bytes are escaped; the IAC SB and IAC SE around them must stay single to act as
// commands.
void command(std::vector<std::uint8_t>& out, std::uint8_t code,
             std::initializer_list<std::uint8_t> value) {
  out.insert(out.end(), {kIac, kSb, kComPort, code});
  for (const std::uint8_t b : value) {
    append_escaped(out, b);
  }
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace

std::vector<std::uint8_t> TelnetClient::greeting() {
  local_[kComPortSlot] = State::WantYes;
  local_[kBinarySlot] = State::WantYes;
  remote_[kBinarySlot] = State::WantYes;
  return {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary};
}

std::vector<std::uint8_t> TelnetClient::settings(std::uint32_t baud, std::uint8_t stop_bits) {
  std::vector<std::uint8_t> out;
  // The rate goes out most significant byte first: 115200 becomes 0, 1, 194, 0.
  command(out, kSetBaud,
          {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
           static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
  command(out, kSetDataSize, {8});
  command(out, kSetParity, {kParityNone});
  command(out, kSetStopSize, {stop_bits});
  command(out, kSetControl, {kControlNoFlow});
  return out;
}

std::vector<std::uint8_t> TelnetClient::encode(std::span<const std::uint8_t> data) const {
  // A request still at WantYes does not count as binary, so until the server agrees a CR is
  // followed by NUL: "A\r" goes out as A, CR, NUL.
  const bool binary = local_[kBinarySlot] == State::Yes;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 4);
  for (const std::uint8_t b : data) {
    append_escaped(out, b);
    if (!binary && b == '\r') {
      out.push_back(0);
    }
  }
  return out;
}

void TelnetClient::receive(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                           std::vector<std::uint8_t>& reply) {
  for (const std::uint8_t b : in) {
    // phase_, verb_ and sub_ are members, so a command cut off at the end of one chunk continues
    // with the next call.
    switch (phase_) {
      case Phase::Cr:
        phase_ = Phase::Data;
        if (b == 0) {
          break;  // CR NUL is a bare CR outside binary mode
        }
        // The CR itself was already delivered. A byte other than NUL is handled as ordinary input,
        // so CR LF yields both bytes and an IAC here still starts a command.
        [[fallthrough]];
      case Phase::Data:
        if (b == kIac) {
          phase_ = Phase::Iac;
        } else {
          data.push_back(b);
          if (b == '\r' && remote_[kBinarySlot] != State::Yes) {
            phase_ = Phase::Cr;
          }
        }
        break;
      case Phase::Iac:
        if (b == kIac) {
          data.push_back(kIac);
          phase_ = Phase::Data;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          phase_ = Phase::Option;
        } else if (b == kSb) {
          sub_.clear();
          phase_ = Phase::Sub;
        } else {
          phase_ = Phase::Data;  // NOP, GA and the other one-byte commands
        }
        break;
      case Phase::Option:
        negotiate(verb_, b, reply);
        phase_ = Phase::Data;
        break;
      case Phase::Sub:
        if (b == kIac) {
          phase_ = Phase::SubIac;
        } else if (sub_.size() < 64) {
          sub_.push_back(b);
        }
        break;
      case Phase::SubIac:
        if (b == kSe) {
          subnegotiation();
          phase_ = Phase::Data;
        } else {
          if (b == kIac && sub_.size() < 64) {
            sub_.push_back(kIac);
          }
          phase_ = Phase::Sub;
        }
        break;
    }
  }
}

void TelnetClient::negotiate(std::uint8_t verb, std::uint8_t option,
                             std::vector<std::uint8_t>& reply) {
  const std::size_t slot = slot_of(option);
  const auto answer = [&](std::uint8_t v) { reply.insert(reply.end(), {kIac, v, option}); };
  switch (verb) {
    case kDo: {  // the server asks us to perform the option
      if (slot == kNoSlot) {
        answer(kWont);
        break;
      }
      State& s = local_[slot];
      // Only a change from No is answered. From WantYes this DO is the reply to our own WILL, and
      // answering it again could start an endless exchange.
      if (s == State::No) {
        answer(kWill);
      }
      s = State::Yes;
      break;
    }
    case kDont: {
      if (slot == kNoSlot) {
        break;
      }
      State& s = local_[slot];
      if (s == State::Yes) {
        answer(kWont);
      }
      // Covers both a refusal of our offer (WantYes) and a later withdrawal (Yes); a DONT when the
      // option is already off changes nothing.
      if (s != State::No && slot == kComPortSlot) {
        com_port_refused_ = true;
      }
      s = State::No;
      break;
    }
    case kWill: {  // the server offers to perform the option
      // The port control option is only performed by this end, so the server's offer to perform it
      // is declined.
      if (slot == kNoSlot || slot == kComPortSlot) {
        answer(kDont);
        break;
      }
      State& s = remote_[slot];
      if (s == State::No) {
        answer(kDo);
      }
      s = State::Yes;
      break;
    }
    case kWont: {
      if (slot == kNoSlot) {
        break;
      }
      State& s = remote_[slot];
      if (s == State::Yes) {
        answer(kDont);
      }
      s = State::No;
      break;
    }
    default:
      break;
  }
}

void TelnetClient::subnegotiation() {
  // Server answers carry the client's command code plus kServerOffset. Requiring a larger value
  // keeps the subtraction below at 1 or more.
  if (sub_.size() < 2 || sub_[0] != kComPort || sub_[1] <= kServerOffset) {
    return;
  }
  const std::uint8_t code = static_cast<std::uint8_t>(sub_[1] - kServerOffset);
  const std::span<const std::uint8_t> value(sub_.data() + 2, sub_.size() - 2);
  switch (code) {
    case kSetBaud:
      // A value of the wrong length is ignored and the earlier confirmation stays. Bytes 0, 0, 37,
      // 128 give 9600.
      if (value.size() == 4) {
        confirmed_.baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                          (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
      }
      break;
    case kSetDataSize:
      if (value.size() == 1) {
        confirmed_.data_size = value[0];
      }
      break;
    case kSetParity:
      if (value.size() == 1) {
        confirmed_.parity = value[0];
      }
      break;
    case kSetStopSize:
      if (value.size() == 1) {
        confirmed_.stop_size = value[0];
      }
      break;
    case kFlowSuspend:
      suspended_ = true;
      break;
    case kFlowResume:
      suspended_ = false;
      break;
    default:
      break;  // line and modem state notices, purge answers
  }
}

}  // namespace kavrel::tool
