"""The company whose directory record the configuration windows offer for
linking, as the local directory site serves it, and the CRM extra fields
that sit beside it. Shared by the windows' tests, the demo and the
screenshot tool."""
from fm_server import sample_store

SEARCH_SEGMENT = "MERCADONA"
PROFILE_PATH = "/empresa/mercadona-sa.html"
PROFILE = [
    ("Razón Social", "MERCADONA SA"),
    ("CIF", "A46103834"),
    ("Domicilio Social", "España C/ VALENCIA 5, TAVERNES BLANQUES"),
    ("Localidad", "Tavernes Blanques"),
    ("Provincia", "Valencia"),
    ("Código postal", "46016"),
    ("Teléfono", "963883333"),
    ("Actividad", "Supermercados"),
    ("Email", ""),
]

FREE_FIELDS = [
    {"description": "Z_CIF", "type": "text"},
    {"description": "Z_Población", "type": "text"},
    {"description": "Z_Código postal", "type": "text"},
    {"description": "Z_Nº empleados", "type": "integer"},
]


def serve_sample_company(site):
    """Puts the sample company's search page and profile on `site`; returns
    the profile's address."""
    site.search(SEARCH_SEGMENT, [(PROFILE_PATH, "MERCADONA SA")])
    return site.profile(PROFILE_PATH, PROFILE)


def store_with_free_fields():
    """The sandbox CRM's store, its account extra fields those above."""
    store = sample_store()
    store.extrafields["accounts"] = [dict(field) for field in FREE_FIELDS]
    return store
