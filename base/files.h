#pragma once
// Whole-file reads and atomic whole-file writes.
//
// Error texts are the system's message and its number: "No such file or directory (os error 2)".

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::files {

// The system text of an errno value: "No such file or directory (os error 2)".
std::string system_error_text(int errno_value);
// The same as an error (kind system_error).
Err system_error(int errno_value);

// Reads the whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes the whole file atomically: a temporary file in the same folder, flushed, then renamed
// over the target. On failure the old file is intact and the temporary file removed. The
// temporary name is short and fixed in length (`.veltrane-XXXXXXXX.tmp`), so every name the
// file system takes for the target works.
// A name longer than the file system takes answers "文件名过长: {n} 字节，文件系统最多允许 {limit}
// 字节" (and a path past PATH_MAX "路径过长: …") before anything is written.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Whether a file name is a temporary file of write_file_atomic, of this form or of the earlier
// `.{target name}.XXXXXXXX.tmp`: what a killed write leaves behind.
bool is_temporary_name(std::string_view name);

// Creates a folder with its missing parents (existing is fine).
Status create_dirs(const std::filesystem::path& path);

// A file in `dir` for reading and writing that no name reaches: unnamed (O_TMPFILE), or, where
// the file system has no unnamed files, `{stem}-XXXXXX` removed at once. Its descriptor, or -1
// with errno set.
int open_unnamed(const std::string& dir, std::string_view stem);

}  // namespace vt::files
