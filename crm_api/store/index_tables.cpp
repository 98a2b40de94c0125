// The index's tables: their schema and every query on them.
#include "crm_api/store/index_tables.h"

namespace crm_api {

const SchemaSteps& index_schema_parts() {
    static const SchemaSteps parts = {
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

}  // namespace crm_api
