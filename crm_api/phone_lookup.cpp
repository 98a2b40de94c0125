// buscatelefono: the accounts with a telephone number in whatever form the
// CRM holds it. No list of forms can cover what people type ("912.345.678",
// "(+34) 912 345 678", "+44 (0)121 ..."), so the service is asked for the
// accounts whose telephones hold the number's digits in order, whatever
// stands between them, and the telephone library decides on our side which
// of those are the same number.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// This CRM's country: numbers without a country code are Spanish, and a
// stored value that is a valid Spanish number is that number.
const char* const kHomeRegion = "ES";
// Fewer significant digits are no subscriber number (112, 1004): those are
// looked for exactly, since their digits would be found inside any number.
const size_t kShortestSubscriberNumber = 6;
const char* const kTelephoneFields[] = {"phone", "phone2", "phone3"};

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

bool only_digits(const std::string& text) {
    return !text.empty() && digits_of(text).size() == text.size();
}

// The number phonenumbers reads in text, or None when it cannot.
py::object parsed_number(py::module_ phonenumbers, py::handle text, py::handle region) {
    try {
        return phonenumbers.attr("parse")(text, region);
    } catch (py::error_already_set& error) {
        if (!error.matches(phonenumbers.attr("NumberParseException"))) {
            throw;
        }
        return py::none();
    }
}

bool is_valid(py::module_ phonenumbers, py::handle number) {
    return !number.is_none() && phonenumbers.attr("is_valid_number")(number).cast<bool>();
}

std::string e164_of(py::module_ phonenumbers, py::handle number) {
    return phonenumbers.attr("format_number")(number, phonenumbers.attr("PhoneNumberFormat").attr("E164"))
        .cast<std::string>();
}

// The caller's number; a caller ID of digits alone that is no Spanish
// number but one after a "+" ("441212345678") is that international number.
py::object caller_number(py::module_ phonenumbers, const std::string& number) {
    py::object parsed = parsed_number(phonenumbers, py::str(number), py::str(kHomeRegion));
    if (only_digits(number) && !is_valid(phonenumbers, parsed)) {
        py::object international = parsed_number(phonenumbers, py::str("+" + number), py::none());
        if (is_valid(phonenumbers, international)) {
            return international;
        }
    }
    return parsed;
}

// What a stored value has to be to be the caller's number.
struct Caller {
    std::string e164;
    py::object region;  // the caller's own region, for a value stored in its national form
};

// Whether the stored value `value` is the caller's number: read as Spanish;
// when that is no valid number, read in the caller's region, or, digits
// alone, after a "+".
bool same_number(py::module_ phonenumbers, py::handle value, const Caller& caller) {
    if (!py::isinstance<py::str>(value)) {
        return false;
    }
    py::object spanish = parsed_number(phonenumbers, value, py::str(kHomeRegion));
    if (!spanish.is_none()) {
        if (e164_of(phonenumbers, spanish) == caller.e164) {
            return true;
        }
        if (is_valid(phonenumbers, spanish)) {
            return false;
        }
    }
    if (!caller.region.is_none()) {
        py::object national = parsed_number(phonenumbers, value, caller.region);
        if (!national.is_none() && e164_of(phonenumbers, national) == caller.e164) {
            return true;
        }
    }
    std::string packed = py::str("").attr("join")(value.attr("split")()).cast<std::string>();
    if (only_digits(packed)) {
        py::object international = parsed_number(phonenumbers, py::str("+" + packed), py::none());
        return !international.is_none() && e164_of(phonenumbers, international) == caller.e164;
    }
    return false;
}

bool stored_digits_equal(py::handle value, const std::string& digits) {
    return py::isinstance<py::str>(value) && digits_of(value.cast<std::string>()) == digits;
}

// '%9%1%2%...%': the digits in order, anything around and between them.
std::string like_pattern(const std::string& digits) {
    std::string pattern = "%";
    for (char digit : digits) {
        pattern += digit;
        pattern += '%';
    }
    return pattern;
}

