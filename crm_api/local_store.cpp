// The local store: opening, the schema and its versions, transactions and
// the named locks of the desk's processes.
#include "crm_api/local_store.h"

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
    {
        // Why a call is set aside, as a cause the journal reads (motivo is
        // its text for people); the calls set aside before are given theirs.
        "ALTER TABLE llamadas ADD COLUMN causa TEXT",
        "UPDATE llamadas SET causa = CASE"
        " WHEN substr(motivo, 1, 21) = 'no switchboard user: ' THEN 'sin_usuario'"
        " WHEN motivo = 'withheld number' THEN 'numero_oculto'"
        " WHEN motivo = 'no account' THEN 'sin_cuenta'"
        " ELSE 'varias_cuentas' END WHERE estado = 'apartada'",
    },
    {
        // A refused call's answer: its HTTP status and the service's message.
        "ALTER TABLE llamadas ADD COLUMN estado_http INTEGER",
        "ALTER TABLE llamadas ADD COLUMN mensaje TEXT",
    },
    {
        // After the call: the extension that took it and the user it went
        // under; its notes and outcomes (in the order given), how many of them
        // the CRM's call holds, and whether an amendment's answer was lost; the
        // call-back task it is owed ('debida'), made ('hecha', id_tarea) or
        // refused ('rechazada'), and whether its post's answer was lost.
        "ALTER TABLE llamadas ADD COLUMN extension TEXT",
        "ALTER TABLE llamadas ADD COLUMN usuario",
        "ALTER TABLE llamadas ADD COLUMN usuario_email TEXT",
        "ALTER TABLE llamadas ADD COLUMN notas_enviadas INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE llamadas ADD COLUMN nota_incierta INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE llamadas ADD COLUMN tarea TEXT",
        "ALTER TABLE llamadas ADD COLUMN id_tarea",
        "ALTER TABLE llamadas ADD COLUMN tarea_incierta INTEGER NOT NULL DEFAULT 0",
        "CREATE TABLE notas (orden INTEGER PRIMARY KEY, clave TEXT NOT NULL, nota TEXT, resultado TEXT,"
        " texto TEXT NOT NULL, creada REAL NOT NULL)",
        "CREATE INDEX notas_por_clave ON notas (clave, orden)",
    },
    {
        // The index of the CRM's telephones kept small: it is emptied here,
        // and the next lookup fills it anew. Records as the CRM gave them,
        // a few to a text, compressed (raw deflate) against a dictionary of
        // their entity's (a stretch of their JSON) ...
        "DROP TABLE indice_numeros",
        "DROP TABLE indice_fichas",
        "DELETE FROM indice_marcas",
        "UPDATE indice SET llenado = NULL, refrescado = NULL",
        "CREATE TABLE indice_diccionarios (diccionario INTEGER PRIMARY KEY, entidad INTEGER NOT NULL,"
        " datos BLOB NOT NULL)",
        "CREATE TABLE indice_paginas (pagina INTEGER PRIMARY KEY, datos BLOB NOT NULL, diccionario INTEGER)",
        // ... each account (entidad 0) and contact (1) by where it stands in
        // its text, with its account and its place in the CRM's order ...
        "CREATE TABLE indice_fichas (entidad INTEGER NOT NULL, id NOT NULL, cuenta, pagina INTEGER NOT NULL,"
        " desde INTEGER NOT NULL, largo INTEGER NOT NULL, orden INTEGER NOT NULL, PRIMARY KEY (entidad, id))"
        " WITHOUT ROWID",
        // ... and each of its telephones under the keys a lookup reads.
        "CREATE TABLE indice_telefonos (clave TEXT NOT NULL, entidad INTEGER NOT NULL, id NOT NULL,"
        " PRIMARY KEY (clave, entidad, id)) WITHOUT ROWID",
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
    py::object named = kind(text);
    // What a caller tells the cause by, kept.
    for (const char* attribute : {"sqlite_errorcode", "sqlite_errorname"}) {
        if (py::hasattr(error.value(), attribute)) {
            named.attr(attribute) = error.value().attr(attribute);
        }
    }
    telvoro::raise_from(named, error);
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
    // One statement, so one snapshot: another process may be making the
    // store between two reads (its tables seen, its marks not yet).
    py::list rows = store_rows(connection,
                               "SELECT (SELECT user_version FROM pragma_user_version) AS version, "
                               "(SELECT application_id FROM pragma_application_id) AS application, "
                               "(SELECT count(*) FROM sqlite_master) AS tables");
    py::object marks = rows[0];
    long long version = marks[py::str("version")].cast<long long>();
    long long application = marks[py::str("application")].cast<long long>();
    bool empty = marks[py::str("tables")].cast<long long>() == 0;
    if (application == kApplicationId) {
        if (version > static_cast<long long>(kSchemaSteps.size())) {
            raise_not_ours(path, "made by a newer release, schema " + std::to_string(version));
        }
    } else if (application != 0 || version != 0 || !empty) {
        raise_not_ours(path, "another program's SQLite database");
    }
}

