// Files that hold secrets (the API keys, the local store) readable and
// writable by the current user only.
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// Makes the existing file `path` (a str) private to the current user: on
// POSIX mode 0600; on Windows a protected access list (nothing inherited
// from the folder) that grants the current user full control and nobody
// else anything. Call it on a new file before any secret is written into it.
// An OSError naming `path` when it cannot be done (on Windows with the
// system's error code as its winerror).
void make_private_file(py::handle path);

// Gives `path` the access rules of `model`, both existing files (str): on
// POSIX the mode bits; on Windows the access list, a protected one as it is,
// otherwise `model`'s own entries and what `path`'s folder passes on. A file
// replaced by a new one keeps its protection that way. An OSError naming
// the file that failed.
void copy_file_access(py::handle model, py::handle path);

}  // namespace telvoro
