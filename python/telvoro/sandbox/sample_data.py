"""What the sandbox serves.

The company whose directory record the configuration windows offer for
linking and the CRM extra fields beside it (the windows' tests and the
screenshot tool), and the fuller sandbox `telvoro demo` shows: a few hundred
accounts whose telephone numbers are stored in the mixed forms people type,
its users and activity types, and a directory where several companies share words, so a lookup may have
to ask which one is meant.
"""
import random

from .fm_server import Store, extra_field, sample_store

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

# Account extra fields as the service lists them: the label users see in
# `description`, the database name in `fieldName`.
FREE_FIELDS = [
    extra_field(1, "accounts", "CIF", "CIF", "text"),
    extra_field(2, "accounts", "Poblacion", "Población", "text"),
    extra_field(3, "accounts", "CodigoPostal", "Código postal", "text"),
    extra_field(4, "accounts", "EmployeesNumber", "Número de empleados", "integer"),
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
    ("Talleres Martínez SL", "0034 954 221 080", "", "", "Sevilla"),
    ("Ferretería Martínez", "+34934000111", "", "", "Barcelona"),
    ("Clínica Dental Sonrisa", "", "0034963112233", "", "Valencia"),
    ("Panadería La Espiga", "958-123-456", "", "", "Granada"),
    ("Bodegas Rioja Alta SA", "+34 941 310 346", "", "", "Haro"),
    ("Hotel Playa Dorada", "971223344", "971 22 33 45", "", "Palma"),
    ("Frutas Hermanos López", "", "", "+34 968 457 812", "Murcia"),
    ("Asesoría Fiscal Núñez", "985.203.040", "", "", "Oviedo"),
    ("Construcciones Iñaki Etxeberria", "+34 943 111 222", "", "", "Donostia"),
    ("Óptica Visión Clara", "(+34) 981 55 44 33", "", "", "A Coruña"),
    ("Peluquería Begoña", "644 12 34 56", "", "", "Bilbao"),
    ("Librería El Quijote", "+34925221133", "", "", "Toledo"),
    ("Cafetería Plaza Mayor", "0034923212121", "", "", "Salamanca"),
    ("Transportes Gómez y Peña", "976 30 40 50", "+34 600 700 800", "", "Zaragoza"),
    ("Farmacia Sánchez Olmo", "952 12 12 12 ", "", "", "Málaga"),
    ("Carpintería Muñoz", "", "927 41 52 63", "", "Cáceres"),
    ("Academia de Inglés Brighton", "+44 20 7946 0958", "", "", "Londres"),
    ("Iberian Imports Ltd", "020 7946 0959", "", "", "Londres"),
    ("Restaurante Casa Lucía", "+34 922 53 53 53", "", "", "Santa Cruz de Tenerife"),
    ("Gestoría Ramírez", "942\u00a021\u00a000\u00a099", "", "", "Santander"),
    ("Electricidad Cañete", "+34 957 47 47 47", "", "", "Córdoba"),
    ("Viveros El Olivar", "95 325 88 77", "", "", "Jaén"),
    ("Imprenta Gutiérrez", "0034979741010", "", "", "Palencia"),
    ("Autoescuela Vía Libre", "+34 947 20 20 20", "", "", "Burgos"),
    ("Mudanzas Ávila Exprés", "920 35 12 12", "", "", "Ávila"),
    ("Pescados Ría de Vigo", "986 43 21 00", "986432101", "", "Vigo"),
    ("Quesería Montes de León", "+34987252525", "", "", "León"),
    ("Joyería Begoña Iturbe", "+33 1 42 68 53 00", "", "", "París"),
    ("Midlands Tiles Ltd", "+44 (0)121 496 0000", "", "", "Birmingham"),
    ("Manchester Cotton Traders", "0044 161 496 0123", "", "", "Mánchester"),
]

# The rest of the demo CRM: enough accounts that listings run to several
# pages, made the same on every run.
_TRADES = ["Talleres", "Ferretería", "Panadería", "Bar", "Restaurante", "Clínica", "Farmacia", "Gestoría",
           "Construcciones", "Transportes", "Carpintería", "Electricidad", "Fontanería", "Autoescuela",
           "Librería", "Floristería", "Peluquería", "Inmobiliaria", "Academia", "Cerrajería"]
_SURNAMES = ["Pérez", "López", "Sánchez", "Romero", "Navarro", "Torres", "Domínguez", "Vázquez", "Ramos",
             "Gil", "Serrano", "Blanco", "Molina", "Morales", "Ortega", "Delgado", "Castro", "Ortiz",
             "Rubio", "Marín", "Sanz", "Iglesias", "Medina", "Garrido", "Cortés", "Castillo", "Santos",
             "Lozano", "Guerrero", "Cano"]
_SUFFIXES = ["SL", "SA", "e Hijos", "Hermanos", "SLU", "y Asociados"]
# city, its telephone prefix (two or three digits of the nine)
_CITIES = [("Madrid", "91"), ("Barcelona", "93"), ("Valencia", "96"), ("Sevilla", "954"), ("Zaragoza", "976"),
           ("Málaga", "952"), ("Murcia", "968"), ("Bilbao", "94"), ("Alicante", "965"), ("Córdoba", "957"),
           ("Valladolid", "983"), ("Vigo", "986"), ("Gijón", "985"), ("Granada", "958"), ("Pamplona", "948")]


