// Not yet encoded: every operation answers unsupported.
#include "families.hpp"

namespace kavrel::protocols {

Result encode_wv_csr600(const Request& /*r*/, Frame& /*out*/) noexcept {
  return Result::unsupported;
}

}  // namespace kavrel::protocols
