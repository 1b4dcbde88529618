#pragma once

struct lua_State;

namespace engine::lua {

// Openers of the built-in script modules that are our own bindings over real
// libraries. Each pushes the module table and returns 1, as a `require` opener does.
int OpenRapidJson(lua_State* L);  // "rapidjson", over RapidJSON
int OpenPb(lua_State* L);         // "pb", descriptor sets parsed by libprotobuf
int OpenPbIo(lua_State* L);       // "pb.io"
int OpenPbBuffer(lua_State* L);   // "pb.buffer"
int OpenPbSlice(lua_State* L);    // "pb.slice"
int OpenPbConv(lua_State* L);     // "pb.conv"
int OpenPbUnsafe(lua_State* L);   // "pb.unsafe"
int OpenFfi(lua_State* L);        // "ffi", over libffi

// Debian's LPeg and LuaSocket, linked in.
int OpenLpeg(lua_State* L);        // "lpeg"
int OpenSocketCore(lua_State* L);  // "socket.core"
int OpenSocket(lua_State* L);      // "socket": LuaSocket's own Lua half over socket.core

}  // namespace engine::lua
