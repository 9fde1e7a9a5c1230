// Not yet encoded: every operation answers unsupported.
#include "families.hpp"

namespace kavrel::protocols {

Result encode_nanwang_pwt(const Request& /*r*/, Frame& /*out*/) noexcept {
  return Result::unsupported;
}

}  // namespace kavrel::protocols