void apply_schema_steps(py::handle connection, py::handle path) {
    long long newest = static_cast<long long>(kSchemaSteps.size());
    // A current store is only read: opening it never waits on a writer.
    if (single_value(connection, "PRAGMA user_version").cast<long long>() == newest) {
        return;
    }
    StoreTransaction transaction(connection);
    check_ownership(connection, path);  // again: another process may have got there first
    long long version = single_value(connection, "PRAGMA user_version").cast<long long>();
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
    if (!error.matches(sqlite3().attr("Error"))) {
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
        connection = sqlite3().attr("connect")(path, py::arg("timeout") = store_wait_left(),
                                               py::arg("isolation_level") = py::none(),
                                               py::arg("check_same_thread") = false);
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3().attr("Error"))) {
            throw;
        }
        raise_naming(error, path, "");
    }
    // Rows are read by their columns' names.
    connection.attr("row_factory") = sqlite3().attr("Row");
    try {
        check_ownership(connection, path);
        // Set when missing: it is the file's, and a store copied from
        // elsewhere may not have it.
        if (telvoro::lenient_text(single_value(connection, "PRAGMA journal_mode")) != "wal") {
            single_value(connection, "PRAGMA journal_mode = WAL");
        }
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
            single_value(entry[0], "PRAGMA user_version").cast<long long>() ==
                static_cast<long long>(kSchemaSteps.size())) {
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

namespace {

// The calls' columns a damaged store's rows are carried over by.
// The journal's tables, carried from a damaged store into the new one: every
// column both have, so nothing a call holds is lost (a store of an older
// schema gives what it has, the rest takes its default).
const char* const kJournalTables[] = {"llamadas", "notas"};
// A damaged store's calls are looked for one by one up to this rowid past the
// last that could be read.
const long long kMostRowsSearched = 100000;

// Whether the file starts with an SQLite header that names this program.
bool header_is_ours(py::handle path) {
    try {
        py::object file = py::module_::import("io").attr("open")(path, "rb");
        py::bytes head = file.attr("read")(100);
        file.attr("close")();
        std::string bytes = head;
        if (bytes.size() < 100 || bytes.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0) {
            return false;
        }
        long long application = 0;
        for (int at = 68; at < 72; ++at) {
            application = (application << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(at)]);
        }
        return application == kApplicationId;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) {
            throw;
        }
        return false;
    }
}

// The rows of `table` the damaged file still reads: all at once, or one by
// one; none when even its schema cannot be read.
py::list readable_rows(py::handle damaged, const std::string& table) {
    py::list rows;
    try {
        if (py::len(store_rows(damaged, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                               py::make_tuple(table))) == 0) {
            return rows;  // a store of a schema without it
        }
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3().attr("Error"))) {
            throw;
        }
    }
    std::string all = "SELECT * FROM " + table;
    try {
        return store_rows(damaged, all.c_str());
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3().attr("Error"))) {
            throw;
        }
    }
    std::string one = all + " WHERE rowid = ?";
    long long misses = 0;
    for (long long row = 1; misses < kMostRowsSearched; ++row) {
        try {
            py::list found = store_rows(damaged, one.c_str(), py::make_tuple(row));
            misses = py::len(found) == 0 ? misses + 1 : 0;
            if (py::len(found) != 0) {
                rows.append(found[0]);
            }
        } catch (py::error_already_set& row_error) {
            if (!row_error.matches(sqlite3().attr("Error"))) {
                throw;
            }
            ++misses;
        }
    }
    return rows;
}

py::object open_read_only(py::handle damaged_path) {
    py::object uri =
        py::str("file:") + py::module_::import("urllib.parse").attr("quote")(damaged_path) + py::str("?mode=ro");
    py::object connection =
        sqlite3().attr("connect")(uri, py::arg("uri") = true, py::arg("isolation_level") = py::none());
    connection.attr("row_factory") = sqlite3().attr("Row");
    return connection;
}

