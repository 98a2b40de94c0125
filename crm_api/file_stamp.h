// What tells a ring, without parsing or opening anything, that a file is
// another or has changed since it was last read: config.ini, the store.
#pragma once

#include <optional>

namespace crm_api {

// A file's device and inode, size and time of its last change, as os.stat
// gives them.
struct FileStamp {
    long long device = 0;
    long long inode = 0;
    long long size = 0;
    long long changed_ns = 0;
    bool operator==(const FileStamp& other) const;
};

// The stamp of `path` (relative to the current directory), or none when
// there is no such file; OSError for any other failure.
std::optional<FileStamp> file_stamp(const char* path);

}  // namespace crm_api
