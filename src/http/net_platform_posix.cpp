/*
 * POSIX versions of the socket helpers: plain SO_REUSEADDR, a soft open-file limit raised toward a
 * wanted count, and errno text from the error code's own message.
 */
#include <sys/resource.h>

#include <algorithm>

#include "http/net_platform.h"

namespace ostrel::http {

void set_address_reuse(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

void raise_open_file_limit(size_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= wanted) return;
  // Capped at the hard limit: with soft 1024, hard 4096 and wanted 10000, the soft limit becomes
  // 4096.
  lim.rlim_cur = std::min<rlim_t>(wanted, lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);  // best effort: the old limit stays on failure
}

std::string error_text(const std::error_code& ec) {
  return "[Errno " + std::to_string(ec.value()) + "] " + ec.message();
}

}  // namespace ostrel::http
