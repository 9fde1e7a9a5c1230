// Not yet encoded: every operation answers unsupported.
#include "families.hpp"

namespace kavrel::protocols {

Result encode_ek9100_hn4201b(const Request& /*r*/, Frame& /*out*/) noexcept {
  return Result::unsupported;
}

}  // namespace kavrel::protocols
