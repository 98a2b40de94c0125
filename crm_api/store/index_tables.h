// The tables of the local index of the CRM's telephones (indice,
// indice_marcas, indice_diccionarios, indice_paginas, indice_fichas,
// indice_telefonos): their schema and every query on them.
#pragma once

#include "crm_api/store/schema.h"

namespace crm_api {

// Their part of each schema step.
const SchemaSteps& index_schema_parts();

}  // namespace crm_api