// phone LIKE 'p' OR phone2 LIKE 'p' OR phone3 LIKE 'p' for each pattern.
// Only digits and % ever stand between the quotes.
std::string like_where(const std::vector<std::string>& digit_runs) {
    std::string where;
    for (const std::string& digits : digit_runs) {
        for (const char* field : kTelephoneFields) {
            if (!where.empty()) {
                where += " OR ";
            }
            where += std::string(field) + " LIKE '" + like_pattern(digits) + "'";
        }
    }
    return where;
}

py::list candidates(py::handle self, const std::string& where) {
    return self.attr("Listacompleta")("accounts", py::arg("where") = where);
}

// The accounts one of whose telephones `keep` accepts.
py::list kept(py::list accounts, const std::function<bool(py::handle)>& keep) {
    py::list found;
    for (py::handle account : accounts) {
        for (const char* field : kTelephoneFields) {
            if (keep(account.attr("get")(field))) {
                found.append(account);
                break;
            }
        }
    }
    return found;
}

py::object client_buscatelefono(py::object self, py::object ntlf) {
    // Checked before the library sees it: nothing is sent for a bad number.
    std::string number = checked_telephone_number(ntlf);
    py::module_ phonenumbers = py::module_::import("phonenumbers");
    py::object caller = caller_number(phonenumbers, number);
    if (caller.is_none()) {
        std::string digits = digits_of(number);
        return kept(candidates(self, like_where({digits})),
                    [&](py::handle value) { return stored_digits_equal(value, digits); });
    }
    std::string significant = phonenumbers.attr("national_significant_number")(caller).cast<std::string>();
    if (significant.size() < kShortestSubscriberNumber) {
        std::vector<std::string> exact = {number};
        if (digits_of(number) != number) {
            exact.push_back(digits_of(number));
        }
        return candidates(self, telephone_where(exact));
    }
    std::vector<std::string> digit_runs = {significant};
    // Where the national form rewrites the digits (an Argentine mobile is
    // dialled 011 15-2345-6789), that form is stored too.
    std::string national = digits_of(
        phonenumbers.attr("format_number")(caller, phonenumbers.attr("PhoneNumberFormat").attr("NATIONAL"))
            .cast<std::string>());
    if (national.find(significant) == std::string::npos) {
        digit_runs.push_back(national);
    }
    Caller wanted{e164_of(phonenumbers, caller), phonenumbers.attr("region_code_for_number")(caller)};
    return kept(candidates(self, like_where(digit_runs)),
                [&](py::handle value) { return same_number(phonenumbers, value, wanted); });
}

}  // namespace

bool reads_as_caller(py::handle value, const std::string& number) {
    if (!py::isinstance<py::str>(value)) {
        return false;
    }
    py::module_ phonenumbers = py::module_::import("phonenumbers");
    py::object caller = caller_number(phonenumbers, number);
    if (caller.is_none()) {
        return stored_digits_equal(value, digits_of(number));
    }
    std::string significant = phonenumbers.attr("national_significant_number")(caller).cast<std::string>();
    if (significant.size() < kShortestSubscriberNumber) {
        return value.equal(py::str(number)) || stored_digits_equal(value, digits_of(number));
    }
    Caller wanted{e164_of(phonenumbers, caller), phonenumbers.attr("region_code_for_number")(caller)};
    return same_number(phonenumbers, value, wanted);
}

void add_phone_lookup_method(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "buscatelefono",
        "The accounts whose phone, phone2 or phone3 is the telephone number ntlf,\n"
        "in whatever form either side writes it. The number is read with the\n"
        "phonenumbers library, as Spanish unless it has a country code (digits\n"
        "alone that are no Spanish number but one after a +, as an international\n"
        "number). The service is asked (Listacompleta('accounts', where=...)) for\n"
        "the accounts whose telephones hold its significant digits in order\n"
        "(LIKE '%9%1%2%...%'), and of those the ones kept where a telephone reads\n"
        "as the same number: as Spanish, or, when that is no valid number, in the\n"
        "caller's country or after a +. A number of fewer than 6 significant\n"
        "digits is looked for exactly, as given and as digits; one the library\n"
        "cannot read by its digits. Each account once, in the service's order.\n"
        "ValueError, before anything is sent, when ntlf holds anything but\n"
        "digits, blanks and + - . ( ), or no digit.",
        py::cpp_function(&client_buscatelefono, py::arg("self"), py::arg("ntlf")));
}

}  // namespace crm_api
