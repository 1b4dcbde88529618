#include "engine/lua/bind.h"
#include "resources/bindings.h"
#include "resources/package_input_stream.h"

namespace krodu {

using engine::lua::Class;

void BindPackageInputStream() {
  static const bool bound = [] {
    engine::lua::Enum<PackageInputStream::SeekOrigin>(
        "SeekOrigin", {{"Begin", PackageInputStream::SeekOrigin::Begin},
                       {"Current", PackageInputStream::SeekOrigin::Current},
                       {"End", PackageInputStream::SeekOrigin::End}});
    Class<PackageInputStream>("PackageInputStream")
        .Factory([](std::optional<std::string> path) {
          return std::make_shared<PackageInputStream>(path);
        })
        .Property("CanRead", &PackageInputStream::CanRead)
        .Property("CanSeek", &PackageInputStream::CanSeek)
        .Property("CanWrite", &PackageInputStream::CanWrite)
        .Property("Length", &PackageInputStream::Length)
        .Property("Position", &PackageInputStream::Position, &PackageInputStream::SetPosition)
        // A Lua string cannot be filled in place: Read gives the count and the filled buffer.
        .Method("Read",
                [](PackageInputStream& s, Bytes buffer, int offset, int count) {
                  int n = s.Read(buffer, offset, count);
                  return std::make_tuple(n, buffer);
                })
        .Method("Seek", &PackageInputStream::Seek)
        .Method("Flush", &PackageInputStream::Flush)
        .Method("SetLength", &PackageInputStream::SetLength)
        .Method("Write", &PackageInputStream::Write)
        .Method("close", &PackageInputStream::close)
        .Method("IsOpen", [](const PackageInputStream& s) { return static_cast<bool>(s); });
    return true;
  }();
  (void)bound;
}

}  // namespace krodu
