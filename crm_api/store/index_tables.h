// The tables of the local index of the CRM's telephones (indice,
// indice_marcas, indice_diccionarios, indice_paginas, indice_fichas,
// indice_telefonos): their schema and every query on them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// Their part of each schema step, a list of statements a step (store/schema.h
// assembles the steps).
const std::vector<std::vector<const char*>>& index_schema_parts();

// Entities are 0 (accounts) and 1 (contacts); rows are sqlite3.Row, read by
// column name.

// ---- the index's state (indice) and the newest stamps seen (indice_marcas)

// llenado (when last filled; None: never, 0: to be rebuilt) and refrescado.
py::object index_state_row(py::handle store);
void note_index_filled(py::handle store, double now);
void note_index_refreshed(py::handle store, double now);
// Too much changed for a refresh to read: the next lookup rebuilds.
void mark_index_for_rebuild(py::handle store);
void keep_index_mark(py::handle store, const char* entity, const char* order, py::handle mark);
py::object kept_index_mark(py::handle store, const char* entity, const char* order);

// ---- records, their telephones, and the texts they are stored in

// The tables of records and telephones a write goes to: the index's own,
// or those a full fill makes beside them and puts in their place when done.
struct IndexTables {
    std::string records = "indice_fichas";
    std::string telephones = "indice_telefonos";
};
// Makes a full fill's tables, empty, beside the index's own: each as the
// index's table is made.
IndexTables make_fill_tables(py::handle store);
// A full fill's tables take the place of the index's own.
void put_fill_tables_in_place(py::handle store, const IndexTables& fill);

// The newest dictionary of the entity's texts: {diccionario, datos}, or None.
py::object newest_dictionary_row(py::handle store, int entity);
// A new dictionary of the entity's texts: its id.
py::object insert_dictionary(py::handle store, int entity, py::handle bytes);
// A new compressed text of records against `dictionary` (an id, or None):
// its number.
long long insert_text(py::handle store, py::handle compressed, py::handle dictionary);
// The number the next text and the next dictionary will have.
long long next_text_number(py::handle store);
long long next_dictionary_number(py::handle store);
// The texts and dictionaries numbered before these, gone (a full fill's
// predecessors).
void drop_texts_before(py::handle store, long long first_text, long long first_dictionary);
// The telephones of records that left the index, gone.
void drop_telephones_of_records_gone(py::handle store);

// A page's writes into `tables`: records (entity, id, account, text, start,
// length, order; a record already there keeps its order), telephones (key,
// entity, id), and the records that left (entity, id).
void write_index_rows(py::handle store, const IndexTables& tables, py::list records, py::list telephones,
                      py::list forgotten);

// How many records of the entity the index holds.
long long indexed_record_count(py::handle store, int entity);
// How many keys of the index lead to a record.
long long indexed_key_count(py::handle store);

// Every record under one of `keys` (entidad, id, datos and diccionario of
// its text, desde, largo, orden), with the account it gives (its own or its
// contact's: cuenta, pagina_cuenta, desde_cuenta, largo_cuenta,
// orden_cuenta), in no order: a record under two keys comes twice.
py::list records_under_keys(py::handle store, const std::vector<std::string>& keys);
// A text's bytes and its dictionary's bytes (or None), by position.
py::object text_and_dictionary(py::handle store, py::handle text);

// For forgetting: every record under one of `keys` (entidad, id, pagina,
// desde, largo, datos, diccionario), each once.
py::list records_to_forget(py::handle store, const std::vector<std::string>& keys);
void rewrite_text(py::handle store, long long text, py::handle compressed);
// Every stored text (pagina, datos, diccionario: its dictionary's bytes or
// None), and where each record stands in its text (pagina, desde, largo),
// those of a fill's own table too.
py::list every_text(py::handle store);
py::list record_places(py::handle store);
void delete_text(py::handle store, long long text);
// Telephones (key, entity, id) gone.
void delete_telephones(py::handle store, py::list rows);
// The telephones under one of `keys` whose record is gone.
void drop_telephones_without_record(py::handle store, const std::vector<std::string>& keys);
// The records (entity, id) gone, with all their telephones.
void delete_index_records(py::handle store, py::list records);

}  // namespace crm_api