def spanish_forms(digits):
    """The forms people type a Spanish nine-digit number in."""
    a, b, c = digits[:3], digits[3:6], digits[6:]
    pairs = "%s %s %s %s" % (digits[:3], digits[3:5], digits[5:7], digits[7:])
    return [digits, "%s %s %s" % (a, b, c), pairs, "%s %s %s %s" % (digits[:2], digits[2:5], digits[5:7], digits[7:]),
            "%s.%s.%s" % (a, b, c), "%s-%s-%s" % (a, b, c), "+34" + digits, "+34 %s %s %s" % (a, b, c),
            "+34 " + pairs, "(+34) %s %s %s" % (a, b, c), "0034" + digits, "0034 %s %s %s" % (a, b, c),
            digits + " ", "%s\u00a0%s\u00a0%s" % (a, b, c)]


def _generated_accounts(count):
    chooser = random.Random(4711)
    taken = set()
    for _, *phones, _ in DEMO_ACCOUNTS:
        taken.update("".join(c for c in phone if c.isdigit())[-9:] for phone in phones if phone)
    accounts = []
    while len(accounts) < count:
        city, prefix = chooser.choice(_CITIES)
        digits = prefix + "".join(chooser.choice("0123456789") for _ in range(9 - len(prefix)))
        mobile = chooser.choice("67") + "".join(chooser.choice("0123456789") for _ in range(8))
        if digits in taken or mobile in taken:
            continue
        taken.update((digits, mobile))
        name = "%s %s %s" % (chooser.choice(_TRADES), chooser.choice(_SURNAMES), chooser.choice(_SUFFIXES))
        phone = chooser.choice(spanish_forms(digits))
        phone2 = chooser.choice(spanish_forms(mobile)) if chooser.random() < 0.3 else ""
        accounts.append((name, phone, phone2, "", city))
    return accounts


DEMO_ACCOUNT_COUNT = 320

# The account extra fields of the demo CRM.
DEMO_FREE_FIELDS = FREE_FIELDS + [
    extra_field(5, "accounts", "RazonSocial", "Razón social", "text"),
    extra_field(6, "accounts", "Direccion", "Dirección", "text"),
    extra_field(7, "accounts", "TelefonoContacto", "Teléfono de contacto", "text"),
    extra_field(8, "accounts", "FechaAlta", "Fecha de alta", "date"),
    extra_field(9, "accounts", "Facturacion", "Facturación anual", "currency"),
    extra_field(10, "accounts", "Sector", "Sector", "list"),
]

# The CRM's users: the switchboard's desktop answers as the first.
DEMO_USERS = [
    {"id": 3, "email": "recepcion@telvoro-demo.es", "name": "Marta", "surname": "Recepción",
     "phone": "910000100", "phoneExtension": "100", "branchId": 16},
    {"id": 4, "email": "comercial@telvoro-demo.es", "name": "Jorge", "surname": "Ventas",
     "phone": "910000101", "phoneExtension": "101", "branchId": 17},
]


# What config.ini holds besides the credentials: the switchboard user and
# links of the demo's extra fields to fields of the directory's records.
DEMO_SETTINGS = ('usuario = %s\n'
                 'camposlibres = "CIF|text|Cif", "Población|text|Poblacion", "Código postal|text|Codpost", '
                 '"Razón social|text|Razón Social", "Sector|list|Actividad",\n' % DEMO_USERS[0]["email"])


def demo_store():
    """The demo CRM: DEMO_ACCOUNTS (ids from 101) and generated ones up to
    DEMO_ACCOUNT_COUNT, contacts, sales, products, users, activity types and
    the extra fields above."""
    rows = DEMO_ACCOUNTS + _generated_accounts(DEMO_ACCOUNT_COUNT - len(DEMO_ACCOUNTS))
    accounts = []
    for number, (name, phone, phone2, phone3, city) in enumerate(rows, start=101):
        account = {"id": number, "name": name, "city": city, "branchId": 16, "salesRepId1": 3,
                   "countryId": 73, "typeId": 1}
        for key, value in (("phone", phone), ("phone2", phone2), ("phone3", phone3)):
            if value:
                account[key] = value
        accounts.append(account)
    accounts[0].update(Z_CIF="B28123456", Z_Poblacion="Madrid", Z_EmployeesNumber="12")
    return Store(
        accounts=accounts,
        contacts=[
            {"id": 1, "firstName": "Lucía", "lastName": "García Pérez", "accountId": 101},
            {"id": 2, "firstName": "José Ángel", "lastName": "Martínez", "accountId": 103},
            {"id": 3, "firstName": "Begoña", "lastName": "Iturbe", "accountId": 130},
        ],
        sales=[{"id": 1, "accountId": 101, "total": 1250.0}],
        products=[{"id": 1, "model": "Centralita X1", "price": 99}],
        users=[dict(user) for user in DEMO_USERS],
        activity_types=[{"id": 1, "description": "Visita", "phoneCall": False},
                        {"id": 9, "description": "Llamada Telefónica", "phoneCall": True},
                        {"id": 12, "description": "Correo electrónico", "phoneCall": False}],
        branches={16: "Central Madrid", 17: "Delegación Barcelona"},
        countries={73: "España", 77: "Reino Unido", 75: "Francia"},
        extrafields={"accounts": [dict(field) for field in DEMO_FREE_FIELDS],
                     "contacts": [extra_field(20, "contacts", "Cargo", "Cargo", "text")]},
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
