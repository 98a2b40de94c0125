"""What the sandbox serves.

The company whose directory record the configuration windows offer for
linking and the CRM extra fields beside it (the windows' tests and the
screenshot tool), and the fuller sandbox `telvoro demo` shows: a few hundred
accounts whose telephone numbers are stored in the mixed forms people type,
contacts (people of those accounts) with numbers of their own, its users and
activity types, and a directory where several companies share words, so a
lookup may have to ask which one is meant. `sized_store` grows the demo CRM
to any size, the same on every run, for figures.

Numbers of the demo CRM that tests name (as the number reads, then as stored):

| constant | number | stored on |
|---|---|---|
| CONTACT_ONLY_NUMBERS | +34611223344 | contact 4, phone1 "611 22 33 44" |
| | +34913004455 | contact 5, phone1 "0034 913 00 44 55" |
| | +34655443322 | contact 5, phone2 "655-443-322" |
| | +447700900123 | contact 6, phone1 "+44 7700 900123" |
| SHARED_NUMBER | +34914672030 | accounts 421 (phone "914672030") and 422 (phone2 "+34 91 467 20 30") |
| ACCOUNT_AND_CONTACT_NUMBER | +34912345678 | account 101 (phone "912 34 56 78") and its contact 7 (phone1 "+34 912 345 678") |

No account holds a CONTACT_ONLY_NUMBERS number; CONTACT_ONLY_NUMBER is the first.
"""
import datetime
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


def _last_digits(number):
    """What tells two stored numbers apart here: their last nine digits."""
    return "".join(c for c in number if c.isdigit())[-9:]


def _demo_rows(chooser, taken):
    """The demo's generated accounts, without end: (name, phone, phone2,
    phone3, city), each number one that `taken` does not hold yet."""
    while True:
        city, prefix = chooser.choice(_CITIES)
        digits = prefix + "".join(chooser.choice("0123456789") for _ in range(9 - len(prefix)))
        mobile = chooser.choice("67") + "".join(chooser.choice("0123456789") for _ in range(8))
        if digits in taken or mobile in taken:
            continue
        taken.update((digits, mobile))
        name = "%s %s %s" % (chooser.choice(_TRADES), chooser.choice(_SURNAMES), chooser.choice(_SUFFIXES))
        phone = chooser.choice(spanish_forms(digits))
        phone2 = chooser.choice(spanish_forms(mobile)) if chooser.random() < 0.3 else ""
        yield (name, phone, phone2, "", city)


def _spanish_digits(number):
    """The nine digits of a Spanish number as stored, or None for any other."""
    digits = "".join(c for c in number or "" if c.isdigit())
    if digits.startswith("0034"):
        digits = digits[4:]
    elif digits.startswith("34") and len(digits) == 11:
        digits = digits[2:]
    return digits if len(digits) == 9 and digits[0] in "6789" else None


def _fresh_number(chooser, taken, prefix):
    """Nine digits starting with `prefix` that `taken` does not hold; now taken."""
    while True:
        rest = 9 - len(prefix)
        digits = prefix + "%0*d" % (rest, chooser.randrange(10 ** rest))
        if digits not in taken:
            taken.add(digits)
            return digits


def _sized_rows(chooser, taken):
    """Accounts past the demo's, without end; a few with a third telephone."""
    while True:
        city, prefix = _CITIES[chooser.randrange(len(_CITIES))]
        name = "%s %s %s" % (chooser.choice(_TRADES), chooser.choice(_SURNAMES), chooser.choice(_SUFFIXES))
        phone = chooser.choice(spanish_forms(_fresh_number(chooser, taken, prefix)))
        draw = chooser.random()
        phone2 = chooser.choice(spanish_forms(_fresh_number(chooser, taken, chooser.choice("67")))) \
            if draw < 0.3 else ""
        phone3 = chooser.choice(spanish_forms(_fresh_number(chooser, taken, prefix))) if draw < 0.05 else ""
        yield (name, phone, phone2, phone3, city)


DEMO_ACCOUNT_COUNT = 320  # DEMO_ACCOUNTS and the generated ones after them

# Two accounts sharing a number (ids 421 and 422, after the generated ones).
SHARED_NUMBER = "+34914672030"
SHARED_NUMBER_ACCOUNTS = (421, 422)
SHARED_ACCOUNTS = [
    ("Centro Médico Arganzuela", "914672030", "", "", "Madrid"),
    ("Fisioterapia Arganzuela SL", "607 88 99 00", "+34 91 467 20 30", "", "Madrid"),
]

CONTACT_ONLY_NUMBERS = {"+34611223344": 4, "+34913004455": 5, "+34655443322": 5, "+447700900123": 6}
CONTACT_ONLY_NUMBER = "+34611223344"
ACCOUNT_AND_CONTACT_NUMBER = "+34912345678"
ACCOUNT_AND_CONTACT = (101, 7)  # the account and its contact that both hold it