// Writes `rows` (read from a damaged store) into `table` of the new store,
// by the columns both have; how many went in.
long long carry_rows(py::handle fresh, const std::string& table, py::list rows) {
    std::string columns_sql = "SELECT name FROM pragma_table_info('" + table + "')";
    py::list fresh_columns;
    for (py::handle column : store_rows(fresh, columns_sql.c_str())) {
        fresh_columns.append(column["name"]);
    }
    long long carried = 0;
    for (py::handle row : rows) {
        std::string names;
        std::string marks;
        py::list values;
        for (py::handle column : row.attr("keys")()) {
            if (!telvoro::contains(fresh_columns, column)) {
                continue;  // a column this schema no longer has
            }
            names += (names.empty() ? "" : ", ") + telvoro::utf8_text(column, "a column's name");
            marks += marks.empty() ? "?" : ", ?";
            values.append(row[column]);
        }
        if (names.empty()) {
            continue;
        }
        std::string insert = "INSERT OR IGNORE INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        carried += store_execute(fresh, insert.c_str(), py::tuple(values));
    }
    return carried;
}

}  // namespace

bool store_damaged(const py::error_already_set& error) {
    int code = store_error_code(error);
    return (code == kCorrupt || code == kNotADatabase) &&
           header_is_ours(py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName));
}

namespace {

// Moves the store and its -wal to `damaged`: "" once moved, or the system's
// refusal with nothing moved (Windows moves no file a handle holds open).
std::string move_store_files(py::handle os, py::handle path, py::handle damaged) {
    py::object journal = path + py::str("-wal");
    try {
        os.attr("replace")(path, damaged);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_PermissionError)) {
            throw;
        }
        return telvoro::utf8_text(py::str(error.value()), "the system's refusal");
    }
    if (telvoro::truthy(os.attr("path").attr("exists")(journal))) {
        try {
            os.attr("replace")(journal, damaged + py::str("-wal"));
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_PermissionError)) {
                throw;
            }
            os.attr("replace")(damaged, path);  // the file without its -wal would lose calls
            return telvoro::utf8_text(py::str(error.value()), "the system's refusal");
        }
    }
    return "";
}

}  // namespace

bool set_damaged_store_aside() {
    close_kept_stores();
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path").attr("abspath")(kLocalStoreFileName);
    py::object stamp = py::module_::import("datetime")
                           .attr("datetime")
                           .attr("now")(py::module_::import("datetime").attr("timezone").attr("utc"))
                           .attr("strftime")("%Y%m%dT%H%M%SZ");
    py::object damaged = path + py::str(".damaged-") + stamp;
    std::string refused = move_store_files(os, path, damaged);
    if (!refused.empty()) {
        // A connection dropped but not yet collected (its statement cache
        // refers back to it) still holds the file open.
        py::module_::import("gc").attr("collect")();
        refused = move_store_files(os, path, damaged);
    }
    if (!refused.empty()) {
        module_namespace.global("warnings")
            .attr("warn")(telvoro::utf8_text(path, "the local store's path") +
                              " is damaged and could not be moved aside (" + refused +
                              "; another process may hold it open): it stays where it is, and is not used until "
                              "it can be",
                          py::handle(PyExc_RuntimeWarning));
        return false;
    }
    if (telvoro::truthy(os.attr("path").attr("exists")(path + py::str("-shm")))) {
        os.attr("remove")(path + py::str("-shm"));  // rebuilt from the -wal
    }
    long long calls = 0;
    StoreConnection fresh;
    {
        py::object damaged_store;
        try {
            damaged_store = open_read_only(damaged);
        } catch (py::error_already_set& error) {
            if (!error.matches(sqlite3().attr("Error"))) {
                throw;
            }
        }
        StoreTransaction transaction(fresh.get());
        for (const char* table : kJournalTables) {
            py::list rows = damaged_store ? readable_rows(damaged_store, table) : py::list();
            long long carried = carry_rows(fresh.get(), table, rows);
            if (std::string(table) == "llamadas") {
                calls = carried;
            }
        }
        transaction.commit();
        if (damaged_store) {
            damaged_store.attr("close")();
        }
    }
    module_namespace.global("warnings")
        .attr("warn")(telvoro::utf8_text(path, "the local store's path") + " was damaged: moved aside as " +
                          telvoro::utf8_text(damaged, "a path") + ", its " + std::to_string(calls) +
                          " readable calls carried into a new store",
                      py::handle(PyExc_RuntimeWarning));
    return true;
}

void with_damage_repaired(const std::function<void()>& work) {
    try {
        telvoro::with_python_errors(work);
    } catch (py::error_already_set& error) {
        if (!store_damaged(error) || !set_damaged_store_aside()) {
            throw;
        }
        telvoro::with_python_errors(work);
    }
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
        long long pid = holders[0]["pid"].cast<long long>();
        double until = holders[0]["hasta"].cast<double>();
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
