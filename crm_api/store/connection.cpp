// The local store's connections: opening (the schema brought up to date),
// the kept connections, transactions, waits and the words for its errors.
#include "crm_api/store/connection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "common/documented_function.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"
#include "crm_api/file_stamp.h"
#include "crm_api/store/schema.h"

namespace crm_api {

const char* const kLocalStoreFileName = "telvoro.sqlite3";

py::module_ sqlite3_module() { return py::module_::import("sqlite3"); }

py::object store_row(py::handle connection, const char* sql, py::tuple parameters) {
    py::list rows = store_rows(connection, sql, parameters);
    return py::len(rows) == 0 ? py::object(py::none()) : py::object(rows[0]);
}

py::object store_value(py::handle connection, const char* sql, py::tuple parameters) {
    py::list rows = store_rows(connection, sql, parameters);
    return py::reinterpret_borrow<py::object>(rows[0][py::int_(0)]);
}

namespace {

// How long a writer waits for another process's transaction.
const double kBusyWaitSeconds = 30.0;

// The sqlite3 error being handled, again, its text naming the store's file.
[[noreturn]] void raise_naming(const py::error_already_set& error, py::handle path, const std::string& advice) {
    py::object kind =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(error.value().ptr())));
    std::string text = telvoro::utf8_text(path, "the local store's path") + ": " +
                       telvoro::utf8_text(py::str(error.value()), "sqlite3's message") + advice;
    py::object named = kind(text);
    // What a caller tells the cause by, kept.
    for (const char* attribute : {"sqlite_errorcode", "sqlite_errorname"}) {
        if (py::hasattr(error.value(), attribute)) {
            named.attr(attribute) = error.value().attr(attribute);
        }
    }
    telvoro::raise_from(named, error);
}

// A new file is made first, readable by its owner only: SQLite gives its
// journal files the database's mode.
void create_private_file(py::handle os, py::handle path) {
    if (telvoro::truthy(os.attr("path").attr("lexists")(path))) {
        return;
    }
    int flags = os.attr("O_WRONLY").cast<int>() | os.attr("O_CREAT").cast<int>() | os.attr("O_EXCL").cast<int>();
    try {
        py::object descriptor = os.attr("open")(path, flags, 0600);
        os.attr("close")(descriptor);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileExistsError)) {
            throw;  // an OSError naming the file
        }
    }
}

// The end of this thread's longest wait on the store (steady seconds), or
// infinity for the default wait.
thread_local double wait_end = INFINITY;

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The busy timeout for this thread's next statement, in milliseconds.
long long busy_milliseconds() { return static_cast<long long>(store_wait_left() * 1000.0); }

}  // namespace

StoreWaitBound::StoreWaitBound(double seconds) : previous_end_(wait_end) {
    wait_end = std::min(wait_end, steady_now() + seconds);
}

StoreWaitBound::~StoreWaitBound() { wait_end = previous_end_; }

double store_wait_left() {
    if (std::isinf(wait_end)) {
        return kBusyWaitSeconds;
    }
    return std::max(0.0, std::min(kBusyWaitSeconds, wait_end - steady_now()));
}

int store_error_code(const py::error_already_set& error) {
    if (!error.matches(sqlite3_module().attr("Error"))) {
        return -1;
    }
    py::object code = py::getattr(error.value(), "sqlite_errorcode", py::none());
    return py::isinstance<py::int_>(code) ? static_cast<int>(code.cast<long long>() & 0xff) : -1;
}

namespace {

// SQLite's primary result codes.
const int kBusy = 5, kLocked = 6, kReadOnly = 8, kIoError = 10, kCorrupt = 11, kFull = 13, kCantOpen = 14,
          kNotADatabase = 26;

}  // namespace

bool store_busy(const py::error_already_set& error) {
    int code = store_error_code(error);
    return code == kBusy || code == kLocked;
}