# The demo's contacts: (first name, last name, account id, phone1, phone2).
DEMO_CONTACTS = [
    ("Lucía", "García Pérez", 101, "", ""),
    ("José Ángel", "Martínez", 103, "", ""),
    ("Begoña", "Iturbe", 130, "", ""),
    ("Nerea", "Olano Etxeberria", 111, "611 22 33 44", ""),
    ("Carlos", "Ruiz Martín", 105, "0034 913 00 44 55", "655-443-322"),
    ("Emily", "Clarke", 119, "+44 7700 900123", ""),
    ("Ramón", "García Ortega", 101, "+34 912 345 678", ""),
]
DEMO_TOTAL_ACCOUNTS = DEMO_ACCOUNT_COUNT + len(SHARED_ACCOUNTS)

# The account extra fields of the demo CRM.
DEMO_FREE_FIELDS = FREE_FIELDS + [
    extra_field(5, "accounts", "RazonSocial", "Razón social", "text"),
    extra_field(6, "accounts", "Direccion", "Dirección", "text"),
    extra_field(7, "accounts", "TelefonoContacto", "Teléfono de contacto", "text"),
    extra_field(8, "accounts", "FechaAlta", "Fecha de alta", "date"),
    extra_field(9, "accounts", "Facturacion", "Facturación anual", "currency"),
    extra_field(10, "accounts", "Sector", "Sector", "list"),
]

# The CRM's users: the switchboard's desktop answers as the first. The
# listing also holds users who answer nothing any more, under the e-mails of
# live ones and before them: a deleted one and an inactive one.
DEMO_USERS = [
    {"id": 3, "email": "recepcion@telvoro-demo.es", "name": "Marta", "surname": "Recepción",
     "phone": "910000100", "phoneExtension": "100", "branchId": 16},
    {"id": 4, "email": "comercial@telvoro-demo.es", "name": "Jorge", "surname": "Ventas",
     "phone": "910000101", "phoneExtension": "101", "branchId": 17},
]
RETIRED_USERS = [
    {"id": 2, "email": "recepcion@telvoro-demo.es", "name": "Rosa", "surname": "Recepción",
     "phone": "910000100", "phoneExtension": "100", "branchId": 16, "deleted": True, "isActive": False},
    {"id": 1, "email": "Comercial@telvoro-demo.es", "name": "Luis", "surname": "Ventas",
     "phone": "910000101", "phoneExtension": "101", "branchId": 17, "isActive": False},
]


# What config.ini holds besides the credentials: the switchboard user and
# links of the demo's extra fields to fields of the directory's records.
DEMO_SETTINGS = ('usuario = %s\n'
                 'camposlibres = "CIF|text|Cif", "Población|text|Poblacion", "Código postal|text|Codpost", '
                 '"Razón social|text|Razón Social", "Sector|list|Actividad",\n' % DEMO_USERS[0]["email"])


_FIRST_NAMES = ["María", "Carmen", "Josefa", "Isabel", "Laura", "Ana", "Pilar", "Lucía", "Elena", "Marta",
                "Antonio", "José", "Manuel", "Francisco", "David", "Javier", "Daniel", "Carlos", "Jesús", "Iñigo"]
# Stamps of the stored records: well before any a running server makes.
_CREATED_FROM = datetime.datetime(2021, 1, 4, 9, 0)


