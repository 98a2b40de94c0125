// altadesdeficha: a new account made from a company record of the
// directory (as fichaweb returns it), its linked extra fields filled in
// from config.ini's [api] camposlibres.
#include <string>
#include <vector>

#include "common/documented_function.h"
#include "common/field_links.h"
#include "common/http_settings.h"
#include "crm_api/crm_api.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/choices_and_locks.h"
#include "crm_api/store/connection.h"

namespace crm_api {

namespace {

// Standard account fields and the record fields they come from.
const char* const kStandardFields[][2] = {
    {"address1", "Direccion"}, {"city", "Poblacion"}, {"postcode", "Codpost"}, {"email", "Email"}};
const char* const kNameField = "Razón Social";
const char* const kPageField = "webeinform";

}  // namespace

std::string extra_field_key(const std::string& field_name) {
    // Whether fieldName already carries the prefix is not documented.
    return field_name.rfind("Z_", 0) == 0 ? field_name : "Z_" + field_name;
}

namespace {

bool holds_value(py::handle value) { return !value.is_none() && telvoro::truthy(py::str(value).attr("strip")()); }

std::string without_blanks(py::handle value) {
    return telvoro::lenient_text(py::str("").attr("join")(py::str(value).attr("split")()));
}

// An extra field's value as the service shows them: text. Empty when the
// value does not convert; `reason` then says why.
struct Converted {
    std::string text;
    std::string reason;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Digits in groups of three after a first of one to three, joined by '.'
// ("1.234.567", as Spanish writes thousands).
bool grouped_digits(const std::string& text) {
    size_t first_dot = text.find('.');
    if (first_dot == std::string::npos || first_dot == 0 || first_dot > 3) return false;
    for (size_t at = 0; at < text.size(); ++at) {
        bool dot_place = at >= first_dot && (at - first_dot) % 4 == 0;
        if (dot_place ? text[at] != '.' : !is_digit(text[at])) return false;
    }
    return (text.size() - first_dot) % 4 == 0;
}

// The text's sign, taken off: "-" for a minus, "" otherwise.
std::string take_sign(std::string& text) {
    std::string sign;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        sign = text[0] == '-' ? "-" : "";
        text.erase(0, 1);
    }
    return sign;
}

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (is_digit(c)) digits += c;
    }
    return digits;
}

Converted whole_number(py::handle value) {
    std::string text = without_blanks(value);
    std::string sign = take_sign(text);
    if (all_digits(text) || grouped_digits(text)) {
        return {sign + digits_of(text), ""};
    }
    return {"", telvoro::repr_text(value) + " is no whole number"};
}

void drop_affix(std::string& text, const std::string& affix) {
    if (text.size() >= affix.size() && text.compare(0, affix.size(), affix) == 0) {
        text.erase(0, affix.size());
    } else if (text.size() >= affix.size() && text.compare(text.size() - affix.size(), affix.size(), affix) == 0) {
        text.erase(text.size() - affix.size());
    }
}

Converted decimal_number(py::handle value) {
    std::string text = without_blanks(value);
    for (const char* affix : {"€", "EUR", "%"}) {
        drop_affix(text, affix);
    }
    std::string sign = take_sign(text);
    size_t comma = text.find(',');
    std::string whole = text.substr(0, comma);
    std::string fraction = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    bool comma_form =
        (all_digits(whole) || grouped_digits(whole)) && (comma == std::string::npos || all_digits(fraction));
    if (comma_form) {
        return {sign + digits_of(whole) + (fraction.empty() ? "" : "." + fraction), ""};
    }
    size_t point = text.find('.');
    if (point != std::string::npos && all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1))) {
        return {sign + text, ""};  // already written with a point
    }
    return {"", telvoro::repr_text(value) + " is no number"};
}

// Whole numbers in `text` at the separators `separators`: "31/12/2026" by
// "/.-", "2026-12-31" by "-". Empty when it is not such a list.
std::vector<std::string> date_parts(const std::string& text, const std::string& separators) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            parts.emplace_back();
        } else if (is_digit(c)) {
            parts.back() += c;
        } else {
            return {};
        }
    }
    return parts;
}

