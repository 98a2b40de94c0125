// The index's tables: their schema and every query on them.
#include "crm_api/store/index_tables.h"

#include "common/python_helpers.h"
#include "crm_api/store/connection.h"

namespace crm_api {

const std::vector<std::vector<const char*>>& index_schema_parts() {
    static const std::vector<std::vector<const char*>> parts = {
        {},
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
        },
        {},
        {},
        {},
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
    return parts;
}

namespace {

const char* const kFillSuffix = "_llenado";

// The keys as one query's parameters, and their "?, ?..." marks.
py::tuple key_parameters(const std::vector<std::string>& keys) {
    py::tuple parameters(keys.size());
    for (size_t key = 0; key < keys.size(); ++key) {
        parameters[key] = py::str(keys[key]);
    }
    return parameters;
}

std::string key_marks(const std::vector<std::string>& keys) {
    std::string marks;
    for (size_t key = 0; key < keys.size(); ++key) {
        marks += key == 0 ? "?" : ", ?";
    }
    return marks;
}

}  // namespace

py::object index_state_row(py::handle store) {
    return store_rows(store, "SELECT llenado, refrescado FROM indice")[0];
}

void note_index_filled(py::handle store, double now) {
    store_execute(store, "UPDATE indice SET llenado = ?, refrescado = ?", py::make_tuple(now, now));
}

void note_index_refreshed(py::handle store, double now) {
    store_execute(store, "UPDATE indice SET refrescado = ?", py::make_tuple(now));
}

void mark_index_for_rebuild(py::handle store) { store_execute(store, "UPDATE indice SET llenado = 0"); }

void keep_index_mark(py::handle store, const char* entity, const char* order, py::handle mark) {
    store_execute(store, "INSERT OR REPLACE INTO indice_marcas (entidad, orden, marca) VALUES (?, ?, ?)",
                  py::make_tuple(entity, order, mark));
}

py::object kept_index_mark(py::handle store, const char* entity, const char* order) {
    py::object row = store_row(store, "SELECT marca FROM indice_marcas WHERE entidad = ? AND orden = ?",
                               py::make_tuple(entity, order));
    return row.is_none() ? row : py::object(row["marca"]);
}

IndexTables make_fill_tables(py::handle store) {
    IndexTables own;
    IndexTables made{own.records + kFillSuffix, own.telephones + kFillSuffix};
    for (const auto& names :
         {std::make_pair(own.records, made.records), std::make_pair(own.telephones, made.telephones)}) {
        store_execute(store, ("DROP TABLE IF EXISTS " + names.second).c_str());
        std::string sql =
            telvoro::utf8_text(store_rows(store, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?",
                                          py::make_tuple(names.first))[0]["sql"],
                               "a table's schema");
        sql.replace(sql.find(names.first), names.first.size(), names.second);
        store_execute(store, sql.c_str());
    }
    return made;
}

void put_fill_tables_in_place(py::handle store, const IndexTables& fill) {
    IndexTables own;
    for (const auto& names :
         {std::make_pair(own.records, fill.records), std::make_pair(own.telephones, fill.telephones)}) {
        store_execute(store, ("DROP TABLE " + names.first).c_str());
        store_execute(store, ("ALTER TABLE " + names.second + " RENAME TO " + names.first).c_str());
    }
}

py::object newest_dictionary_row(py::handle store, int entity) {
    return store_row(store,
                     "SELECT diccionario, datos FROM indice_diccionarios WHERE entidad = ?"
                     " ORDER BY diccionario DESC LIMIT 1",
                     py::make_tuple(entity));
}

py::object insert_dictionary(py::handle store, int entity, py::handle bytes) {
    return store_rows(store,
                      "INSERT INTO indice_diccionarios (entidad, datos) VALUES (?, ?) RETURNING diccionario",
                      py::make_tuple(entity, bytes))[0]["diccionario"];
}

long long insert_text(py::handle store, py::handle compressed, py::handle dictionary) {
    return store_value(store, "INSERT INTO indice_paginas (datos, diccionario) VALUES (?, ?) RETURNING pagina",
                       py::make_tuple(compressed, dictionary))
        .cast<long long>();
}

long long next_text_number(py::handle store) {
    return store_value(store, "SELECT coalesce(max(pagina), 0) + 1 FROM indice_paginas").cast<long long>();
}

long long next_dictionary_number(py::handle store) {
    return store_value(store, "SELECT coalesce(max(diccionario), 0) + 1 FROM indice_diccionarios")
        .cast<long long>();
}

void drop_texts_before(py::handle store, long long first_text, long long first_dictionary) {
    store_execute(store, "DELETE FROM indice_paginas WHERE pagina < ?", py::make_tuple(first_text));
    store_execute(store, "DELETE FROM indice_diccionarios WHERE diccionario < ?",
                  py::make_tuple(first_dictionary));
}

// A telephone whose record has left the index.
const char* const kTelephoneWithoutRecord =
    "NOT EXISTS (SELECT 1 FROM indice_fichas f"
    " WHERE f.entidad = indice_telefonos.entidad AND f.id = indice_telefonos.id)";

void drop_telephones_of_records_gone(py::handle store) {
    store_execute(store, (std::string("DELETE FROM indice_telefonos WHERE ") + kTelephoneWithoutRecord).c_str());
}

void write_index_rows(py::handle store, const IndexTables& tables, py::list records, py::list telephones,
                      py::list forgotten) {
    store_execute_many(store,
                       ("INSERT INTO " + tables.records +
                        " (entidad, id, cuenta, pagina, desde, largo, orden) VALUES (?, ?, ?, ?, ?, ?, ?)"
                        " ON CONFLICT (entidad, id) DO UPDATE SET cuenta = excluded.cuenta,"
                        " pagina = excluded.pagina, desde = excluded.desde, largo = excluded.largo")
                           .c_str(),
                       records);
    store_execute_many(
        store, ("INSERT OR IGNORE INTO " + tables.telephones + " (clave, entidad, id) VALUES (?, ?, ?)").c_str(),
        telephones);
    store_execute_many(store, ("DELETE FROM " + tables.records + " WHERE entidad = ? AND id = ?").c_str(),
                       forgotten);
}

long long indexed_record_count(py::handle store, int entity) {
    return store_value(store, "SELECT count(*) FROM indice_fichas WHERE entidad = ?", py::make_tuple(entity))
        .cast<long long>();
}

long long indexed_key_count(py::handle store) {
    return store_value(store,
                       "SELECT count(DISTINCT t.clave) FROM indice_telefonos t"
                       " JOIN indice_fichas f ON f.entidad = t.entidad AND f.id = t.id")
        .cast<long long>();
}

py::list records_under_keys(py::handle store, const std::vector<std::string>& keys) {
    // One query, a ring's every query counting: a select a key, as an IN
    // list and an ORDER BY make SQLite build temporary tables for the few
    // rows a ring finds (the caller sorts them).
    std::string select =
        "SELECT t.entidad, t.id, fp.datos AS datos, fd.datos AS diccionario, f.desde, f.largo, f.orden,"
        " a.id AS cuenta, a.pagina AS pagina_cuenta, a.desde AS desde_cuenta, a.largo AS largo_cuenta,"
        " a.orden AS orden_cuenta"
        " FROM indice_telefonos t"
        " JOIN indice_fichas f ON f.entidad = t.entidad AND f.id = t.id"
        " JOIN indice_fichas a ON a.entidad = 0 AND a.id = CASE WHEN t.entidad = 0 THEN t.id ELSE f.cuenta END"
        " JOIN indice_paginas fp ON fp.pagina = f.pagina"
        " LEFT JOIN indice_diccionarios fd ON fd.diccionario = fp.diccionario"
        " WHERE t.clave = ?";
    std::string sql;
    for (size_t key = 0; key < keys.size(); ++key) {
        sql += key == 0 ? select : " UNION ALL " + select;
    }
    return store_rows(store, sql.c_str(), key_parameters(keys));
}

py::object text_and_dictionary(py::handle store, py::handle text) {
    return store_rows(store,
                      "SELECT p.datos, d.datos AS diccionario FROM indice_paginas p"
                      " LEFT JOIN indice_diccionarios d ON d.diccionario = p.diccionario"
                      " WHERE p.pagina = ?",
                      py::make_tuple(text))[0];
}

py::list records_to_forget(py::handle store, const std::vector<std::string>& keys) {
    std::string sql =
        "SELECT DISTINCT t.entidad, t.id, f.pagina, f.desde, f.largo, p.datos, d.datos AS diccionario"
        " FROM indice_telefonos t"
        " JOIN indice_fichas f ON f.entidad = t.entidad AND f.id = t.id"
        " JOIN indice_paginas p ON p.pagina = f.pagina"
        " LEFT JOIN indice_diccionarios d ON d.diccionario = p.diccionario"
        " WHERE t.clave IN (" +
        key_marks(keys) + ")";
    return store_rows(store, sql.c_str(), key_parameters(keys));
}

void rewrite_text(py::handle store, long long text, py::handle compressed) {
    store_execute(store, "UPDATE indice_paginas SET datos = ? WHERE pagina = ?", py::make_tuple(compressed, text));
}

py::list every_text(py::handle store) {
    return store_rows(store,
                      "SELECT p.pagina, p.datos, d.datos AS diccionario FROM indice_paginas p"
                      " LEFT JOIN indice_diccionarios d ON d.diccionario = p.diccionario");
}

py::list record_places(py::handle store) {
    // A fill under way (or one that died) writes its texts beside the
    // index's, its records in a table of its own.
    std::string fill_records = IndexTables().records + kFillSuffix;
    std::string sql = "SELECT pagina, desde, largo FROM indice_fichas";
    if (!store_row(store, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                   py::make_tuple(fill_records))
             .is_none()) {
        sql += " UNION ALL SELECT pagina, desde, largo FROM " + fill_records;
    }
    return store_rows(store, sql.c_str());
}

void delete_text(py::handle store, long long text) {
    store_execute(store, "DELETE FROM indice_paginas WHERE pagina = ?", py::make_tuple(text));
}

void delete_telephones(py::handle store, py::list rows) {
    store_execute_many(store, "DELETE FROM indice_telefonos WHERE clave = ? AND entidad = ? AND id = ?", rows);
}

void drop_telephones_without_record(py::handle store, const std::vector<std::string>& keys) {
    std::string sql =
        "DELETE FROM indice_telefonos WHERE clave IN (" + key_marks(keys) + ") AND " + kTelephoneWithoutRecord;
    store_execute(store, sql.c_str(), key_parameters(keys));
}

void delete_index_records(py::handle store, py::list records) {
    // Every key of the records, not only the caller's: none of them is kept.
    store_execute_many(store, "DELETE FROM indice_telefonos WHERE entidad = ? AND id = ?", records);
    store_execute_many(store, "DELETE FROM indice_fichas WHERE entidad = ? AND id = ?", records);
}

}  // namespace crm_api
