// Qt's network library serves only HTTP requests: it stays out of the process until the first
// request, which loads it and is answered. The check runs in a process of its own, in which no
// request has been made yet.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sys/HttpRequest.h"
#include "tests/support/mapped_libraries.h"

namespace {

using testdata::IsMapped;

// A server on the loopback interface that answers one GET with `body`; its port, 0 when none.
uint16_t ServeOnce(const std::string& body, std::thread* server) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, which lets the system pick a free one, so parallel test runs do not
  // collide. getsockname then writes the chosen port back into the same structure.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return 0;
  }
  *server = std::thread([listener, body] {
    // The socket already listens when the thread starts, so a client that connects before this
    // call waits in the queue and is not refused.
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0) {
      std::string request;
      char chunk[1024];
      // The empty line ends the head of a request, and a GET has nothing after it. The search runs
      // over all bytes so far because the four-byte mark may be split between two reads.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(peer, chunk, sizeof chunk);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
      (void)!::write(peer, answer.data(), answer.size());
      ::close(peer);
    }
    ::close(listener);
  });
  // The port is stored in network byte order and must be converted before it goes into a URL.
  return ntohs(address.sin_port);
}

TEST(HttpLibrariesDeathTest, TheFirstRequestLoadsTheNetworkAndIsAnswered) {
  // In this style the child starts the test binary anew and runs only this test, so libraries
  // loaded by earlier tests are not mapped in it. A plain fork would inherit them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const char* library : {"libQt6Network", "http.so"}) {
          if (IsMapped(library)) {
            std::fprintf(stderr, "%s is loaded before any request\n", library);
            // Each failure has its own exit code: 10 for a library loaded too early, 2 for no
            // server, 20 for a wrong answer and 30 for a library still absent. _Exit ends the
            // child at once, without running exit handlers or static destructors.
            std::_Exit(10);
          }
        }
        std::thread server;
        const uint16_t port = ServeOnce("version 9.9.9\n", &server);
        if (port == 0) std::_Exit(2);
        sys::HttpRequest request("http://127.0.0.1:" + std::to_string(port) + "/version.txt",
                                 "ostrel-test", 20000, 1000);
        request.Start(nullptr);
        QElapsedTimer waited;
        waited.start();
        while (!request.IsDone() && waited.elapsed() < 30000)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        server.join();
        const sys::HttpResult& r = request.Result();
        if (!r.done || r.error != 0 || r.status != 200 || r.body != "version 9.9.9\n") {
          std::fprintf(stderr, "done %d error %d status %d body '%s' message '%s'\n", r.done,
                       r.error, r.status, r.body.c_str(), r.message.c_str());
          std::_Exit(20);
        }
        for (const char* library : {"libQt6Network", "http.so"}) {
          // Checked after the answer has arrived, so the request has surely needed the libraries
          // by now.
          if (!IsMapped(library)) {
            std::fprintf(stderr, "%s is not loaded after a request\n", library);
            std::_Exit(30);
          }
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