Converted calendar_date(py::handle value) {
    std::string text = telvoro::lenient_text(py::str(value).attr("strip")());
    int year = 0, month = 0, day = 0;
    std::vector<std::string> day_first = date_parts(text, "/.-");
    // ISO text may carry a time after the date.
    std::string iso_date = text.substr(0, text.find_first_of("T "));
    std::vector<std::string> iso = date_parts(iso_date, "-");
    auto sized = [](const std::vector<std::string>& parts, size_t a, size_t b, size_t c) {
        return parts.size() == 3 && parts[0].size() >= 1 && parts[0].size() <= a && parts[1].size() >= 1 &&
               parts[1].size() <= b && parts[2].size() == c;
    };
    if (sized(day_first, 2, 2, 4)) {
        day = std::stoi(day_first[0]), month = std::stoi(day_first[1]), year = std::stoi(day_first[2]);
    } else if (iso.size() == 3 && iso[0].size() == 4 && iso[1].size() == 2 && iso[2].size() == 2) {
        year = std::stoi(iso[0]), month = std::stoi(iso[1]), day = std::stoi(iso[2]);
    } else {
        return {"", telvoro::repr_text(value) + " is no date (day/month/year or ISO)"};
    }
    try {
        py::object date = py::module_::import("datetime").attr("date")(year, month, day);
        return {telvoro::lenient_text(date.attr("isoformat")()), ""};
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        return {"", telvoro::repr_text(value) + " is no date of the calendar"};
    }
}

// The field's type as a name; a number (the service documents no list of
// them) reads as no name, so its value goes as it is.
std::string type_name(py::handle type) {
    return py::isinstance<py::str>(type) ? telvoro::lenient_text(type.attr("lower")()) : std::string();
}

Converted converted(py::handle value, py::handle type) {
    std::string name = type_name(type);
    if (name == "integer" || name == "int") return whole_number(value);
    if (name == "decimal" || name == "currency" || name == "percentage") return decimal_number(value);
    if (name == "date" || name == "datetime") return calendar_date(value);
    if (name == "list" || name == "multivalue" || name == "multilist") {
        return {"", "a " + name + " field takes the ids of its values"};
    }
    return {telvoro::lenient_text(value), ""};
}

void omit(py::list& omitted, py::handle description, const std::string& reason) {
    py::dict entry;
    entry["campo"] = description;
    entry["motivo"] = reason;
    omitted.append(entry);
}

// The account extra fields by their description (the last of a name wins,
// as in the configuration window). A definition whose description is no
// text cannot be linked: it is skipped, and said in `skipped`.
py::dict fields_by_description(py::handle self, py::list& skipped) {
    py::object definitions = self.attr("listalibres")("accounts");
    if (!py::isinstance<py::list>(definitions)) {
        throw py::value_error("the CRM did not list the accounts' extra fields: " +
                              telvoro::repr_text(definitions));
    }
    py::dict by_description;
    for (py::handle definition : definitions) {
        if (!py::isinstance<py::dict>(definition) || !definition.contains("description")) {
            continue;
        }
        py::object description = definition["description"];
        if (!py::isinstance<py::str>(description)) {
            omit(skipped, py::repr(description),
                 "an extra field of the CRM whose description is no text (" +
                     telvoro::repr_text(definition.attr("get")("fieldName")) + "): skipped");
            continue;
        }
        by_description[description] = definition;
    }
    return by_description;
}

// Each stored link whose record field holds a value, into `body` under the
// field's Z_ key; what cannot go in, into `omitted`.
void add_linked_fields(py::handle self, py::handle ficha, py::dict& body, py::list& omitted) {
    py::object stored = api_setting("camposlibres");
    if (stored.is_none()) {
        return;
    }
    py::list links = telvoro::read_field_links(stored, py::module_::import("ast"));
    py::object fields = py::none();
    for (py::handle link : links) {
        py::object description = link[py::int_(0)];
        py::object value = ficha.attr("get")(link[py::int_(2)]);
        if (!holds_value(value)) {
            continue;
        }
        if (fields.is_none()) {
            fields = fields_by_description(self, omitted);
        }
        py::object definition = fields.attr("get")(description);
        py::object field_name = definition.is_none() ? py::none() : definition.attr("get")("fieldName");
        if (!py::isinstance<py::str>(field_name) || !telvoro::truthy(field_name)) {
            omit(omitted, description, "no longer an extra field of the CRM's accounts");
            continue;
        }
        Converted result = converted(value, definition.attr("get")("type"));
        if (!result.reason.empty()) {
            omit(omitted, description, result.reason);
            continue;
        }
        std::string key = telvoro::lenient_text(field_name);
        body[py::str(extra_field_key(key))] = result.text;
    }
}

// A LIKE pattern of the text's runs of ASCII letters and digits, anything
// else a '%': nothing but those and '%' ever goes between the quotes of the
// filter, whose quoting the service does not document. Empty when the text
// has no such run.
std::string runs_pattern(const std::string& text) {
    std::string pattern = "%";
    bool any = false;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            pattern += c;
            any = true;
        } else if (pattern.back() != '%') {
            pattern += '%';
        }
    }
    if (pattern.back() != '%') {
        pattern += '%';
    }
    return any ? pattern : std::string();
}

bool is_field_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

py::object folded(py::handle value) { return py::str(value).attr("strip")().attr("casefold")(); }

