#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace pack {

// The payload of `plain` under `sign`, by the list of the sign-key table that holds the
// sign (the boot's table, with this build's keys); the sign itself is not prefixed.
krodu::Bytes Encipher(const krodu::Bytes& plain, const std::string& sign);
// `sign` followed by the enciphered payload: a sign-prefixed file.
krodu::Bytes SignPrefixed(const krodu::Bytes& plain, const std::string& sign);

// Builds an app package from a JSON description (see docs/bundle-format.md): bundles in
// their storage modes, the root bundle with its manifest, text manifests and the
// package-info file. Files named by the description are relative to `base`; output goes
// under `out`. Raises std::runtime_error naming what is wrong with the description.
// Gives the paths written, relative to `out`.
std::vector<std::string> BuildPackage(const std::string& descriptionJson,
                                      const std::filesystem::path& base,
                                      const std::filesystem::path& out);

}  // namespace pack