namespace {

// What the folder of the store says of itself: "the folder is read-only",
// "the disk is full", or "" when neither.
std::string folder_trouble(py::handle folder) {
    py::module_ os = py::module_::import("os");
    const unsigned long long kFullBelow = 64 * 1024;
    try {
        py::object state = os.attr("statvfs")(folder);
        if ((state.attr("f_flag").cast<unsigned long long>() & os.attr("ST_RDONLY").cast<unsigned long long>()) !=
            0) {
            return "the folder is read-only";
        }
        if (state.attr("f_bavail").cast<unsigned long long>() * state.attr("f_frsize").cast<unsigned long long>() <
            kFullBelow) {
            return "the disk is full";
        }
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_OSError) && !failure.matches(PyExc_AttributeError)) {
            throw;  // no statvfs on Windows: the access check below
        }
    }
    if (!telvoro::truthy(os.attr("access")(folder, os.attr("W_OK")))) {
        return "the folder is read-only";
    }
    return "";
}

}  // namespace

std::string store_trouble(const py::error_already_set& error) {
    std::string path = telvoro::utf8_text(
        py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName), "the local store's path");
    std::string cause;
    int code = store_error_code(error);
    if (code == kReadOnly || code == kIoError || code == kFull || code == kCantOpen || code < 0) {
        // SQLite says "disk I/O error" for a full disk: the folder tells.
        std::string folder_state = folder_trouble(py::module_::import("os").attr("path").attr("dirname")(path));
        if (!folder_state.empty()) {
            return path + ": " + folder_state;
        }
    }
    switch (code) {
        case kBusy:
        case kLocked: cause = "another process of this desk holds it for longer than this may wait"; break;
        case kReadOnly: cause = "the folder or the file is read-only"; break;
        case kFull: cause = "the disk is full"; break;
        case kIoError: cause = "the disk could not be read or written"; break;
        case kCorrupt:
        case kNotADatabase: cause = "the store is damaged"; break;
        case kCantOpen: cause = "it cannot be opened (a missing or read-only folder)"; break;
        default: cause = telvoro::utf8_text(py::str(error.value()), "sqlite3's message");
    }
    return path + ": " + cause;
}

bool store_unusable(const py::error_already_set& error) {
    switch (store_error_code(error)) {
        case kBusy:
        case kLocked:
        case kReadOnly:
        case kIoError:
        case kFull:
        case kCantOpen: return true;
        case kCorrupt:
        case kNotADatabase: return store_damaged(error);  // another program's file is left alone
        default: return error.matches(PyExc_PermissionError);
    }
}

py::object open_local_store() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path").attr("abspath")(kLocalStoreFileName);
    create_private_file(os, path);
    py::object connection;
    try {
        // Each thread uses only its own connections; any thread may drop one.
        connection = sqlite3_module().attr("connect")(path, py::arg("timeout") = store_wait_left(),
                                                      py::arg("isolation_level") = py::none(),
                                                      py::arg("check_same_thread") = false);
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3_module().attr("Error"))) {
            throw;
        }
        raise_naming(error, path, "");
    }
    // Rows are read by their columns' names.
    connection.attr("row_factory") = sqlite3_module().attr("Row");
    try {
        check_ownership(connection, path);
        // Set when missing: it is the file's, and a store copied from
        // elsewhere may not have it.
        if (telvoro::lenient_text(store_value(connection, "PRAGMA journal_mode")) != "wal") {
            store_value(connection, "PRAGMA journal_mode = WAL");
        }
        store_execute(connection, "PRAGMA synchronous = FULL");
        apply_schema_steps(connection, path);
    } catch (py::error_already_set& error) {
        connection.attr("close")();
        bool names_the_file = py::str(error.value()).attr("startswith")(path).cast<bool>();
        if (!error.matches(sqlite3_module().attr("Error")) || names_the_file) {
            throw;
        }
        raise_naming(error, path, ": nothing was written to it");
    }
    return connection;
}

