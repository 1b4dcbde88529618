// LPeg and LuaSocket as the environment offers them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "engine/lua/env.h"
#include "engine/lua/modules/modules.h"
#include "engine/player/player.h"

namespace {

using engine::lua::LuaEnv;
using engine::lua::LuaException;

// A one-shot TCP server on loopback: greets the first client and echoes one line back.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      const char hello[] = "hello from the server\n";
      ::send(client, hello, sizeof hello - 1, 0);
      char buffer[256];
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) ::send(client, buffer, static_cast<size_t>(n), 0);
      ::close(client);
    });
  }
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(LuaSocket, LpegMatchesAndSocketTalksToALoopbackServer) {
  engine::Player player;
  auto env = LuaEnv::Create();
  env->AddBuiltin("lpeg", engine::lua::OpenLpeg);
  LoopbackServer server;
  env->Global().Set("port", server.port());
  try {
    env->DoString(R"(
      local lpeg = require "lpeg"
      local digits = lpeg.C(lpeg.R("09") ^ 1)
      assert(lpeg.match(digits, "2024abc") == "2024")
      assert(lpeg.match(digits, "abc") == nil)

      local socket = require "socket"
      assert(require "socket.core" == socket)
      assert(type(socket.gettime()) == "number")
      local c = assert(socket.connect("127.0.0.1", port))
      c:settimeout(5)
      assert(c:receive("*l") == "hello from the server")
      assert(c:send("ping\n"))
      assert(c:receive("*l") == "ping")
      c:close()
      local ok, err = socket.connect("127.0.0.1", 1)
      assert(ok == nil and type(err) == "string")
    )",
                  "socket_test");
  } catch (const LuaException& e) {
    FAIL() << e.what() << "\n" << e.stackTrace();
  }
}

}  // namespace
