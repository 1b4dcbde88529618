#include <algorithm>
#include <map>

#include "engine/core/scene_object.h"
#include "engine/host/worker_thread.h"
#include "engine/lua/bind.h"
#include "engine/player/kind_bindings.h"
#include "resources/bindings.h"
#include "resources/material_instance_destroy_on_host.h"
#include "resources/package_input_stream.h"
#include "resources/preference_store_ext.h"
#include "resources/sprite_atlas_manager.h"
#include "resources/unzip.h"
#include "resources/unzip_lua.h"
#include "resources/user_default.h"

namespace krodu {

namespace {

using engine::lua::LuaFunction;
using Text = std::optional<std::string>;
using Paths = std::optional<std::vector<std::string>>;
using Package = std::shared_ptr<PackageInputStream>;
template <class F>
using Opt = std::optional<F>;

template <class F>
F Or(const std::optional<F>& f) {
  return f ? *f : F{};
}

// A Lua string is a path or the archive's bytes (taken as bytes: an archive is no UTF-8
// text); a path holds no zero byte, an archive always does (in its headers).
using PathOrBytes = std::optional<Bytes>;
bool IsArchiveBytes(const PathOrBytes& input) {
  return input && std::find(input->begin(), input->end(), uint8_t{0}) != input->end();
}
Text PathOf(const PathOrBytes& input) {
  return input ? Text(std::string(input->begin(), input->end())) : std::nullopt;
}

std::shared_ptr<ArchiveInputStream> View(const Bytes& bytes) {
  return std::make_shared<MemoryInputStream>(bytes.data(), bytes.size());
}

// Lua's truth of the first result; an entry is skipped once the script's environment is gone.
Unzip::ShallUnzipCallback Veto(const std::optional<LuaFunction>& f) {
  if (!f || !*f) return nullptr;
  return [f = *f](const std::string& type, const std::string& name, int64_t crc,
                  const engine::DateTime& when) {
    if (!f.alive()) return false;
    auto results = f.Invoke(type, name, crc, when);
    return !results.empty() && results.front().AsBool();
  };
}

void BindZip() {
  using engine::lua::Class;
  using Stream = Unzip::Stream;

  Class<engine::WorkerThread>("Engine.Thread")
      .Property("IsAlive", &engine::WorkerThread::IsAlive)
      .Property("ManagedThreadId", &engine::WorkerThread::ManagedThreadId)
      .Property("Name", &engine::WorkerThread::Name)
      .Method("Join", [](const engine::WorkerThread& t, std::optional<int> timeoutMs) {
        return t.Join(timeoutMs);
      });

  Class<ZipOutputStream>("ZipOutputStream")
      .Factory([](const std::string& path) { return std::make_shared<ZipOutputStream>(path); })
      .Method("SetLevel", &ZipOutputStream::SetLevel)
      .Method("SetPassword", &ZipOutputStream::SetPassword)
      .Method("PutNextEntry",
              [](ZipOutputStream& s, const std::string& name, std::optional<engine::DateTime> when,
                 std::optional<int64_t> size) {
                s.PutNextEntry(name, when.value_or(engine::DateTime::Now()), size.value_or(-1));
              })
      .Method("Write", [](ZipOutputStream& s, const Bytes& data) { s.Write(data); })
      .Method("Flush", &ZipOutputStream::Flush)
      .Method("CloseEntry", &ZipOutputStream::CloseEntry)
      .Method("Finish", &ZipOutputStream::Finish)
      .Method("Close", &ZipOutputStream::Close)
      .Property("IsFinished", &ZipOutputStream::IsFinished)
      .Property("EntryCount", &ZipOutputStream::EntryCount);

  using ZipCb = Unzip::ZipCallback;
  using UnzipCb = Unzip::UnzipCallback;
  Class<Unzip>("Unzip")
      .Static("Zip", [](const Paths& paths, const Text& out, const Text& password,
                        const Opt<ZipCb>& cb) { return Unzip::Zip(paths, out, password, Or(cb)); })
      .Static("ZipFile",
              [](const Text& input, const Text& parent, const Stream& stream,
                 const Opt<ZipCb>& cb) { return Unzip::ZipFile(input, parent, stream, Or(cb)); })
      .Static(
          "ZipDirectory",
          [](const Text& input, const Text& parent, const Stream& stream, const Opt<ZipCb>& cb) {
            return Unzip::ZipDirectory(input, parent, stream, Or(cb));
          })
      .Static("GetZipEntryCount", &Unzip::GetZipEntryCount)
      .Static("UnzipFile",
              [](const PathOrBytes& input, const Text& out, const Text& password,
                 const Opt<UnzipCb>& cb, const Opt<LuaFunction>& veto) {
                if (IsArchiveBytes(input))  // the bytes form, which has no veto
                  return Unzip::UnzipFile(View(*input), out, password, Or(cb), nullptr);
                return Unzip::UnzipFile(PathOf(input), out, password, Or(cb), Veto(veto));
              })
      .Static("UnzipFile",
              [](const Package& stream, const Text& out, const Text& password,
                 const Opt<UnzipCb>& cb, const Opt<LuaFunction>& veto) {
                return Unzip::UnzipFile(ArchiveInputOf(stream), out, password, Or(cb), Veto(veto));
              })
      .Static("AsyncUnzipFile",
              [](const Text& input, const Text& out, const Text& password, const Opt<UnzipCb>& cb) {
                return Unzip::AsyncUnzipFile(input, out, password, Or(cb));
              });

  Class<UnzipLua>("UnzipLua")
      .Static(
          "Zip",
          [](const Paths& paths, const Text& out, const Text& password,
             const Opt<LuaFunction>& cb) { return UnzipLua::Zip(paths, out, password, Or(cb)); })
      .Static("ZipFile",
              [](const Text& input, const Text& parent, const Stream& stream,
                 const Opt<LuaFunction>& cb) {
                return UnzipLua::ZipFile(input, parent, stream, Or(cb));
              })
      .Static("ZipDirectory",
              [](const Text& input, const Text& parent, const Stream& stream,
                 const Opt<LuaFunction>& cb) {
                return UnzipLua::ZipDirectory(input, parent, stream, Or(cb));
              })
      .Static("UnzipFile",
              [](const PathOrBytes& input, const Text& out, const Text& password,
                 const Opt<LuaFunction>& cb) {
                if (IsArchiveBytes(input))
                  return UnzipLua::UnzipFile(View(*input), out, password, Or(cb));
                return UnzipLua::UnzipFile(PathOf(input), out, password, Or(cb));
              })
      .Static("UnzipFile",
              [](const Package& stream, const Text& out, const Text& password,
                 const Opt<LuaFunction>& cb) {
                return UnzipLua::UnzipFile(ArchiveInputOf(stream), out, password, Or(cb));
              })
      .Static("AsyncUnzipFile", [](const Text& input, const Text& out, const Text& password,
                                   const Opt<LuaFunction>& cb) {
        return UnzipLua::AsyncUnzipFile(input, out, password, Or(cb));
      });
}

void BindSettings() {
  using engine::lua::Class;
  using U = UserDefault;
  using Key = const std::string&;

  Class<UserDefault>("UserDefault")
      .Static("CreateFromContent", &U::CreateFromContent)
      .Static("CreateFromFilePath", &U::CreateFromFilePath)
      // A default given as nil is a default too: the missing key then gives nil.
      .Method("GetStringForKey",
              [](const U& d, Key key, const engine::lua::Varargs& rest) -> Text {
                if (rest.values.empty()) return d.GetStringForKey(key);
                const engine::lua::LuaValue& given = rest.values.front();
                if (!given.isNil() && given.type() != engine::lua::LuaValue::Type::String)
                  throw engine::lua::BindingError(
                      "bad argument #2 to 'GetStringForKey' (string expected)");
                return d.GetStringForKey(key, given.isNil() ? Text() : Text(given.AsString()));
              })
      .Method("SetStringForKey", &U::SetStringForKey)
      .Method("GetBoolForKey", [](const U& d, Key key) { return d.GetBoolForKey(key); })
      .Method("GetBoolForKey", [](const U& d, Key key,
                                  bool defaultValue) { return d.GetBoolForKey(key, defaultValue); })
      .Method("SetBoolForKey", &U::SetBoolForKey)
      .Method("GetIntegerForKey", [](const U& d, Key key) { return d.GetIntegerForKey(key); })
      .Method("GetIntegerForKey",
              [](const U& d, Key key, int defaultValue) {
                return d.GetIntegerForKey(key, defaultValue);
              })
      .Method("SetIntegerForKey", &U::SetIntegerForKey)
      .Method("GetFloatForKey", [](const U& d, Key key) { return d.GetFloatForKey(key); })
      .Method("GetFloatForKey",
              [](const U& d, Key key, float defaultValue) {
                return d.GetFloatForKey(key, defaultValue);
              })
      .Method("SetFloatForKey", &U::SetFloatForKey)
      .Method("GetDoubleForKey", [](const U& d, Key key) { return d.GetDoubleForKey(key); })
      .Method("GetDoubleForKey",
              [](const U& d, Key key, double defaultValue) {
                return d.GetDoubleForKey(key, defaultValue);
              })
      .Method("SetDoubleForKey", &U::SetDoubleForKey)
      .Method("HasKey", &U::HasKey)
      .Method("DeleteKey", &U::DeleteKey)
      .Method("DeleteAllKeys", &U::DeleteAllKeys)
      .Method("GetAllKeyValues", &U::GetAllKeyValues)
      .Method("Save", &U::Save);

  using P = PreferenceStoreExt;
  Class<PreferenceStoreExt>("PreferenceStoreExt")
      .Static("DeleteAllExt", &P::DeleteAllExt)
      .Static("DeleteKeyExt", &P::DeleteKeyExt)
      .Static("SetFloatExt", &P::SetFloatExt)
      .Static("GetFloatExt", [](Key key) { return P::GetFloatExt(key); })
      .Static("GetFloatExt",
              [](Key key, float defaultValue) { return P::GetFloatExt(key, defaultValue); })
      .Static("SetIntExt", &P::SetIntExt)
      .Static("GetIntExt", [](Key key) { return P::GetIntExt(key); })
      .Static("GetIntExt",
              [](Key key, int defaultValue) { return P::GetIntExt(key, defaultValue); })
      .Static("SetStringExt", &P::SetStringExt)
      .Static("GetStringExt", [](Key key) { return P::GetStringExt(key); })
      .Static("GetStringExt",
              [](Key key, Key defaultValue) { return P::GetStringExt(key, defaultValue); })
      .Static("HasKeyExt", &P::HasKeyExt)
      .Static("SaveExt", &P::SaveExt)
      .Static("GetAllKeys", &P::GetAllKeys);
}

void BindSpriteFrames() {
  using engine::lua::Class;
  using S = SpriteAtlasManager;

  engine::lua::Enum<S::RegexOptions>("RegexOptions",
                                     {{"None", S::None},
                                      {"IgnoreCase", S::IgnoreCase},
                                      {"Multiline", S::Multiline},
                                      {"ExplicitCapture", S::ExplicitCapture},
                                      {"Compiled", S::Compiled},
                                      {"Singleline", S::Singleline},
                                      {"IgnorePatternWhitespace", S::IgnorePatternWhitespace},
                                      {"RightToLeft", S::RightToLeft},
                                      {"ECMAScript", S::ECMAScript},
                                      {"CultureInvariant", S::CultureInvariant}});

  Class<SpriteAtlasManager>("SpriteAtlasManager")
      .Static("AddSpriteFrames", &S::AddSpriteFrames)
      .Static("AddSpriteFramesWithFile",
              [](const Text& path, bool asyc, const Opt<AssetBundleLoadResultCallback>& cb) {
                S::AddSpriteFramesWithFile(path, asyc, Or(cb));
              })
      .Static("GetSprite", &S::GetSprite)
      .Static("RemoveSpriteFramesFromFile", &S::RemoveSpriteFramesFromFile)
      .Static("RemoveSpriteFramesFromFileByPattern",
              [](const std::string& pattern, std::optional<int> options) {
                return S::RemoveSpriteFramesFromFileByPattern(pattern, options.value_or(0));
              })
      // The file map as a table: file path -> its frame names in registration order.
      .Static("GetSpriteFrameNamesCache",
              [] {
                std::map<std::string, std::vector<std::string>> files;
                for (const auto& [path, names] : S::GetSpriteFrameNamesCache())
                  files.emplace(path, names.names());
                return files;
              })
      .Static("GetSpriteFilesInCache", &S::GetSpriteFilesInCache)
      .Static("GetSpriteFilesInCacheByPattern",
              [](const std::string& pattern, std::optional<int> options) {
                return S::GetSpriteFilesInCacheByPattern(pattern, options.value_or(0));
              })
      .Static("Clear", &S::Clear)
      .Static("RemoveInvalidSpriteFrames", &S::RemoveInvalidSpriteFrames);
}

void BindMaterialInstances() {
  using M = MaterialInstanceDestroyOnHost;
  engine::lua::Class<M, engine::Behaviour>("MaterialInstanceDestroyOnHost")
      .Static("Register", &M::Register)
      .Static("RegisterMaterials", &M::RegisterMaterials)
      .Static("GetTrackedHostCount", &M::GetTrackedHostCount)
      .Static("GetTrackedMaterialCount", &M::GetTrackedMaterialCount)
      .Static("DumpAllTrackedMaterials", &M::DumpAllTrackedMaterials);
}

}  // namespace

void BindStorage() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::lua::EnsureEngineBindings();
  engine::lua::BindEngineKinds();
  BindPackageInputStream();  // the stream form of the unpack takes it
  BindZip();
  BindSettings();
  BindSpriteFrames();
  BindMaterialInstances();
}

}  // namespace krodu
