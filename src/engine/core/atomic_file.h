#pragma once

#include <string>
#include <string_view>

namespace engine {

// Replaces the file at `path` with `data` so that a reader, or a crash at any point,
// finds either the old content or the new one whole: the data goes to a temporary file
// beside the target (with the target's mode; a new file gets 0666 less the umask), is
// flushed to the disk and renamed over the target. Where the file system can, the
// temporary file has no name until it is complete, so a crash while writing leaves none;
// one left by a process that died just before its rename is removed by the first save of
// the same target in a later process. A symbolic link is followed: the file
// it names is replaced. Raises engine::Exception naming the path and the failure; the
// target is then untouched and the temporary file removed.
void ReplaceFileContents(const std::string& path, std::string_view data);

}  // namespace engine
