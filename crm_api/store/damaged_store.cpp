// A damaged local store: moved aside with its -wal, the journal's rows it
// still reads carried into a new store.
#include "crm_api/store/damaged_store.h"

#include <string>
#include <vector>

#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/journal.h"

namespace crm_api {

namespace {

// A damaged store's calls are looked for one by one up to this rowid past the
// last that could be read.
const long long kMostRowsSearched = 100000;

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
        if (!error.matches(sqlite3_module().attr("Error"))) {
            throw;
        }
    }
    std::string all = "SELECT * FROM " + table;
    try {
        return store_rows(damaged, all.c_str());
    } catch (py::error_already_set& error) {
        if (!error.matches(sqlite3_module().attr("Error"))) {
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
            if (!row_error.matches(sqlite3_module().attr("Error"))) {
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
        sqlite3_module().attr("connect")(uri, py::arg("uri") = true, py::arg("isolation_level") = py::none());
    connection.attr("row_factory") = sqlite3_module().attr("Row");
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
            if (!error.matches(sqlite3_module().attr("Error"))) {
                throw;
            }
        }
        StoreTransaction transaction(fresh.get());
        // The journal's tables, by every column both stores have, so nothing
        // a call holds is lost (a store of an older schema gives what it
        // has, the rest takes its default).
        const std::vector<const char*>& tables = journal_tables();
        for (size_t at = 0; at < tables.size(); ++at) {
            py::list rows = damaged_store ? readable_rows(damaged_store, tables[at]) : py::list();
            long long carried = carry_rows(fresh.get(), tables[at], rows);
            if (at == 0) {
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

}  // namespace crm_api
