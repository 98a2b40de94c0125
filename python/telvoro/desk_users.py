"""telvoro users: the CRM's live users with their e-mails and extensions,
and the extensions of config.ini's [extensiones] that name none of them."""
from telvoro.glue import crm_client, from_the_crm
from telvoro.wording import print_json

# The columns of the table, as textosusuarios() names them.
COLUMNS = ("id", "nombre", "email", "extension")


def _cell(value):
    if isinstance(value, dict):  # a reference
        value = value.get("id")
    return "" if value is None else str(value).strip()


def user_row(user):
    names = (_cell(user.get("name")), _cell(user.get("surname")))
    return (_cell(user.get("id")), " ".join(name for name in names if name), _cell(user.get("email")),
            _cell(user.get("phoneExtension")))


def print_table(rows):
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]) - 1)]
    for row in rows:
        print(("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]).rstrip())


def command_users(arguments):
    import crm_api

    client = crm_client()
    users = from_the_crm(client, client.usuariosvivos)
    unmatched = from_the_crm(client, client.extensionessinusuario)
    if arguments.json:
        print_json({"usuarios": users, "extensionessinusuario": unmatched})
        return 0
    names = crm_api.textosusuarios()
    print_table([tuple(names[column] for column in COLUMNS)] + [user_row(user) for user in users])
    if unmatched:
        print()
        print(names["sinusuario"])
        print_table([("  " + entry["extension"], entry["email"]) for entry in unmatched])
    return 0
