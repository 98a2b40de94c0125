// The local store: opening, the schema and its versions, transactions and
// the named locks of the desk's processes.
#include "crm_api/local_store.h"

#include <chrono>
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

#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"

namespace crm_api {

const char* const kLocalStoreFileName = "telvoro.sqlite3";

namespace {

// Marks the file as this project's ("TVLR"), so another program's database
// is never taken for ours.
const long long kApplicationId = 0x54564C52;
// How long a writer waits for another process's transaction.
const double kBusyWaitSeconds = 30.0;

// Each release's schema as the statements that bring the previous one to
// it: the store's user_version is the count of those applied.
const std::vector<std::vector<const char*>> kSchemaSteps = {
    {
        // The call journal: every call kept until the CRM has it.
        "CREATE TABLE llamadas ("
        " clave TEXT PRIMARY KEY,"
        " ntlf TEXT NOT NULL,"
        " tipo TEXT NOT NULL,"
        " inicio TEXT NOT NULL,"
        " fin TEXT NOT NULL,"
        " duracion INTEGER NOT NULL,"
        " cuenta, contacto, descripcion TEXT,"
        " estado TEXT NOT NULL,"
        " motivo TEXT,"
        " intentos INTEGER NOT NULL DEFAULT 0,"
        " id_crm,"
        " creada REAL NOT NULL,"
        " primer_envio REAL,"
        " incierto INTEGER NOT NULL DEFAULT 0,"
        " reclamada_pid INTEGER,"
        " reclamada_hasta REAL,"
        " entregada REAL)",
        "CREATE INDEX llamadas_por_estado ON llamadas (estado, creada)",
        // When the next post may go out after a failure, and the wait now.
        "CREATE TABLE entrega (fila INTEGER PRIMARY KEY CHECK (fila = 1), siguiente REAL NOT NULL,"
        " espera REAL NOT NULL, revision REAL NOT NULL)",
        "INSERT INTO entrega VALUES (1, 0, 0, 0)",
        "CREATE TABLE cerrojos (nombre TEXT PRIMARY KEY, pid INTEGER NOT NULL, hasta REAL NOT NULL)",
    },
    {
        // The index of the CRM's telephones: each account and contact as the
        // CRM gave it (JSON), of the fill that last saw it ...
        "CREATE TABLE indice_fichas ("
        " entidad TEXT NOT NULL,"
        " id NOT NULL,"
        " cuenta,"
        " ficha TEXT NOT NULL,"
        " creada REAL,"
        " cambiada REAL,"
        " generacion INTEGER NOT NULL,"
        " PRIMARY KEY (entidad, id))",
        // ... each of its telephones under the keys a lookup reads ...
        // (with what it reads as: the E.164 form as Spanish, whether that is a
        // valid number, the E.164 form of its digits after a +) ...
        "CREATE TABLE indice_numeros (clave TEXT NOT NULL, entidad TEXT NOT NULL, id NOT NULL, valor TEXT NOT "
        "NULL,"
        " espanol TEXT, valido INTEGER NOT NULL, mas TEXT)",
        "CREATE INDEX indice_numeros_por_clave ON indice_numeros (clave)",
        "CREATE INDEX indice_numeros_por_ficha ON indice_numeros (entidad, id)",
        // ... when it was filled and refreshed, and the newest stamps seen.
        "CREATE TABLE indice (fila INTEGER PRIMARY KEY CHECK (fila = 1), llenado REAL, refrescado REAL,"
        " generacion INTEGER NOT NULL)",
        "INSERT INTO indice VALUES (1, NULL, NULL, 0)",
        "CREATE TABLE indice_marcas (entidad TEXT NOT NULL, orden TEXT NOT NULL, marca REAL,"
        " PRIMARY KEY (entidad, orden))",
        // The account picked for a number several accounts share.
        "CREATE TABLE elecciones (numero TEXT PRIMARY KEY, cuenta NOT NULL, elegida REAL NOT NULL)",
    },
};

py::module_ sqlite3() { return py::module_::import("sqlite3"); }

py::object single_value(py::handle connection, const char* sql) {
    py::list rows = store_rows(connection, sql);
    return py::reinterpret_borrow<py::object>(rows[0][py::int_(0)]);
}

// The sqlite3 error being handled, again, its text naming the store's file.
[[noreturn]] void raise_naming(const py::error_already_set& error, py::handle path, const std::string& advice) {
    py::object kind =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(error.value().ptr())));
    std::string text = telvoro::utf8_text(path, "the local store's path") + ": " +
                       telvoro::utf8_text(py::str(error.value()), "sqlite3's message") + advice;
    telvoro::raise_from(kind(text), error);
}

