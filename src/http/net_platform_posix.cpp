#include "http/net_platform.h"

namespace ostrel::http {

void set_address_reuse(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

std::string error_text(const std::error_code& ec) {
  return "[Errno " + std::to_string(ec.value()) + "] " + ec.message();
}

}  // namespace ostrel::http
