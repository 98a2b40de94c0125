"""The module's own exception classes: what a caller tells cases by, with
the standard classes hosts catch still above them."""
import pytest
import requests

from conftest import write_credentials


def test_a_refused_login_is_a_key_error_carrying_its_status(workdir, fm_server):
    import crm_api

    write_credentials(workdir, private_key="wrong-secret")
    with pytest.raises(crm_api.LoginRechazado) as raised:
        crm_api.apicrmforce()
    assert isinstance(raised.value, KeyError)
    assert raised.value.status == 200 and "Invalid credentials" in raised.value.mensaje
    assert "wrong-secret" not in str(raised.value) + raised.value.mensaje


def test_a_create_the_crm_refuses_is_a_value_error_with_status_and_message(client, fm_server):
    fm_server.answer("POST", "/accounts", 400, {"Message": "Internal data Error", "code": 901})
    import crm_api

    with open("config.ini", "a", encoding="utf-8") as file:  # read at the first need
        file.write("usuario = recepcion@example.es\n")

    with pytest.raises(crm_api.RespuestaDeError) as raised:
        client.altadesdeficha({"Razón Social": "Nueva SL"})
    assert isinstance(raised.value, ValueError)
    assert (raised.value.status, raised.value.mensaje) == (400, "Internal data Error (901)")


@pytest.mark.parametrize("method, path, status, body, operation", [
    ("GET", "/accounts", 400, {"Message": "Bad Request"}, lambda client: client.Listacompleta("accounts", "x = 1")),
    ("GET", "/accounts", 500, {"error": "Internal error", "code": 500}, lambda client: client.Lista("accounts")),
    ("GET", "/contacts", 503, {"Message": "Service Unavailable"}, lambda client: client.Listacompleta("contacts")),
    ("GET", "/extrafields/accounts", 400, {"Message": "Bad Request"},
     lambda client: client.listalibres("accounts")),
    ("GET", "/users", 500, {"message": "down for maintenance"}, lambda client: client.usuario()),
    ("PUT", "/accounts/12", 400, {"Message": "phone2 too long"},
     lambda client: client.altadesdeficha({"Razón Social": "Bar Pepe SL"}, "611 22 33 44")),
])
def test_an_error_answer_of_any_operation_is_a_respuesta_de_error(client, fm_server, method, path, status, body,
                                                                 operation):
    import crm_api

    with open("config.ini", "a", encoding="utf-8") as file:
        file.write("usuario = recepcion@example.es\n")
    fm_server.answer(method, path, status, body)
    with pytest.raises(crm_api.RespuestaDeError) as raised:
        operation(client)
    assert (raised.value.status, raised.value.mensaje) == (status, crm_api.mensajerespuesta(body))
    assert "HTTP %d" % status in str(raised.value)


def test_an_answer_that_is_no_json_says_which_request(workdir, fm_server):
    import crm_api

    fm_server.answer("POST", "/login", 200, b"<html>portal</html>", content_type="text/html")
    write_credentials(workdir)
    with pytest.raises(requests.exceptions.JSONDecodeError) as raised:
        crm_api.apicrmforce()
    assert (raised.value.status, raised.value.peticion) == (200, "login")
    assert "portal" in raised.value.mensaje


@pytest.mark.parametrize("answer, said", [
    ({"Message": "Bad Request"}, "Bad Request"),
    ({"message": "no", "statusCode": 400}, "no (400)"),
    ({"code": -1, "error": "not exist"}, "not exist (-1)"),
    ({"Message": "", "detail": "x"}, "x"),
    ({"other": 1}, "{'other': 1}"),
    (["a"], "['a']"),
    ("x" * 300, "'" + "x" * 199 + "..."),
])
def test_the_service_message_of_an_error_answer(answer, said):
    import crm_api

    assert crm_api.mensajerespuesta(answer) == said
