// The store's choices and locks: their tables and every query on them.
#include "crm_api/store/choices_and_locks.h"

#include <chrono>
#include <string>
#include <thread>

#include "common/python_errors.h"
#include "crm_api/store/connection.h"

namespace crm_api {

const std::vector<std::vector<const char*>>& choices_and_locks_schema_parts() {
    static const std::vector<std::vector<const char*>> parts = {
        {
            "CREATE TABLE cerrojos (nombre TEXT PRIMARY KEY, pid INTEGER NOT NULL, hasta REAL NOT NULL)",
        },
        {
            // The account picked for a number several accounts share.
            "CREATE TABLE elecciones (numero TEXT PRIMARY KEY, cuenta NOT NULL, elegida REAL NOT NULL)",
        },
    };
    return parts;
}

py::object kept_choice(py::handle store, const std::string& key) {
    py::object row = store_row(store, "SELECT cuenta FROM elecciones WHERE numero = ?", py::make_tuple(key));
    return row.is_none() ? row : py::object(row["cuenta"]);
}

void keep_choice(py::handle store, const std::string& key, py::handle account) {
    store_execute(store, "INSERT OR REPLACE INTO elecciones (numero, cuenta, elegida) VALUES (?, ?, ?)",
                  py::make_tuple(key, account, wall_clock_now()));
}

bool forget_choice(py::handle store, const std::string& key) {
    return store_execute(store, "DELETE FROM elecciones WHERE numero = ?", py::make_tuple(key)) > 0;
}

long long choice_count(py::handle store) {
    return store_value(store, "SELECT count(*) FROM elecciones").cast<long long>();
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
