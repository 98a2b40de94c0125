"""What the sandbox serves.

The company whose directory record the configuration windows offer for
linking and the CRM extra fields beside it (the windows' tests and the
screenshot tool), and the fuller sandbox `telvoro demo` shows: a few dozen
accounts whose telephone numbers are stored in the mixed forms people type,
and a directory where several companies share words, so a lookup may have
to ask which one is meant.
"""
from .fm_server import Store, sample_store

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


# Accounts as a CRM holds them after years of typing: (name, phone, phone2,
# phone3, city), the numbers in every form, some fields empty.
DEMO_ACCOUNTS = [
    ("Talleres García SL", "912 34 56 78", "", "", "Madrid"),
    ("Talleres García e Hijos SA", "+34 915 550 101", "629 11 22 33", "", "Getafe"),
    ("Talleres Martínez SL", "0034954221080", "", "", "Sevilla"),
    ("Ferretería Martínez", "+34934000111", "", "", "Barcelona"),
    ("Clínica Dental Sonrisa", "", "0034963112233", "", "Valencia"),
    ("Panadería La Espiga", "958 123 456", "", "", "Granada"),
    ("Bodegas Rioja Alta SA", "+34 941 310 346", "", "", "Haro"),
    ("Hotel Playa Dorada", "971223344", "971 22 33 45", "", "Palma"),
    ("Frutas Hermanos López", "", "", "+34 968 457 812", "Murcia"),
    ("Asesoría Fiscal Núñez", "985 20 30 40", "", "", "Oviedo"),
    ("Construcciones Iñaki Etxeberria", "+34 943 111 222", "", "", "Donostia"),
    ("Óptica Visión Clara", "981 55 44 33", "", "", "A Coruña"),
    ("Peluquería Begoña", "644 12 34 56", "", "", "Bilbao"),
    ("Librería El Quijote", "+34925221133", "", "", "Toledo"),
    ("Cafetería Plaza Mayor", "0034923212121", "", "", "Salamanca"),
    ("Transportes Gómez y Peña", "976 30 40 50", "+34 600 700 800", "", "Zaragoza"),
    ("Farmacia Sánchez Olmo", "952 12 12 12", "", "", "Málaga"),
    ("Carpintería Muñoz", "", "927 41 52 63", "", "Cáceres"),
    ("Academia de Inglés Brighton", "+44 20 7946 0958", "", "", "Londres"),
    ("Iberian Imports Ltd", "020 7946 0959", "", "", "Londres"),
    ("Restaurante Casa Lucía", "+34 922 53 53 53", "", "", "Santa Cruz de Tenerife"),
    ("Gestoría Ramírez", "942 21 00 99", "", "", "Santander"),
    ("Electricidad Cañete", "+34 957 47 47 47", "", "", "Córdoba"),
    ("Viveros El Olivar", "953 25 88 77", "", "", "Jaén"),
    ("Imprenta Gutiérrez", "0034979741010", "", "", "Palencia"),
    ("Autoescuela Vía Libre", "+34 947 20 20 20", "", "", "Burgos"),
    ("Mudanzas Ávila Exprés", "920 35 12 12", "", "", "Ávila"),
    ("Pescados Ría de Vigo", "986 43 21 00", "986432101", "", "Vigo"),
    ("Quesería Montes de León", "+34987252525", "", "", "León"),
    ("Joyería Begoña Iturbe", "+33 1 42 68 53 00", "", "", "París"),
]

# The account extra fields of the demo CRM: the descriptions users give them.
DEMO_FREE_FIELDS = FREE_FIELDS + [
    {"description": "Z_Razón social", "type": "text"},
    {"description": "Z_Dirección", "type": "text"},
    {"description": "Z_Teléfono de contacto", "type": "text"},
    {"description": "Z_Fecha de alta", "type": "date"},
]


def demo_store():
    """The demo CRM: DEMO_ACCOUNTS (ids from 101), contacts, sales, products
    and the extra fields above."""
    accounts = []
    for number, (name, phone, phone2, phone3, city) in enumerate(DEMO_ACCOUNTS, start=101):
        accounts.append({"id": number, "name": name, "phone": phone, "phone2": phone2, "phone3": phone3,
                         "city": city})
    return Store(
        accounts=accounts,
        contacts=[
            {"id": 1, "firstName": "Lucía", "lastName": "García Pérez", "accountId": 101},
            {"id": 2, "firstName": "José Ángel", "lastName": "Martínez", "accountId": 103},
            {"id": 3, "firstName": "Begoña", "lastName": "Iturbe", "accountId": 130},
        ],
        sales=[{"id": 1, "accountId": 101, "total": 1250.0}],
        products=[{"id": 1, "model": "Centralita X1", "price": 99}],
        hooks=[],
        extrafields={"accounts": [dict(field) for field in DEMO_FREE_FIELDS]},
    )


def _company(name, cif, street, town, province, postcode, telephone, activity, email):
    return [
        ("Razón Social", name),
        ("CIF", cif),
        ("Domicilio Social", "España %s, %s" % (street, town.upper())),
        ("Localidad", town),
        ("Provincia", province),
        ("Código postal", postcode),
        ("Teléfono", telephone),
        ("Actividad", activity),
        ("Email", email),
    ]


# The directory: profile path -> the fields of its page. Three companies are
# "talleres", two of them "talleres garcia".
DEMO_COMPANIES = {
    PROFILE_PATH: PROFILE,
    "/empresa/talleres-garcia-sl.html": _company(
        "TALLERES GARCIA SL", "B28123456", "CL MAYOR 1", "Madrid", "Madrid", "28013", "912345678",
        "Reparación de vehículos", "taller@talleresgarcia.es"),
    "/empresa/talleres-garcia-e-hijos-sa.html": _company(
        "TALLERES GARCIA E HIJOS SA", "A28999111", "AV DE ESPAÑA 40", "Getafe", "Madrid", "28903",
        "915550101", "Mecánica industrial", "info@garciaehijos.es"),
    "/empresa/talleres-martinez-sl.html": _company(
        "TALLERES MARTINEZ SL", "B41555666", "CL FERIA 12", "Sevilla", "Sevilla", "41003", "954221080",
        "Chapa y pintura", "contacto@talleresmartinez.es"),
    "/empresa/ferreteria-martinez-sl.html": _company(
        "FERRETERIA MARTINEZ SL", "B08222333", "CL D'ARAGÓ 210", "Barcelona", "Barcelona", "08011",
        "934000111", "Ferretería", "botiga@ferreteriamartinez.cat"),
    "/empresa/bodegas-rioja-alta-sa.html": _company(
        "BODEGAS RIOJA ALTA SA", "A26012345", "AV VIZCAYA 8", "Haro", "La Rioja", "26200", "941310346",
        "Elaboración de vinos", "bodega@riojaalta.es"),
    "/empresa/clinica-dental-sonrisa-sl.html": _company(
        "CLINICA DENTAL SONRISA SL", "B46777888", "CL COLÓN 3", "Valencia", "Valencia", "46004",
        "963112233", "Clínicas dentales", "citas@clinicasonrisa.es"),
}


def serve_demo_directory(site):
    """Puts the demo directory on `site`: one result page for whatever is
    searched, listing every company (the lookup keeps those whose names hold
    the searched words), and each company's profile."""
    hits = []
    for path, pairs in DEMO_COMPANIES.items():
        site.profile(path, pairs)
        hits.append((path, dict(pairs)["Razón Social"]))
    site.search_any(hits)
