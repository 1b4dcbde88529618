#pragma once

#include <string>
#include <string_view>

namespace engine::host::jni {

// Java text is UTF-16, ours UTF-8. Text crosses JNI as UTF-16: JNI's "modified UTF-8"
// would write a character outside the BMP as two encoded surrogates and NUL as two bytes.

// Bytes that are not UTF-8 (a stray or cut-short sequence, an overlong form, an encoded
// surrogate, a value past U+10FFFF) become U+FFFD, one per maximal bad subsequence.
std::u16string Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace engine::host::jni