namespace {

// The kept connections, by thread: {thread id: (connection, (device, inode)
// of its file, process id)}. Never destroyed: it is emptied at exit.
struct KeptStores {
    py::dict by_thread;
    long long clients = 0;
    // Pieces of work using a kept connection now (StoreConnection), on any
    // thread, and whether the last client went meanwhile: its connections
    // close when the last of them ends, not under a statement running.
    long long in_use = 0;
    bool close_when_unused = false;
    long long pieces_of_work = 0;  // every StoreConnection alive, kept or own
};

KeptStores& the_kept_stores() {
    static KeptStores* kept = new KeptStores();
    return *kept;
}

// Another current directory, or the file moved away, is another file:
// (device, inode), or None when there is none.
py::object store_identity() {
    std::optional<FileStamp> stamp = file_stamp(kLocalStoreFileName);
    return stamp ? py::object(py::make_tuple(stamp->device, stamp->inode)) : py::object(py::none());
}

// Drops the connections of threads that ended.
void forget_ended_threads(py::dict& by_thread) {
    py::set running;
    for (py::handle thread : py::module_::import("threading").attr("enumerate")()) {
        running.add(thread.attr("ident"));
    }
    for (py::handle thread : py::list(by_thread.attr("keys")())) {
        if (!running.contains(thread)) {
            py::tuple entry = by_thread.attr("pop")(thread);
            if (entry[2].cast<long long>() == own_process_id()) {
                entry[0].attr("close")();
            }
        }
    }
}

void client_gone() {
    KeptStores& kept = the_kept_stores();
    kept.clients = std::max(0LL, kept.clients - 1);
    if (kept.clients != 0) {
        return;
    }
    // A client goes when the collector or another thread drops it, maybe
    // while a statement runs on a kept connection (another thread's, or this
    // one's own under the collector): closing it then pulls the connection
    // from under the statement.
    if (kept.in_use > 0) {
        kept.close_when_unused = true;
    } else {
        close_kept_stores();
    }
}

}  // namespace

py::object kept_store() {
    KeptStores& kept = the_kept_stores();
    py::object thread = py::int_(PyThread_get_thread_ident());
    py::object identity = store_identity();
    if (kept.by_thread.contains(thread)) {
        py::tuple entry = kept.by_thread[thread];
        // A store copied over in place keeps its inode: its schema is looked at too.
        if (entry[2].cast<long long>() == own_process_id() && !identity.is_none() && identity.equal(entry[1]) &&
            store_value(entry[0], "PRAGMA user_version").cast<long long>() == schema_version()) {
            return entry[0];
        }
        // Another file, an older schema, or the parent's connection in a
        // child: not used again.
        if (entry[2].cast<long long>() == own_process_id()) {
            entry[0].attr("close")();
        }
        kept.by_thread.attr("pop")(thread);
    }
    py::object connection = open_local_store();
    forget_ended_threads(kept.by_thread);
    kept.by_thread[thread] = py::make_tuple(connection, store_identity(), own_process_id());
    return connection;
}

void close_kept_stores() {
    KeptStores& kept = the_kept_stores();
    kept.close_when_unused = false;
    py::list connections;
    for (auto item : kept.by_thread) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item.second);
        if (entry[2].cast<long long>() == own_process_id()) {
            connections.append(entry[0]);
        }
    }
    kept.by_thread.clear();
    // Closed, not left to the collector: a connection's statement cache
    // refers back to it.
    for (py::handle connection : connections) {
        connection.attr("close")();
    }
}

void note_client(py::handle client) {
    KeptStores& kept = the_kept_stores();
    ++kept.clients;
    // Also called at interpreter exit for the clients still alive.
    py::module_::import("weakref").attr("finalize")(client, py::cpp_function(&client_gone));
}

void add_local_store_functions(py::module_& module) {
    module.attr("cierraalmacen") =
        telvoro::documented_function("crm_api", "cierraalmacen",
                                     "Closes the connections to the local store that the clients keep open\n"
                                     "(one a thread), as happens when the last client is dropped and at exit:\n"
                                     "the folder holding it can then be removed. The next lookup opens it again.",
                                     py::cpp_function(&close_kept_stores));
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_kept_stores));
}

