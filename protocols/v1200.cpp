// Not yet encoded: every operation answers unsupported.
#include "families.hpp"

namespace kavrel::protocols {

Result encode_v1200(const Request& /*r*/, Frame& /*out*/) noexcept { return Result::unsupported; }

}  // namespace kavrel::protocols
