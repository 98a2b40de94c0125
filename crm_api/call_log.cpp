// registrallamada: one call logged in the CRM (POST calls), the way the
// service takes calls from telephone systems.
#include <string>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// The service's call types.
int call_type(py::handle tipo) {
    const char* const kinds[] = {"entrante", "saliente", "perdida"};
    for (int number = 0; number < 3; ++number) {
        if (tipo.equal(py::str(kinds[number]))) {
            return number;
        }
    }
    throw py::value_error("tipo must be 'entrante', 'saliente' or 'perdida', not " + py::repr(tipo).cast<std::string>());
}

py::object datetime_module() { return py::module_::import("datetime"); }

// A moment as the service writes it: local time, whole seconds. An aware
// datetime is converted to local time; a naive one is taken as local.
py::object local_whole_seconds(py::handle moment, const char* name) {
    py::object datetime = datetime_module().attr("datetime");
    if (!py::isinstance(moment, datetime)) {
        throw py::type_error(std::string(name) + " must be a datetime, not " +
                             py::repr(moment).cast<std::string>());
    }
    py::object local = py::reinterpret_borrow<py::object>(moment);
    if (!local.attr("tzinfo").is_none()) {
        local = local.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
    }
    return local.attr("replace")(py::arg("microsecond") = 0);
}

std::string service_form(py::handle moment) {
    return moment.attr("strftime")("%Y/%m/%d %H:%M:%S").cast<std::string>();
}

long long whole_seconds(py::handle duracion) {
    if (py::isinstance<py::bool_>(duracion) || !py::isinstance<py::int_>(duracion)) {
        throw py::type_error("duracion must be whole seconds (an int), not " + py::repr(duracion).cast<std::string>());
    }
    long long seconds = duracion.cast<long long>();
    if (seconds < 0) {
        throw py::value_error("duracion is negative: " + std::to_string(seconds));
    }
    return seconds;
}

std::string account_list(py::handle accounts) {
    std::string listed;
    for (py::handle account : accounts) {
        listed += (listed.empty() ? "" : ", ") + py::str(account.attr("get")("id")).cast<std::string>() + " " +
                  py::repr(account.attr("get")("name")).cast<std::string>();
    }
    return listed;
}

// The one account buscatelefono finds for the number.
py::object caller_account(py::handle self, py::handle ntlf) {
    py::list accounts = self.attr("buscatelefono")(ntlf);
    if (py::len(accounts) == 1) {
        return accounts[0]["id"];
    }
    std::string number = py::repr(ntlf).cast<std::string>();
    if (py::len(accounts) == 0) {
        throw py::value_error("no account has the telephone number " + number + ": give cuenta");
    }
    throw py::value_error(std::to_string(py::len(accounts)) + " accounts have the telephone number " + number +
                          " (" + account_list(accounts) + "): give cuenta");
}

py::object client_registrallamada(py::object self, py::object ntlf, py::object tipo, py::object inicio,
                                  py::object fin, py::object duracion, py::object cuenta, py::object contacto,
                                  py::object descripcion) {
    // Everything is checked before anything is sent.
    std::string number = checked_telephone_number(ntlf);
    int type = call_type(tipo);
    py::object timedelta = datetime_module().attr("timedelta");
    py::object start = inicio.is_none() ? datetime_module().attr("datetime").attr("now")().attr("replace")(
                                              py::arg("microsecond") = 0)
                                        : local_whole_seconds(inicio, "inicio");
    long long seconds = duracion.is_none() ? 0 : whole_seconds(duracion);
    py::object end = fin.is_none() ? start + timedelta(py::arg("seconds") = seconds) : local_whole_seconds(fin, "fin");
    long long elapsed = static_cast<long long>((end - start).attr("total_seconds")().cast<double>());
    if (elapsed < 0) {
        throw py::value_error("fin (" + service_form(end) + ") is before inicio (" + service_form(start) + ")");
    }
    if (duracion.is_none()) {
        seconds = elapsed;
    } else if (seconds != elapsed) {
        throw py::value_error("duracion (" + std::to_string(seconds) + " s) disagrees with fin less inicio (" +
                              std::to_string(elapsed) + " s)");
    }

    py::dict user = switchboard_user(self);
    py::object account = cuenta.is_none() ? caller_account(self, py::str(number)) : cuenta;
    py::dict body;
    body["phone"] = number;
    body["accountId"] = account;
    body["salesRepId"] = user["id"];
    body["type"] = type;
    body["startDate"] = service_form(start);
    body["endDate"] = service_form(end);
    body["duration"] = seconds;
    if (!contacto.is_none()) {
        body["contactId"] = contacto;
    }
    if (!descripcion.is_none()) {
        body["description"] = descripcion;
    }
    return created_id(self, "calls", body, "the call");
}

}  // namespace

void add_call_log_method(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "registrallamada",
        "Logs one call in the CRM (POST <base>/calls) and returns its id: the\n"
        "number ntlf as given (blanks around it dropped), the account cuenta (left out: the one account\n"
        "buscatelefono finds), tipo 'entrante', 'saliente' or 'perdida' (sent as\n"
        "0, 1, 2), inicio and fin (datetimes; an aware one is converted to local\n"
        "time; sent as YYYY/MM/DD hh:mm:ss, whole seconds; inicio defaults to now,\n"
        "fin to inicio plus duracion), duracion in whole seconds (defaults to fin\n"
        "less inicio), the switchboard user of config.ini's [api] usuario as\n"
        "salesRepId, and contacto and descripcion when given. ValueError, with\n"
        "nothing sent, for a bad number or tipo, an end before the start, a\n"
        "negative or disagreeing duracion, no or several accounts for the number,\n"
        "or no switchboard user; ValueError when the CRM does not take the call.",
        py::cpp_function(&client_registrallamada, py::arg("self"), py::arg("ntlf"), py::arg("tipo") = "entrante",
                         py::arg("inicio") = py::none(), py::arg("fin") = py::none(),
                         py::arg("duracion") = py::none(), py::arg("cuenta") = py::none(),
                         py::arg("contacto") = py::none(), py::arg("descripcion") = py::none()));
}

}  // namespace crm_api