bool store_damaged(const py::error_already_set& error) {
    int code = store_error_code(error);
    return (code == kCorrupt || code == kNotADatabase) &&
           header_is_ours(py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName));
}

[[noreturn]] void raise_store_trouble(const py::error_already_set& error, const std::string& what_then) {
    py::object kind =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(error.value().ptr())));
    telvoro::raise_from(kind(store_trouble(error) + what_then), error);
}

namespace {

// A piece of work done with a kept connection: the connections close now if
// the last client went meanwhile.
void end_kept_use() {
    KeptStores& kept = the_kept_stores();
    --kept.in_use;
    if (kept.in_use == 0 && kept.close_when_unused && kept.clients == 0) {
        close_kept_stores();
    }
}

}  // namespace

StoreConnection::StoreConnection(Kind kind) {
    owned_ = kind == kOwn || the_kept_stores().clients == 0;
    if (owned_) {
        connection_ = open_local_store();
        ++the_kept_stores().pieces_of_work;
        return;
    }
    // Counted first: looking the kept connection over runs a statement on it.
    ++the_kept_stores().in_use;
    try {
        connection_ = kept_store();
    } catch (...) {
        end_kept_use();
        throw;
    }
    ++the_kept_stores().pieces_of_work;
}

bool store_in_use() { return the_kept_stores().pieces_of_work > 0; }

StoreConnection::~StoreConnection() {
    --the_kept_stores().pieces_of_work;
    if (!owned_) {
        try {
            end_kept_use();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("closing the local store");
        }
        return;
    }
    try {
        connection_.attr("close")();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("closing the local store");
    }
}

StoreTransaction::StoreTransaction(py::handle connection) : connection_(connection) {
    store_execute(connection_, "BEGIN IMMEDIATE");  // waits as store_execute does
}

void StoreTransaction::commit() {
    store_execute(connection_, "COMMIT");
    open_ = false;
}

StoreTransaction::~StoreTransaction() {
    if (!open_) {
        return;
    }
    // Keeps the error under way: a failed rollback must not replace it.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* result = PyObject_CallMethod(connection_.ptr(), "rollback", nullptr);
    if (result == nullptr) {
        PyErr_WriteUnraisable(connection_.ptr());
    }
    Py_XDECREF(result);
    PyErr_Restore(type, value, traceback);
}

py::list store_rows(py::handle connection, const char* sql, py::tuple parameters) {
    return connection.attr("execute")(sql, parameters).attr("fetchall")();
}

long long store_execute(py::handle connection, const char* sql, py::tuple parameters) {
    // A write waits on another process's transaction as long as this thread
    // may; within a transaction it holds the lock already.
    if (!connection.attr("in_transaction").cast<bool>()) {
        connection.attr("execute")("PRAGMA busy_timeout = " + std::to_string(busy_milliseconds()));
    }
    return connection.attr("execute")(sql, parameters).attr("rowcount").cast<long long>();
}

void store_execute_many(py::handle connection, const char* sql, py::list rows) {
    if (py::len(rows) != 0) {
        connection.attr("executemany")(sql, rows);
    }
}

void set_secure_delete(py::handle connection, bool on) {
    store_execute(connection, on ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF");
}

void checkpoint_store(py::handle connection) { store_rows(connection, "PRAGMA wal_checkpoint(PASSIVE)"); }

void empty_store_log(py::handle connection) { store_rows(connection, "PRAGMA wal_checkpoint(TRUNCATE)"); }

void pack_store(py::handle connection) { store_execute(connection, "VACUUM"); }

void set_flushed_commits(py::handle connection, bool flushed) {
    store_execute(connection, flushed ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

double clock_now() { return module_namespace.global("time").attr("time")().cast<double>(); }

double wall_clock_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool process_alive(long long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    if (pid <= 0) {
        return false;
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

long long own_process_id() {
#ifdef _WIN32
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

}  // namespace crm_api
