// The desk's local store: one SQLite file beside config.ini, opened through
// Python's own sqlite3, shared by every process of the desk (WAL journal,
// writers wait for each other). It holds customers' telephone numbers, so a
// new file is made readable by its owner only; no credential goes into it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace crm_api {

namespace py = pybind11;

// Its name, in the current directory as config.ini is.
extern const char* const kLocalStoreFileName;

// A connection to the store (sqlite3.Connection in autocommit mode: each
// change is its own transaction unless a StoreTransaction holds one), its
// schema made or brought up to this release's. A file that cannot be
// opened, that is no SQLite database, or another program's database, or a
// newer release's store: sqlite3's own error class, naming the file, and
// nothing written to it.
py::object open_local_store();

// A connection kept open for the process's lookups: a ring must not pay for
// opening the store. Opened again when the current directory's store is
// another file, or in a child process.
py::handle kept_store();

// Closes a connection from open_local_store when it goes out of scope.
class StoreConnection {
public:
    StoreConnection();
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;
    py::handle get() const { return connection_; }

private:
    py::object connection_;
};

// BEGIN IMMEDIATE at construction: the store's write lock, held until
// commit(), or given up with a ROLLBACK when the scope ends first.
class StoreTransaction {
public:
    explicit StoreTransaction(py::handle connection);
    ~StoreTransaction();
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;
    void commit();

private:
    py::handle connection_;
    bool open_ = true;
};

// connection.execute(sql, parameters).fetchall()
py::list store_rows(py::handle connection, const char* sql, py::tuple parameters = py::tuple());
// connection.execute(sql, parameters); the cursor's rowcount.
long long store_execute(py::handle connection, const char* sql, py::tuple parameters = py::tuple());

// Seconds since the epoch by the module's clock (crm_api.time.time(), which
// a test may replace).
double clock_now();
// The machine's own clock, for what other processes and the CRM compare:
// claims, locks, when a call was kept and first posted.
double wall_clock_now();

// Whether process `pid` of this machine still runs (a claim of a dead
// process is free at once).
bool process_alive(long long pid);
long long own_process_id();

// A lock of the store's by name, across the desk's processes: taken at
// construction (waiting while another live process holds it, at most
// `longest_wait` seconds, then TimeoutError), given up when the scope ends.
// A holder that died leaves it free.
class NamedStoreLock {
public:
    NamedStoreLock(const std::string& name, double longest_wait);
    ~NamedStoreLock();
    NamedStoreLock(const NamedStoreLock&) = delete;
    NamedStoreLock& operator=(const NamedStoreLock&) = delete;

private:
    std::string name_;
};

}  // namespace crm_api
