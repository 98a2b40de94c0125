// The local store's schema: whose file it is, and the steps that bring a
// store of any earlier release (schema 0 to this one's) to this release's.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace crm_api {

namespace py = pybind11;

// Marks the file as this project's ("TVLR"), so another program's database
// is never taken for ours.
extern const long long kApplicationId;

// The statements of each schema step, one list a step: the store's
// user_version is the count of steps applied.
using SchemaSteps = std::vector<std::vector<const char*>>;

// Each step is its table groups' parts of it (store/journal.h,
// store/index_tables.h, store/choices_and_locks.h), in that order.
const SchemaSteps& schema_steps();
// This release's schema: the count of its steps.
long long schema_version();

// Ours, or an empty file to make ours: anything else (another program's
// database, a newer release's store) is sqlite3's DatabaseError naming
// `path`, before a byte of it is changed.
void check_ownership(py::handle connection, py::handle path);

// Brings the store open on `connection` to schema_version(), in one
// transaction; a current store is only read.
void apply_schema_steps(py::handle connection, py::handle path);

// Whether the file at `path` starts with an SQLite header that names this
// program.
bool header_is_ours(py::handle path);

}  // namespace crm_api
