/*
 * Exposes the buffer, stream, file-time and memory helpers to Lua, along with a validity test for
 * script values and the type lookup. Functions with plain arguments are bound directly. Those that
 * take a stream go through lambdas that reject a null one before dereferencing it, and buffers are
 * returned by value.
 */
#include "engine/lua/bind.h"
#include "engine/lua/proxy.h"
#include "resources/package_input_stream.h"
#include "script/bindings.h"
#include "script/util.h"

namespace krodu {

using engine::lua::Class;

namespace {

// Util.is_legal(target): false for nil and for a destroyed engine object (also one the
// tick has let go), true for anything else.
int IsLegal(lua_State* L) {
  bool legal = true;
  if (lua_isnoneornil(L, 1)) {
    // Covers a call without arguments as well as an explicit nil.
    legal = false;
  } else if (engine::lua::ToProxy(L, 1)) {
    const engine::lua::ObjectBox* box = engine::lua::ProxyBox(L, 1);
    // A proxy without a box is not legal. A box with no engine object is, since there is nothing
    // that could have been destroyed.
    legal = box && (!box->engineObject || !box->engineObject->destroyed());
  }
  lua_pushboolean(L, legal);
  return 1;
}

// The returned pointer is borrowed: the caller's shared pointer must stay alive while it is used,
// as the lambdas' by-value parameters do.
PackageInputStream* Require(const std::shared_ptr<PackageInputStream>& stream) {
  if (!stream) throw engine::Exception("the stream is missing");
  return stream.get();
}

}  // namespace

void BindUtil() {
  // Lua strings are values: the pooled buffer reaches the scripts as a copy of its bytes.
  Class<Util>("Util")
      .Raw("is_legal", IsLegal)
      .Static("CreateBuffer", &Util::CreateBuffer)
      .Static("GetBuffer", [](int key, int length) { return *Util::GetBuffer(key, length); })
      .Static("ReleaseBuffer", &Util::ReleaseBuffer)
      .Static("ReadStream",
              [](std::shared_ptr<PackageInputStream> stream, int length) {
                // Each call fills a fresh local buffer, and the count and the bytes go back
                // together in a tuple, so the script passes no buffer in.
                Bytes buffer;
                int n = Util::ReadStream(*Require(stream), length, buffer);
                return std::make_tuple(n, buffer);
              })
      .Static("ReadStreamAsync",
              [](std::shared_ptr<PackageInputStream> stream, int key) {
                // The read has ended by the time the task is returned, so the task needs no hold
                // on the stream.
                return Util::ReadStreamAsync(*Require(stream), key);
              })
      .Static("FlushAsync",
              [](std::shared_ptr<PackageInputStream> stream) {
                return Util::FlushAsync(*Require(stream));
              })
      .Static("GetFileLastWriteTime", &Util::GetFileLastWriteTime)
      .Static("GetFileCreationTime", &Util::GetFileCreationTime)
      .Static("GetFileLastAccessTime", &Util::GetFileLastAccessTime)
      .Static("GetProfilerManagedUsedSizeLong", &Util::GetProfilerManagedUsedSizeLong)
      .Static("GetProfilerTotalAllocatedMemoryLong", &Util::GetProfilerTotalAllocatedMemoryLong)
      .Static("GetProfilerTotalReservedMemoryLong", &Util::GetProfilerTotalReservedMemoryLong)
      .Static("GetProfilerTotalUnusedReservedMemoryLong",
              &Util::GetProfilerTotalUnusedReservedMemoryLong);
  Class<DllUtil>("DllUtil").Static("GetDllObj", &DllUtil::GetDllObj);
}

}  // namespace krodu
