#pragma once

#include <string>

// Small helpers around OpenSSL for the cipher classes.
namespace krodu::openssl_util {

// The oldest queued OpenSSL error as text ("unknown error" when none); clears the queue.
std::string TakeError();

// Raises engine::Exception "<what>: <the queued OpenSSL error>".
[[noreturn]] void Fail(const std::string& what);

}  // namespace krodu::openssl_util
