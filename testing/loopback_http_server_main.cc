// A loopback HTTP server for local runs: listens on 127.0.0.1, answers every
// request with 200 and an empty body, and prints one line per request
// ("METHOD path?query") on standard output until it gets SIGINT or SIGTERM.
//
//   kv_loopback_http_server [--port=N]
//
// The first line printed is "listening on http://127.0.0.1:<port>".

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/loopback_http_server.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.substr(0, 7) == "--port=") {
      port = std::atoi(argv[i] + 7);
    } else {
      std::fprintf(stderr, "usage: %s [--port=N]\n", argv[0]);
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testing::LoopbackHttpServer server;
  server.SetRequestObserver([](const testing::LoopbackHttpServer::Request& request) {
    std::string line = request.method + " " + request.path;
    if (!request.query.empty())
      line += "?" + request.query;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!server.Start(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on %s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  server.Stop();
  return 0;
}
