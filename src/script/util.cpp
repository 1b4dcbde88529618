/*
 * Implements the script helpers: a keyed pool of shared byte buffers, stream reads and flushes,
 * file times, memory counters and type lookup. A buffer is created under a new key, then fetched
 * or filled by that key until it is released. The stream calls finish their work before returning,
 * even where they hand back a task. Bad lengths, unknown keys and unreadable files raise an engine
 * exception.
 */
#include "script/util.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include "engine/core/type_info.h"
#include "resources/package_input_stream.h"
#include "script/lua_env_util.h"

namespace krodu {

std::map<int, std::shared_ptr<Bytes>> Util::BufferPool;
int Util::BufferPoolKey = 0;

namespace {
void CheckLength(int length, const char* what) {
  if (length < 0) throw engine::Exception(fmt::format("{}: negative length {}", what, length));
}
// Returns shared ownership, so the bytes outlive a release of the key for as long as the caller
// holds the pointer.
std::shared_ptr<Bytes> Pooled(int key, const char* what) {
  auto it = Util::BufferPool.find(key);
  if (it == Util::BufferPool.end())
    throw engine::Exception(fmt::format("{}: no buffer under key {}", what, key));
  return it->second;
}
}  // namespace

int Util::CreateBuffer(int length) {
  CheckLength(length, "CreateBuffer");
  // Incrementing first makes 1 the first key. Released keys are not handed out again, so a stale
  // key can't reach a newer buffer.
  int key = ++BufferPoolKey;
  BufferPool[key] = std::make_shared<Bytes>(static_cast<size_t>(length), 0);
  return key;
}

std::shared_ptr<Bytes> Util::GetBuffer(int key, int length) {
  CheckLength(length, "GetBuffer");
  std::shared_ptr<Bytes> buffer = Pooled(key, "GetBuffer");
  // The result may be shorter than asked: with 10 pooled bytes, length 20 gives the shared 10 and
  // length 4 gives a separate copy of 4. Writes to that copy don't reach the pool.
  if (static_cast<size_t>(length) >= buffer->size()) return buffer;
  return std::make_shared<Bytes>(buffer->begin(), buffer->begin() + length);
}

void Util::ReleaseBuffer(int key) {
  // Erasing an unknown key does nothing, so a second release is harmless.
  BufferPool.erase(key);
}

int Util::ReadStream(PackageInputStream& stream, int length, Bytes& buffer) {
  CheckLength(length, "ReadStream");
  // Old contents are replaced by zeros at the requested size before the read.
  buffer.assign(static_cast<size_t>(length), 0);
  return stream.Read(buffer, 0, length);
}

std::shared_ptr<engine::TaskOf<int>> Util::ReadStreamAsync(PackageInputStream& stream, int key) {
  // An unknown key throws here, straight to the caller; an error while reading is reported through
  // the failed task instead.
  std::shared_ptr<Bytes> buffer = Pooled(key, "ReadStreamAsync");
  auto task = std::make_shared<engine::TaskOf<int>>();
  // A package stream is read where the host is, on the main thread: the task is done
  // when it is handed out, and it held the buffer for the read.
  try {
    task->Complete(stream.Read(*buffer, 0, static_cast<int>(buffer->size())));
  } catch (const std::exception& e) {
    task->Fail(e.what());
  }
  return task;
}

std::shared_ptr<engine::Task> Util::FlushAsync(PackageInputStream& stream) {
  auto task = std::make_shared<engine::TaskOf<int>>();
  // An exception from the flush leaves before any task is returned.
  stream.Flush();
  task->Complete(0);
  return task;
}

namespace {

enum class FileTime { Write, Creation, Access };

engine::DateTime TimeOf(const std::string& path, FileTime which) {
  struct statx st {};
  // Flags of 0 make statx follow symbolic links, so the times are those of the target.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    throw engine::Exception(fmt::format("cannot read the times of {}: {}", path,
                                        std::system_category().message(errno)));
  statx_timestamp t = st.stx_mtime;
  if (which == FileTime::Access) t = st.stx_atime;
  // Where the file system keeps no birth time, its last change stands for it.
  if (which == FileTime::Creation) t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
  // Joins both parts in nanoseconds, 2 s and 500,000,000 ns giving 2.5 s, before cutting to the
  // clock's own resolution.
  auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return engine::DateTime(engine::DateTime::Clock::time_point(
      std::chrono::duration_cast<engine::DateTime::Clock::duration>(since)));
}

}  // namespace

engine::DateTime Util::GetFileLastWriteTime(const std::string& path) {
  return TimeOf(path, FileTime::Write);
}
engine::DateTime Util::GetFileCreationTime(const std::string& path) {
  return TimeOf(path, FileTime::Creation);
}
engine::DateTime Util::GetFileLastAccessTime(const std::string& path) {
  return TimeOf(path, FileTime::Access);
}

int64_t Util::GetProfilerManagedUsedSizeLong() {
  auto& env = LuaEnvUtil::LuaEnv;
  if (!env || !env->alive()) return 0;
  lua_State* L = env->state();
  // Lua reports whole kilobytes and the remaining bytes separately: 3 and 200 make 3272. Widening
  // before the multiplication keeps large heaps from overflowing int.
  return static_cast<int64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
}

int64_t Util::GetProfilerTotalAllocatedMemoryLong() {
  struct mallinfo2 m = mallinfo2();
  // Blocks mapped on their own are counted outside the arenas, hence the addition. With arenas of
  // 100 bytes, 70 of them used, and 50 mapped, this gives 120, the reserved total 150 and the
  // unused part 30.
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

int64_t Util::GetProfilerTotalReservedMemoryLong() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.arena + m.hblkhd);
}

int64_t Util::GetProfilerTotalUnusedReservedMemoryLong() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.fordblks);
}

const engine::TypeInfo* DllUtil::GetDllObj(const std::optional<std::string>& className,
                                           const std::optional<std::string>& dllName) {
  if (!className || !dllName) return nullptr;
  // Engine types are looked up with their prefix, added when absent: "Animator" becomes
  // "Engine.Animator". Under "krodu" a name with that prefix yields null.
  if (*dllName == "engine")
    return engine::TypeInfo::Find(className->rfind("Engine.", 0) == 0 ? *className
                                                                      : "Engine." + *className);
  if (*dllName == "krodu" && className->rfind("Engine.", 0) != 0)
    return engine::TypeInfo::Find(*className);
  return nullptr;
}

}  // namespace krodu
