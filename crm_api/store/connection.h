// The desk's local store: one SQLite file beside config.ini, opened through
// Python's own sqlite3, shared by every process of the desk (WAL journal,
// writers wait for each other). It holds customers' telephone numbers, so a
// new file is made readable by its owner only; no credential goes into it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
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

// A connection of this thread's, kept open while a client lives: a ring
// must not pay for opening the store. Opened again when the current
// directory's store is another file, or in a child process. Every thread
// has its own (any thread may ring).
py::object kept_store();

// Closes every kept connection (the next use opens one again): when the
// last client is dropped, at interpreter exit, or by cierraalmacen(), so
// that the folder holding the store can be removed while the host runs.
void close_kept_stores();

// A new client: the kept connections close once no client is left.
void note_client(py::handle client);

// cierraalmacen(), and the closing at interpreter exit.
void add_local_store_functions(py::module_& module);

// While it lives, this thread waits on the store's write lock (and opens
// it) for at most `seconds` from its construction; nested ones: the
// earliest end holds. Without one, a writer waits up to 30 s.
class StoreWaitBound {
public:
    explicit StoreWaitBound(double seconds);
    ~StoreWaitBound();
    StoreWaitBound(const StoreWaitBound&) = delete;
    StoreWaitBound& operator=(const StoreWaitBound&) = delete;

private:
    double previous_end_;
};

// Seconds this thread may still wait on the store.
double store_wait_left();

// SQLite's primary result code of an sqlite3 error, or -1.
int store_error_code(const py::error_already_set& error);

// The store's file and, in words, what the error says of it: "the disk is
// full", "the folder is read-only", "the store is damaged" ...
std::string store_trouble(const py::error_already_set& error);

// Whether the error is one of the store itself (busy, damaged, unwritable,
// the disk full or failing), after which the call at hand is posted without
// it, rather than a fault of ours.
bool store_unusable(const py::error_already_set& error);

// Whether the error says the store is damaged: SQLite's CORRUPT or NOTADB
// for a file whose header names this program (another file is not ours,
// and is left alone).
bool store_damaged(const py::error_already_set& error);

// The store error being handled again, its text store_trouble's and
// `what_then`.
[[noreturn]] void raise_store_trouble(const py::error_already_set& error, const std::string& what_then);

// Whether the error is SQLite's "database is locked" (another process held
// the write lock for longer than this thread may wait).
bool store_busy(const py::error_already_set& error);

// The store for one piece of work: while a client lives, the thread's kept
// connection (a call costs no opening); otherwise, or with kOwn (a fill that
// changes how its connection writes), one from open_local_store, closed
// when it goes out of scope.
class StoreConnection {
public:
    enum Kind { kShared, kOwn };
    explicit StoreConnection(Kind kind = kShared);
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;
    py::handle get() const { return connection_; }

private:
    py::object connection_;
    bool owned_ = true;
};

// Whether a piece of work of this process holds the store now (a
// StoreConnection alive): a damaged store is then left for it to set aside,
// rather than moved from under it.
bool store_in_use();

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

// Python's sqlite3 module.
py::module_ sqlite3_module();

// connection.execute(sql, parameters).fetchall()
py::list store_rows(py::handle connection, const char* sql, py::tuple parameters = py::tuple());
// connection.execute(sql, parameters); the cursor's rowcount.
long long store_execute(py::handle connection, const char* sql, py::tuple parameters = py::tuple());
// connection.executemany(sql, rows), nothing done for no rows.
void store_execute_many(py::handle connection, const char* sql, py::list rows);
// The first row of a statement, or None when it gives none.
py::object store_row(py::handle connection, const char* sql, py::tuple parameters = py::tuple());
// The first column of the first row of a statement that gives one.
py::object store_value(py::handle connection, const char* sql, py::tuple parameters = py::tuple());
// Whether the connection's deletions overwrite the freed pages.
void set_secure_delete(py::handle connection, bool on);
// Copies the write-ahead log into the file, as far as no other process
// reads it now (a passive checkpoint).
void checkpoint_store(py::handle connection);
// Copies the whole write-ahead log into the file and empties it.
void empty_store_log(py::handle connection);
// VACUUM: the store's pages packed.
void pack_store(py::handle connection);
// Whether each commit of the connection waits for the disk to have it
// (synchronous FULL, as opened) or not (NORMAL).
void set_flushed_commits(py::handle connection, bool flushed);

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

}  // namespace crm_api
