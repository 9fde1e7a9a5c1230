// A pseudo-terminal as a line endpoint: the tool holds the controlling side
// and a host program opens the terminal side by its path (/dev/pts/N) as it
// would open a serial port. For simulated equipment on one machine.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "tool/endpoint.hpp"

namespace kavrel::tool {

// A new pseudo-terminal, raw (no echo, no translation of bytes); name() is
// the path of its terminal side. The terminal side stays open in this
// process as well, so a host may close and reopen it at will. Throws
// io_error when the system has none to give.
std::unique_ptr<Endpoint> open_pty(boost::asio::io_context& io);

}  // namespace kavrel::tool
