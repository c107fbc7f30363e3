// Temporary entry: headless only.  Replaced by the full command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/hub.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long port = 18765;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--host") && i + 1 < argc) host = argv[++i];
    else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::strtol(argv[++i], nullptr, 10);
  }
  ostrel::store::SystemClock clock;
  ostrel::app::Hub hub(clock);
  std::string err = hub.service.start_server(host, port);
  if (!err.empty()) {
    std::printf("%s\n", err.c_str());
    return 1;
  }
  while (!hub.service.wait_stopped_for(3600)) {
  }
  hub.service.stop_server();
  return 0;
}
