// The local store's schema: the ownership check, the ordered list of steps,
// each assembled from its table groups' parts, and applying them.
#include "crm_api/store/schema.h"

#include <algorithm>
#include <string>

#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/store/choices_and_locks.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/index_tables.h"
#include "crm_api/store/journal.h"

namespace crm_api {

const long long kApplicationId = 0x54564C52;

namespace {

// Step by step, each group's part in the order the stores in the field were
// made with: the journal's, then the index's, then the choices' and locks'.
SchemaSteps assembled_steps() {
    const SchemaSteps* groups[] = {&journal_schema_parts(), &index_schema_parts(),
                                   &choices_and_locks_schema_parts()};
    size_t count = 0;
    for (const SchemaSteps* parts : groups) {
        count = std::max(count, parts->size());
    }
    SchemaSteps steps(count);
    for (size_t step = 0; step < count; ++step) {
        for (const SchemaSteps* parts : groups) {
            if (step < parts->size()) {
                steps[step].insert(steps[step].end(), (*parts)[step].begin(), (*parts)[step].end());
            }
        }
    }
    return steps;
}

[[noreturn]] void raise_not_ours(py::handle path, const std::string& why) {
    telvoro::raise_exception(sqlite3_module().attr("DatabaseError")(
        telvoro::utf8_text(path, "the local store's path") + " is not this program's local store (" + why +
        "): nothing was written to it; move it away to start a new one"));
}

}  // namespace

const SchemaSteps& schema_steps() {
    static const SchemaSteps steps = assembled_steps();
    return steps;
}

long long schema_version() { return static_cast<long long>(schema_steps().size()); }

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
        if (version > schema_version()) {
            raise_not_ours(path, "made by a newer release, schema " + std::to_string(version));
        }
    } else if (application != 0 || version != 0 || !empty) {
        raise_not_ours(path, "another program's SQLite database");
    }
}

void apply_schema_steps(py::handle connection, py::handle path) {
    long long newest = schema_version();
    // A current store is only read: opening it never waits on a writer.
    if (store_value(connection, "PRAGMA user_version").cast<long long>() == newest) {
        return;
    }
    StoreTransaction transaction(connection);
    check_ownership(connection, path);  // again: another process may have got there first
    long long version = store_value(connection, "PRAGMA user_version").cast<long long>();
    if (version == newest) {
        return;
    }
    store_execute(connection, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    for (long long step = version; step < newest; ++step) {
        for (const char* statement : schema_steps()[static_cast<size_t>(step)]) {
            store_execute(connection, statement);
        }
    }
    store_execute(connection, ("PRAGMA user_version = " + std::to_string(newest)).c_str());
    transaction.commit();
}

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

}  // namespace crm_api
