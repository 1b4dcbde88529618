#include "resources/openssl_util.h"

#include <openssl/err.h>

#include "engine/core/error.h"

namespace krodu::openssl_util {

std::string TakeError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

void Fail(const std::string& what) {
  throw engine::Exception(what + ": " + TakeError());
}

}  // namespace krodu::openssl_util