[[noreturn]] void raise_not_ours(py::handle path, const std::string& why) {
    telvoro::raise_exception(sqlite3().attr("DatabaseError")(
        telvoro::utf8_text(path, "the local store's path") + " is not this program's local store (" + why +
        "): nothing was written to it; move it away to start a new one"));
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

// Ours, or an empty file to make ours: anything else is refused before a
// byte of it is changed.
void check_ownership(py::handle connection, py::handle path) {
    long long version = single_value(connection, "PRAGMA user_version").cast<long long>();
    long long application = single_value(connection, "PRAGMA application_id").cast<long long>();
    bool empty = single_value(connection, "SELECT count(*) FROM sqlite_master").cast<long long>() == 0;
    if (application == kApplicationId) {
        if (version > static_cast<long long>(kSchemaSteps.size())) {
            raise_not_ours(path, "made by a newer release, schema " + std::to_string(version));
        }
    } else if (application != 0 || version != 0 || !empty) {
        raise_not_ours(path, "another program's SQLite database");
    }
}

void apply_schema_steps(py::handle connection, py::handle path) {
    StoreTransaction transaction(connection);
    check_ownership(connection, path);  // again: another process may have got there first
    long long version = single_value(connection, "PRAGMA user_version").cast<long long>();
    long long newest = static_cast<long long>(kSchemaSteps.size());
    if (version == newest) {
        return;
    }
    store_execute(connection, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    for (long long step = version; step < newest; ++step) {
        for (const char* statement : kSchemaSteps[static_cast<size_t>(step)]) {
            store_execute(connection, statement);
        }
    }
    store_execute(connection, ("PRAGMA user_version = " + std::to_string(newest)).c_str());
    transaction.commit();
}

}  // namespace

py::object open_local_store() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path").attr("abspath")(kLocalStoreFileName);
    create_private_file(os, path);
    py::object connection;
    try {
        connection = sqlite3().attr("connect")(path, py::arg("timeout") = kBusyWaitSeconds,
                                               py::arg("isolation_level") = py::none());
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3().attr("Error"))) {
            throw;
        }
        raise_naming(error, path, "");
    }
    try {
        check_ownership(connection, path);
        // Set each time: it is the file's, and a store copied from elsewhere
        // may not have it.
        single_value(connection, "PRAGMA journal_mode = WAL");
        store_execute(connection, "PRAGMA synchronous = FULL");
        apply_schema_steps(connection, path);
    } catch (py::error_already_set& error) {
        connection.attr("close")();
        bool names_the_file = py::str(error.value()).attr("startswith")(path).cast<bool>();
        if (!error.matches(sqlite3().attr("Error")) || names_the_file) {
            throw;
        }
        raise_naming(error, path, ": nothing was written to it");
    }
    return connection;
}

namespace {

// Never destroyed: its connection closes with the process.
struct KeptStore {
    py::object connection;
    py::object identity;  // (device, inode) of the file it opened
    long long pid = 0;
};

KeptStore& the_kept_store() {
    static KeptStore* kept = new KeptStore();
    return *kept;
}

// Another current directory, or the file moved away, is another file.
py::object store_identity(py::handle os) {
    try {
        py::object status = os.attr("stat")(kLocalStoreFileName);
        return py::make_tuple(status.attr("st_dev"), status.attr("st_ino"));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError)) {
            throw;
        }
        return py::none();
    }
}

}  // namespace

py::handle kept_store() {
    KeptStore& kept = the_kept_store();
    py::module_ os = py::module_::import("os");
    py::object identity = store_identity(os);
    if (kept.connection && kept.pid == own_process_id() && !identity.is_none() && kept.identity.equal(identity)) {
        return kept.connection;
    }
    if (kept.connection && kept.pid == own_process_id()) {
        kept.connection.attr("close")();
    }
    kept.connection = py::object();
    py::object connection = open_local_store();
    kept.identity = store_identity(os);
    kept.pid = own_process_id();
    kept.connection = connection;
    return kept.connection;
}

StoreConnection::StoreConnection() : connection_(open_local_store()) {}

StoreConnection::~StoreConnection() {
    try {
        connection_.attr("close")();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("closing the local store");
    }
}

StoreTransaction::StoreTransaction(py::handle connection) : connection_(connection) {
    store_execute(connection_, "BEGIN IMMEDIATE");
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
    return connection.attr("execute")(sql, parameters).attr("rowcount").cast<long long>();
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

namespace {

// A lock is held for this long at most, even by a live process: longer than
// any look-up and create, so a stuck holder cannot block the desk for ever.
const double kLongestLockHold = 600.0;
const double kLockPollSeconds = 0.05;

bool try_lock(const std::string& name) {
    StoreConnection store;
    StoreTransaction transaction(store.get());
    double now = wall_clock_now();
    py::list holders =
        store_rows(store.get(), "SELECT pid, hasta FROM cerrojos WHERE nombre = ?", py::make_tuple(name));
    if (py::len(holders) != 0) {
        long long pid = holders[0][py::int_(0)].cast<long long>();
        double until = holders[0][py::int_(1)].cast<double>();
        if (until > now && process_alive(pid)) {
            return false;
        }
    }
    store_execute(store.get(), "INSERT OR REPLACE INTO cerrojos (nombre, pid, hasta) VALUES (?, ?, ?)",
                  py::make_tuple(name, own_process_id(), now + kLongestLockHold));
    transaction.commit();
    return true;
}

}  // namespace

NamedStoreLock::NamedStoreLock(const std::string& name, double longest_wait) : name_(name) {
    double deadline = wall_clock_now() + longest_wait;
    while (!try_lock(name_)) {
        if (wall_clock_now() > deadline) {
            telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_TimeoutError)(
                "another process of this desk has held the lock '" + name_ + "' for over " +
                std::to_string(static_cast<long long>(longest_wait)) + " s"));
        }
        py::gil_scoped_release unlocked;
        std::this_thread::sleep_for(std::chrono::duration<double>(kLockPollSeconds));
    }
}

NamedStoreLock::~NamedStoreLock() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        StoreConnection store;
        store_execute(store.get(), "DELETE FROM cerrojos WHERE nombre = ? AND pid = ?",
                      py::make_tuple(name_, own_process_id()));
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("giving up a lock of the local store");
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace crm_api