py::object tax_number_form(py::handle value) {
    return py::str("").attr("join")(py::str(value).attr("split")()).attr("replace")("-", "").attr("casefold")();
}

// The Z_ key of the extra field that config.ini's links fill from the
// record's CIF, or "" when none does.
std::string tax_number_key(py::handle self) {
    py::object stored = api_setting("camposlibres");
    if (stored.is_none()) {
        return "";
    }
    for (py::handle link : telvoro::read_field_links(stored, py::module_::import("ast"))) {
        if (!folded(link[py::int_(2)]).equal(py::str("cif"))) {
            continue;
        }
        py::list skipped;
        py::object definition = fields_by_description(self, skipped).attr("get")(link[py::int_(0)]);
        py::object field_name = definition.is_none() ? py::none() : definition.attr("get")("fieldName");
        if (py::isinstance<py::str>(field_name) && is_field_name(telvoro::lenient_text(field_name))) {
            std::string key = telvoro::lenient_text(field_name);
            return extra_field_key(key);
        }
    }
    return "";
}

// The CRM's account of this company: the same name (trimmed, any case), or
// the same tax number in the field linked to it. None when there is none.
py::object existing_account(py::handle self, py::handle ficha, py::handle name) {
    std::string where;
    std::string name_pattern = runs_pattern(telvoro::utf8_text(name, "the company's name"));
    if (!name_pattern.empty()) {
        where = "name LIKE '" + name_pattern + "'";
    }
    py::object tax_number = ficha.attr("get")("Cif");
    std::string tax_key = holds_value(tax_number) ? tax_number_key(self) : std::string();
    // Each character apart: a tax number is stored with or without its dashes and blanks.
    std::string tax_pattern;
    if (!tax_key.empty()) {
        for (char c : runs_pattern(telvoro::utf8_text(tax_number, "the record's CIF"))) {
            tax_pattern += c == '%' ? std::string() : std::string(1, c) + "%";
        }
        tax_pattern = tax_pattern.empty() ? tax_pattern : "%" + tax_pattern;
    }
    if (!tax_pattern.empty()) {
        where += (where.empty() ? "" : " OR ") + tax_key + " LIKE '" + tax_pattern + "'";
    }
    if (where.empty()) {
        return py::none();
    }
    py::list accounts = self.attr("Listacompleta")("accounts", py::arg("where") = where);
    for (py::handle account : accounts) {
        if (telvoro::truthy(account.attr("get")("deleted"))) {
            continue;
        }
        py::object stored_name = account.attr("get")("name");
        bool same_name = py::isinstance<py::str>(stored_name) && folded(stored_name).equal(folded(name));
        py::object stored_tax = tax_key.empty() ? py::none() : account.attr("get")(tax_key);
        bool same_tax =
            py::isinstance<py::str>(stored_tax) && tax_number_form(stored_tax).equal(tax_number_form(tax_number));
        if (same_name || same_tax) {
            return py::reinterpret_borrow<py::object>(account);
        }
    }
    return py::none();
}

// The account of a contact whose telephone is the caller's number (the
// person calls from the company the CRM already has), or None.
py::object account_of_contact(py::handle self, const std::string& number) {
    for (py::handle caller : find_callers(self, py::str(number), true)) {
        if (!caller["contacto"].is_none()) {
            return caller["cuenta"];
        }
    }
    return py::none();
}

// The caller's number on the account found, so that the next ring finds it:
// into the first empty of phone2 and phone3, unless a telephone already
// reads as it.
void add_caller_number(py::handle self, py::handle account, const std::string& number, py::list& omitted) {
    for (const char* field : kAccountTelephoneFields) {
        if (reads_as_caller(account.attr("get")(field), number)) {
            return;
        }
    }
    for (const char* field : {"phone2", "phone3"}) {
        if (!holds_value(account.attr("get")(field))) {
            py::dict change;
            change[field] = number;
            py::object answer = self.attr("update")("accounts", account["id"], change);
            py::object status = self.attr("ultimoestado");
            if (py::isinstance<py::int_>(status)) {
                raise_for_error_answer(status.cast<int>(), answer,
                                       "PUT accounts/" + telvoro::lenient_text(py::str(account["id"])));
            }
            if (!py::isinstance<py::int_>(status)) {
                throw py::value_error("the CRM did not add the number to the account " +
                                      telvoro::repr_text(account["id"]) + ": " + telvoro::repr_text(answer));
            }
            return;
        }
    }
    omit(omitted, py::str("phone"), "phone, phone2 and phone3 are taken: the number " + number + " was not added");
}

// Look-up and create of one company are one step across the desk's
// processes: the second to ring finds what the first made.
double company_lock_wait() { return 3 * telvoro::http_timeout() + 30; }

