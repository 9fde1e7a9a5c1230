#include "tool/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/errors.hpp"
#include "tool/names.hpp"

namespace kavrel::tool {

void note(const std::string& text) { std::cerr << "kavrel: note: " << text << "\n"; }

std::uint32_t protocol_from(const std::string& text) {
  const ProtocolChoice choice = resolve_protocol(text);
  if (choice.note) {
    note(*choice.note);
  }
  return choice.index;
}

std::string name_of(std::uint32_t protocol) { return std::string(kCatalogue[protocol].name); }

Frame frame_for(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  const Frame f =
      encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
             static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
  if (!produced(f.result)) {
    throw Failure(kExitUnsupported,
                  name_of(protocol) + " has no frame for " + std::string(op_name(op)));
  }
  if (f.result == Result::ok_note) {
    note(name_of(protocol) + " answers " + std::string(op_name(op)) +
         " with result 4: the frame is produced and reported with 4");
  }
  return f;
}

void add_request(CLI::App& cmd, RequestArgs& r) {
  cmd.add_option("PROTOCOL", r.protocol,
                 "catalogue name (exact; other case accepted with a note) or index 0..29")
      ->type_name("")
      ->required();
  cmd.add_option("OPERATION", r.operation,
                 "export name (YT_StartTurnLeft) or alias (left, stop-left, preset-set, ...)")
      ->type_name("")
      ->required();
  cmd.add_option("-a,--address", r.address, "camera address as the host numbers it, from 0")
      ->type_name("N")
      ->capture_default_str();
  cmd.add_option("-p,--param", r.param, "speed, preset number or switch number")
      ->type_name("N")
      ->capture_default_str()
      ->each([&r](const std::string&) { r.param_given = true; });
}

Resolved resolve(const RequestArgs& r) {
  Resolved out{protocol_from(r.protocol), resolve_operation(r.operation),
               parse_u32(r.address, "--address"), parse_u32(r.param, "--param")};
  if (r.param_given && !kOpTakesParam[index_of(out.op)]) {
    note(std::string(op_name(out.op)) + " takes no parameter; --param is ignored");
  }
  return out;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  if (path == "-") {
    std::freopen(nullptr, "rb", stdin);
    return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw io_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

InputFile::InputFile(const std::string& path) : path_(path == "-" ? "standard input" : path) {
#ifdef _WIN32
  constexpr int kFlags = O_RDONLY | O_BINARY;
#else
  constexpr int kFlags = O_RDONLY | O_CLOEXEC;
#endif
  if (path == "-") {
    fd_ = 0;
#ifdef _WIN32
    ::_setmode(0, O_BINARY);  // bytes as they are: no CR LF folding, no end at 1A
#endif
  } else {
    fd_ = ::open(path.c_str(), kFlags);
    if (fd_ < 0) {
      throw io_error("cannot read " + path + ": " + std::strerror(errno));
    }
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (owned_) {
        ::close(fd_);
      }
      throw io_error("cannot read " + path + ": it is a directory");
    }
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
}

InputFile::~InputFile() {
  if (owned_) {
    ::close(fd_);
  }
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
#ifdef _WIN32
    const int n = ::_read(fd_, buffer.data(),
                          static_cast<unsigned>(std::min<std::size_t>(buffer.size(), 1U << 30)));
#else
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
#endif
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      throw io_error("cannot read " + path_ + ": " + std::strerror(errno));
    }
  }
}

}  // namespace kavrel::tool