def _stamp(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


# Past this many records, one a minute: a CRM of 100,000 accounts still has
# every stamp before the machine's clock.
_SPREAD_RECORDS = 3000


def _stamps(number, minutes_apart, every):
    """dateCreated and dateUpdated of the `number`th record: created in
    order, one in `every` changed since."""
    minutes = min(number, _SPREAD_RECORDS) * minutes_apart + max(0, number - _SPREAD_RECORDS)
    created = _CREATED_FROM + datetime.timedelta(minutes=minutes, milliseconds=number % 1000)
    if number % every:
        return _stamp(created), None
    return _stamp(created), _stamp(created + datetime.timedelta(days=1 + number * 13 % 400, minutes=number % 600))


def _account(number, row):
    name, phone, phone2, phone3, city = row
    created, updated = _stamps(number - 101, 37, 7)
    account = {"id": number, "name": name, "city": city, "branchId": 16, "salesRepId1": 3, "countryId": 73,
               "typeId": 1, "dateCreated": created, "dateUpdated": updated, "deleted": False}
    for key, value in (("phone", phone), ("phone2", phone2), ("phone3", phone3)):
        if value:
            account[key] = value
    return account


def _contact(number, row):
    first_name, last_name, account_id, phone1, phone2 = row
    created, updated = _stamps(number - 1, 101, 5)
    contact = {"id": number, "firstName": first_name, "lastName": last_name, "accountId": account_id,
               "salesRepId": 3 if number % 3 else 4, "dateCreated": created, "dateUpdated": updated,
               "deleted": False}
    for key, value in (("phone1", phone1), ("phone2", phone2)):
        if value:
            contact[key] = value
    return contact


def _contact_rows(chooser, taken, accounts):
    """Contacts past the demo's, without end: most with a mobile of their
    own, some with a landline too, one in ten with its account's number."""
    while True:
        account = accounts[chooser.randrange(len(accounts))]
        first_name = chooser.choice(_FIRST_NAMES)
        last_name = "%s %s" % (chooser.choice(_SURNAMES), chooser.choice(_SURNAMES))
        draw = chooser.random()
        phone1 = phone2 = ""
        if draw < 0.1 and _spanish_digits(account.get("phone")):
            phone1 = chooser.choice(spanish_forms(_spanish_digits(account["phone"])))
        elif draw < 0.8:
            phone1 = chooser.choice(spanish_forms(_fresh_number(chooser, taken, chooser.choice("67"))))
        if chooser.random() < 0.15:
            phone2 = chooser.choice(spanish_forms(_fresh_number(chooser, taken, "9")))
        yield (first_name, last_name, account["id"], phone1, phone2)


def _taken_numbers():
    """The numbers of the fixed rows, which no generated one may repeat."""
    taken = set()
    for row in DEMO_ACCOUNTS + SHARED_ACCOUNTS:
        taken.update(_last_digits(phone) for phone in row[1:4] if phone)
    for row in DEMO_CONTACTS:
        taken.update(_last_digits(phone) for phone in row[3:5] if phone)
    return taken


def sized_store(cuentas=None, contactos=None):
    """The demo CRM with `cuentas` accounts and `contactos` contacts (None:
    the demo's own, DEMO_TOTAL_ACCOUNTS and len(DEMO_CONTACTS)): the demo's
    records first, as demo_store has them, then generated ones, the same on
    every run, numbered on (accounts from 101, contacts from 1), their
    numbers in mixed forms and each new unless it is its account's."""
    cuentas = DEMO_TOTAL_ACCOUNTS if cuentas is None else cuentas
    contactos = len(DEMO_CONTACTS) if contactos is None else contactos
    for value, what, least in ((cuentas, "cuentas", DEMO_TOTAL_ACCOUNTS), (contactos, "contactos", len(DEMO_CONTACTS))):
        if isinstance(value, bool) or not isinstance(value, int) or value < least:
            raise ValueError("%s must be a whole number from %d, the demo's own, not %r" % (what, least, value))
    taken = _taken_numbers()
    demo_rows = _demo_rows(random.Random(4711), taken)
    rows = DEMO_ACCOUNTS + [next(demo_rows) for _ in range(DEMO_ACCOUNT_COUNT - len(DEMO_ACCOUNTS))]
    rows += SHARED_ACCOUNTS
    more = _sized_rows(random.Random(4712), taken)
    rows += [next(more) for _ in range(cuentas - len(rows))]
    accounts = [_account(number, row) for number, row in enumerate(rows, start=101)]
    accounts[0].update(Z_CIF="B28123456", Z_Poblacion="Madrid", Z_EmployeesNumber="12")

    people = _contact_rows(random.Random(4713), taken, accounts)
    contact_rows = DEMO_CONTACTS + [next(people) for _ in range(contactos - len(DEMO_CONTACTS))]
    return Store(
        accounts=accounts,
        contacts=[_contact(number, row) for number, row in enumerate(contact_rows, start=1)],
        sales=[{"id": 1, "accountId": 101, "total": 1250.0}],
        products=[{"id": 1, "model": "Centralita X1", "price": 99}],
        users=[dict(user) for user in RETIRED_USERS + DEMO_USERS],
        activity_types=[{"id": 1, "description": "Visita", "phoneCall": False},
                        {"id": 9, "description": "Llamada Telefónica", "phoneCall": True},
                        {"id": 12, "description": "Correo electrónico", "phoneCall": False}],
        branches={16: "Central Madrid", 17: "Delegación Barcelona"},
        countries={73: "España", 77: "Reino Unido", 75: "Francia"},
        extrafields={"accounts": [dict(field) for field in DEMO_FREE_FIELDS],
                     "contacts": [extra_field(20, "contacts", "Cargo", "Cargo", "text")]},
    )


def demo_store():
    """The demo CRM: DEMO_ACCOUNTS (ids from 101), generated ones up to
    DEMO_ACCOUNT_COUNT, then SHARED_ACCOUNTS; DEMO_CONTACTS (ids from 1),
    sales, products, users, activity types and the extra fields above."""
    return sized_store()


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
