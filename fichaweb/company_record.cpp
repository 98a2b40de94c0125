// The company record: the profile page's label/value pairs, completed and
// normalised under the keys the rest of the system reads.
#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

const char* const kDataBlockId = "content-inner";
const char* const kValueClass = "td-datos-externos";
const char* const kSpain = "España";
// "Domicilio Social" starts with the country, then the street address.
const py::ssize_t kAddressStart = 7;
const py::ssize_t kAddressLength = 50;

py::object slice(py::handle text, py::ssize_t start, py::ssize_t stop) { return text[py::slice(start, stop, 1)]; }

py::object upper_or_none(py::handle value) { return value.is_none() ? py::none() : value.attr("upper")(); }

// A soup from a parser a host put in the module's `BeautifulSoup`, read by
// the soup's own navigation. Only a text node can be a label: a value
// element right after another element, or after a comment, has none.
void add_soup_pairs(py::dict& record, py::handle soup) {
    py::object block = soup.attr("find")("div", py::arg("id") = kDataBlockId);
    if (block.is_none()) {
        return;
    }
    py::module_ bs4_element = py::module_::import("bs4.element");
    py::object text_node = bs4_element.attr("NavigableString");
    py::object preformatted = bs4_element.attr("PreformattedString");
    for (py::handle value_element : block.attr("find_all")(py::arg("class_") = kValueClass)) {
        py::object label_node = value_element.attr("previous");
        if (!py::isinstance(label_node, text_node) || py::isinstance(label_node, preformatted)) {
            continue;
        }
        record[py::str(label_node)] = value_element.attr("text");
    }
}

// The elements inside `block` whose classes (split at any whitespace, as
// BeautifulSoup splits them) include the value class, in document order.
py::list value_elements(const TreeReading& reading, py::handle block) {
    py::list found;
    py::str value_class(kValueClass);
    py::str class_attribute = telvoro::interned("class");
    py::str split = telvoro::interned("split");
    py::object candidates =
        block.attr(reading.xpath)(".//*[contains(@class, '" + std::string(kValueClass) + "')]");
    for (py::handle element : candidates) {
        if (telvoro::contains(element.attr(reading.get)(class_attribute).attr(split)(), value_class)) {
            found.append(element);
        }
    }
    return found;
}

// Each value element and the text node just before it make one pair, taken
// as they stand: a "# " inside a label or a value is part of it. A page
// lxml finds no element in, or that has no data block, has no pairs.
void add_page_pairs(py::dict& record, py::handle body) {
    py::object root = parse_profile_page(body);
    if (root.is_none()) {
        return;
    }
    TreeReading reading;
    py::list blocks = root.attr(reading.xpath)("//div[@id='" + std::string(kDataBlockId) + "']");
    if (blocks.empty()) {
        return;
    }
    for (py::handle value_element : value_elements(reading, blocks[0])) {
        py::object label = reading.text_before(value_element);
        if (label.is_none()) {
            continue;
        }
        record[label] = reading.text_of_element(value_element);
    }
}

py::object page_value(const py::dict& record, const char* label) { return record.attr("get")(label); }

void add_normalised_keys(py::dict& record, py::handle term) {
    py::object company_name = page_value(record, "Razón Social");
    record["Razón Social"] = company_name.is_none() ? py::reinterpret_borrow<py::object>(term) : company_name;
    record["Poblacion"] = upper_or_none(page_value(record, "Localidad"));
    record["Provincia"] = upper_or_none(page_value(record, "Provincia"));
    record["Codpost"] = page_value(record, "Código postal");
    record["Cif"] = page_value(record, "CIF");
    record["Email"] = page_value(record, "Email");
    record["Pais"] = kSpain;
    py::object registered_address = page_value(record, "Domicilio Social");
    record["Direccion"] = registered_address.is_none()
                              ? py::none()
                              : slice(registered_address, kAddressStart, kAddressStart + kAddressLength);
}

// The street address ends where the town begins: ", <town>" in a Spanish
// address (compared without case), the town itself in a foreign one.
void apply_address_rule(py::dict& record) {
    py::object street = record["Direccion"];
    if (street.is_none() || !telvoro::truthy(street)) {
        return;
    }
    py::object country = slice(record["Domicilio Social"], 0, 6).attr("lower")();
    bool spanish = country.equal(py::str(kSpain).attr("lower")());
    if (!spanish) {
        record["Pais"] = "";
    }
    // An empty town occurs everywhere and would cut the whole street away.
    py::object town = record["Poblacion"];
    if (town.is_none() || !telvoro::truthy(town)) {
        return;
    }
    py::object position = spanish ? street.attr("lower")().attr("find")((py::str(", ") + town).attr("lower")())
                                  : street.attr("find")(town);
    if (position.cast<py::ssize_t>() >= 0) {
        record["Direccion"] = slice(street, 0, position.cast<py::ssize_t>());
    }
}

}  // namespace

py::object read_company_record(py::object address, py::object term) {
    py::object response = module_namespace.global("get_request")(address, py::arg("render") = false);
    if (response.is_none()) {
        return py::dict();
    }
    py::dict record;
    close_after(response, [&] {
        py::object parser = module_namespace.global("BeautifulSoup");
        if (parser.is(py::module_::import("bs4").attr("BeautifulSoup"))) {
            add_page_pairs(record, response.attr("content"));
        } else {
            add_soup_pairs(record, parser(response.attr("html").attr("raw_html"), "lxml"));
        }
        record["webeinform"] = address;
    });
    add_normalised_keys(record, term);
    apply_address_rule(record);
    return std::move(record);
}

}  // namespace fichaweb