py::object client_altadesdeficha(py::object self, py::object ficha, py::object ntlf) {
    if (!py::isinstance<py::dict>(ficha) || py::len(ficha) == 0) {
        throw py::value_error("ficha must be a company record of the directory (a non-empty dict), not " +
                              telvoro::repr_text(ficha));
    }
    py::object name = ficha.attr("get")(kNameField);
    if (!holds_value(name)) {
        throw py::value_error("the company record has no 'Razón Social' to name the account");
    }
    py::dict body;
    body["name"] = py::str(name).attr("strip")();
    for (const auto& field : kStandardFields) {
        py::object value = ficha.attr("get")(field[1]);
        if (holds_value(value)) {
            body[field[0]] = py::str(value).attr("strip")();
        }
    }
    if (!ntlf.is_none()) {
        body["phone"] = checked_telephone_number(ntlf);
    }
    py::object page = ficha.attr("get")(kPageField);
    body["comment"] = holds_value(page) ? "Alta desde el directorio de empresas: " + telvoro::lenient_text(page)
                                        : std::string("Alta desde el directorio de empresas");
    py::dict user = switchboard_user(self);
    body["branchId"] = user["branchId"];
    body["salesRepId1"] = user["id"];
    py::list omitted;
    std::string number = ntlf.is_none() ? std::string() : telvoro::lenient_text(body["phone"]);
    std::string company = telvoro::lenient_text(py::str(body["name"]).attr("casefold")());
    NamedStoreLock lock("new account " + (number.empty() ? company : number), company_lock_wait());
    py::dict result;
    py::object found = number.empty() ? py::object(py::none()) : account_of_contact(self, number);
    bool through_contact = !found.is_none();
    if (!through_contact) {
        found = existing_account(self, ficha, body["name"]);
    }
    if (!found.is_none()) {
        if (!number.empty() && !through_contact) {
            add_caller_number(self, found, number, omitted);
        }
        result["id"] = found["id"];
        result["web_url"] = web_link(self, py::str("accounts"), found["id"]);
        result["omitidos"] = omitted;
        result["existente"] = true;
        return std::move(result);
    }
    add_linked_fields(self, ficha, body, omitted);
    py::object id = created_id(self, "accounts", body, "the account");
    result["id"] = id;
    result["web_url"] = web_link(self, py::str("accounts"), id);
    result["omitidos"] = omitted;
    result["existente"] = false;
    return std::move(result);
}

std::string clavecampolibre(py::object field_name) {
    return extra_field_key(telvoro::utf8_text(field_name, "fieldName"));
}

}  // namespace

void add_extra_field_key_function(py::module_& module) {
    module.attr("clavecampolibre") =
        telvoro::documented_function("crm_api", "clavecampolibre",
                                     "The key under which records carry the value of the extra field\n"
                                     "fieldName: Z_<fieldName>, the prefix added only when it is missing.",
                                     py::cpp_function(&clavecampolibre, py::arg("fieldName")));
}

void add_account_from_directory_method(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "altadesdeficha",
        "Creates an account (POST <base>/accounts) from a company record ficha as\n"
        "fichaweb.fichaweb returns it: name from 'Razón Social', address1, city,\n"
        "postcode and email from 'Direccion', 'Poblacion', 'Codpost' and 'Email',\n"
        "phone the number ntlf when given, branchId and salesRepId1 from the\n"
        "switchboard user of config.ini's [api] usuario, a comment naming the\n"
        "directory page; and each link of [api] camposlibres whose record field\n"
        "holds a value, under the Z_<fieldName> key of the extra field with the\n"
        "link's description, as text converted by the field's type. Returns\n"
        "{'id', 'web_url', 'omitidos', 'existente'}: omitidos lists {'campo',\n"
        "'motivo'} for each linked value left out (a field gone from the CRM, a\n"
        "value that does not convert, a list field). Before creating, it looks\n"
        "for the company in the CRM (the same name, trimmed and in any case, or\n"
        "the same value in the extra field linked to the record's CIF), and first\n"
        "for the account of a contact whose telephone is ntlf (as buscallamante\n"
        "finds it): found, nothing is created, existente is True, and, found by\n"
        "name or CIF, ntlf goes into the account's first empty phone2 or phone3\n"
        "unless a telephone already is that number. Processes of this desk making the same account at once make "
        "one.\n"
        "ValueError, with nothing created, for an\n"
        "empty or non-dict record, one without 'Razón Social', a bad ntlf or no\n"
        "switchboard user; ValueError when the CRM does not create the account.",
        py::cpp_function(&client_altadesdeficha, py::arg("self"), py::arg("ficha"), py::arg("ntlf") = py::none()));
}

}  // namespace crm_api
