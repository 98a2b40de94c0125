// The call journal's tables: their schema and every query on them.
#include "crm_api/store/journal.h"

namespace crm_api {

const SchemaSteps& journal_schema_parts() {
    static const SchemaSteps parts = {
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
        },
        {},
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
    };
    return parts;
}

const std::vector<const char*>& journal_tables() {
    static const std::vector<const char*> tables = {"llamadas", "notas"};
    return tables;
}

}  // namespace crm_api
