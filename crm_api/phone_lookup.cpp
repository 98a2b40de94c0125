// buscatelefono: the accounts with a telephone number in whatever form the
// CRM holds it. The switchboard gets the caller's number in one form while
// the CRM compares exactly, so the filter names every form people store.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// Numbers without a country code are read as Spanish ones.
const char* const kDefaultRegion = "ES";
const int kSpainCountryCode = 34;

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

// Adds `form` once; a form with signs that a filter value may not hold (a
// national format of some other country) is left out.
void add_form(std::vector<std::string>& forms, const std::string& form) {
    if (form.empty() || !is_phone_text(form)) {
        return;
    }
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
        forms.push_back(form);
    }
}

// The parsed number, or None when the library cannot read it as one.
py::object parse_number(py::module_ phonenumbers, const std::string& number) {
    try {
        return phonenumbers.attr("parse")(number, kDefaultRegion);
    } catch (py::error_already_set& error) {
        if (!error.matches(phonenumbers.attr("NumberParseException"))) {
            throw;
        }
        return py::none();
    }
}

// The forms of a number the library has read: E.164 with "+", without it and
// with "00"; international; national, and national digits only; for Spain
// also the 3-3-3 grouping ("912 345 678", "+34 912 345 678").
void add_parsed_forms(std::vector<std::string>& forms, py::module_ phonenumbers, py::handle parsed) {
    py::object formats = phonenumbers.attr("PhoneNumberFormat");
    auto formatted = [&](const char* format) {
        return phonenumbers.attr("format_number")(parsed, formats.attr(format)).cast<std::string>();
    };
    std::string e164 = formatted("E164");
    std::string e164_digits = digits_of(e164);
    add_form(forms, e164);
    add_form(forms, e164_digits);
    add_form(forms, "00" + e164_digits);
    add_form(forms, formatted("INTERNATIONAL"));
    std::string national = formatted("NATIONAL");
    add_form(forms, national);
    add_form(forms, digits_of(national));

    std::string significant = phonenumbers.attr("national_significant_number")(parsed).cast<std::string>();
    bool spanish = parsed.attr("country_code").cast<int>() == kSpainCountryCode;
    if (spanish && significant.size() == 9) {
        std::string grouped = significant.substr(0, 3) + " " + significant.substr(3, 3) + " " +
                              significant.substr(6, 3);
        add_form(forms, grouped);
        add_form(forms, "+34 " + grouped);
    }
}

// Every form the number may be stored in, the one given first.
std::vector<std::string> telephone_forms(const std::string& number) {
    std::vector<std::string> forms;
    add_form(forms, number);
    add_form(forms, digits_of(number));
    py::module_ phonenumbers = py::module_::import("phonenumbers");
    py::object parsed = parse_number(phonenumbers, number);
    if (parsed.is_none()) {
        add_form(forms, "+" + digits_of(number));
    } else {
        add_parsed_forms(forms, phonenumbers, parsed);
    }
    return forms;
}

py::object client_buscatelefono(py::object self, py::object ntlf) {
    // Checked before the library sees it: nothing is sent for a bad number.
    std::string number = checked_telephone_number(ntlf);
    std::string where = telephone_where(telephone_forms(number));
    py::object listed = self.attr("Lista")("accounts", py::arg("where") = where);
    py::list accounts;
    py::set seen_ids;
    for (py::handle account : listed) {
        py::object id = account.attr("get")("id");
        if (seen_ids.contains(id)) {
            continue;
        }
        seen_ids.add(id);
        accounts.append(account);
    }
    return std::move(accounts);
}

}  // namespace

void add_phone_lookup_method(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "buscatelefono", "(self, ntlf)",
        "The accounts whose phone, phone2 or phone3 is the telephone number ntlf\n"
        "in any form it may be stored in: as given, digits only, E.164 with and\n"
        "without + and with 00, international, national and national digits\n"
        "only, for Spanish numbers also grouped 3-3-3 (912 345 678, +34 912 345\n"
        "678). A number without country code is read as Spanish; one that the\n"
        "phonenumbers library cannot read is looked for as given, as digits and\n"
        "with +. One Lista('accounts', where=...) request; each account once, as\n"
        "Lista returns it. ValueError, before anything is sent, when ntlf holds\n"
        "anything but digits, blanks and + - . ( ), or no digit.",
        py::cpp_function(&client_buscatelefono, py::arg("self"), py::arg("ntlf")));
}

}  // namespace crm_api
