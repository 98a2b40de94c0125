// The CRM operations of `apicrmforce`: accounts, contacts, extra fields,
// webhooks, sales and products. Each is one call of `request`.
#include <string>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "common/made_once.h"
#include "crm_api/crm_api.h"

namespace crm_api {

const std::vector<const char*> kAccountTelephoneFields = {"phone", "phone2", "phone3"};
const std::vector<const char*> kContactTelephoneFields = {"phone1", "phone2"};

namespace {

const char* const kPhoneTextRule = ": a telephone number holds only ASCII digits, blanks and + - . ( )";

}  // namespace

bool is_phone_text(const std::string& text) {
    for (char c : text) {
        bool allowed =
            (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '.' || c == '(' || c == ')';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string checked_telephone_number(py::handle ntlf) {
    std::string number = telvoro::utf8_text(py::str(ntlf).attr("strip")(), "ntlf");
    bool has_digit = number.find_first_of("0123456789") != std::string::npos;
    if (!has_digit || !is_phone_text(number)) {
        throw py::value_error("not a telephone number: " + telvoro::repr_text(ntlf) + kPhoneTextRule);
    }
    return number;
}

std::string telephone_where(const std::vector<std::string>& forms) {
    std::string where;
    for (const std::string& form : forms) {
        // Only telephone characters ever go between the quotes, so no value
        // can close them and change the filter.
        if (!is_phone_text(form)) {
            throw py::value_error("not a telephone number: '" + form + "'" + kPhoneTextRule);
        }
        for (const char* field : kAccountTelephoneFields) {
            if (!where.empty()) {
                where += " or ";
            }
            where += std::string(field) + "='" + form + "'";
        }
    }
    return where;
}

namespace {

// The names the operations look up at every call (see telvoro::interned()).
struct Names {
    py::str request = telvoro::interned("request");
    py::str entity_id = telvoro::interned("entityId");
    py::str params = telvoro::interned("params");
    py::str data = telvoro::interned("data");
};

const Names& names() {
    static py::gil_safe_call_once_and_store<Names> storage;
    return telvoro::made_once(storage, [] { return Names(); });
}

py::object request(py::handle self, py::object entity, const char* method, py::object entity_id = py::none(),
                   py::object params = py::none(), py::object data = py::none()) {
    const Names& name = names();
    py::dict keywords;
    keywords[name.entity_id] = entity_id;
    keywords[name.params] = params;
    keywords[name.data] = data;
    return telvoro::call_with_keywords(self.attr(name.request), py::make_tuple(entity, method), keywords);
}

void print_entity_list(py::handle self) { telvoro::python_print(self.attr("listabbdd")); }

// `page` and `order` are accepted for the callers' sake; the listing sends
// only the filter, in one request.
py::object client_lista(py::object self, py::object cual, py::object /*page*/, py::object where,
                        py::object /*order*/) {
    if (cual.is_none()) {
        print_entity_list(self);
        return py::list();
    }
    py::dict params;
    params["where"] = where;
    py::object answer = request(self, cual, "get", py::none(), params);
    py::object status = self.attr("ultimoestado");
    if (py::isinstance<py::int_>(status)) {
        raise_for_error_answer(status.cast<int>(), answer, "GET " + telvoro::lenient_text(cual));
    }
    return linked_records(self, cual, answer);
}

py::object client_info(py::object self, py::object cual, py::object id) {
    if (cual.is_none()) {
        print_entity_list(self);
        return py::none();
    }
    return request(self, cual, "get", id);
}

py::object client_update(py::object self, py::object cual, py::object account_id, py::object data) {
    if (cual.is_none()) {
        print_entity_list(self);
        return py::none();
    }
    return request(self, py::str("accounts"), "put", account_id, py::none(), data);
}

py::object client_nuevo(py::object self, py::object cual, py::object data) {
    return request(self, cual, "post", py::none(), py::none(), data);
}

// Every definition, since the mapping window must offer every field.
py::object client_listalibres(py::object self, py::object resource) {
    return all_pages(self, py::str("extrafields"), resource, py::none());
}

// The where filter that finds the accounts with this telephone number in any
// of their three telephone fields, for Lista('accounts', where=...).
std::string client_filtro(py::object /*self*/, py::object ntlf) {
    return telephone_where({checked_telephone_number(ntlf)});
}

// Query parameters of the list operations: those given, under their own names.
py::dict listing_params(py::object page, py::object where = py::none(), py::object order = py::none()) {
    py::dict params;
    if (!page.is_none()) params["page"] = page;
    if (!where.is_none()) params["where"] = where;
    if (!order.is_none()) params["order"] = order;
    return params;
}

py::object client_list_webhooks(py::object self, py::object page) {
    return request(self, py::str("hooks"), "get", py::none(), listing_params(page));
}

py::object client_create_webhook(py::object self, py::object action, py::object entity, py::object name,
                                 py::object url, py::kwargs extra) {
    py::dict payload;
    payload["action"] = action;
    payload["entity"] = entity;
    payload["name"] = name;
    payload["url"] = url;
    for (auto item : extra) {
        payload[item.first] = item.second;
    }
    return request(self, py::str("hooks"), "post", py::none(), py::none(), payload);
}

py::object client_list_sales(py::object self, py::object page, py::object where, py::object order) {
    return request(self, py::str("sales"), "get", py::none(), listing_params(page, where, order));
}

py::object client_retrieve_sale(py::object self, py::object sale_id) {
    return request(self, py::str("sales"), "get", sale_id);
}

py::object client_list_products(py::object self, py::object page, py::object where, py::object order) {
    return request(self, py::str("products"), "get", py::none(), listing_params(page, where, order));
}

py::object client_retrieve_product(py::object self, py::object product_id) {
    return request(self, py::str("products"), "get", product_id);
}

py::object client_create_product(py::object self, py::object model, py::kwargs extra) {
    py::dict data;
    data["model"] = model;
    for (auto item : extra) {
        data[item.first] = item.second;
    }
    return request(self, py::str("products"), "post", py::none(), py::none(), data);
}

}  // namespace

py::object created_id(py::handle self, const char* resource, py::handle body, const std::string& what) {
    PostAnswer posted = post_answer(self, resource, body);
    py::object answer = posted.answer;
    if (posted.status >= 400 || !py::isinstance<py::dict>(answer) || answer.attr("get")("id").is_none()) {
        raise_error_answer("the CRM did not create " + what + " (HTTP " + std::to_string(posted.status) +
                               "): " + telvoro::repr_text(answer),
                           posted.status, answer);
    }
    return answer["id"];
}

void add_record_methods(py::dict& methods) {
    py::arg self("self");
    auto method = [&methods](const char* name, const char* doc, py::cpp_function function) {
        telvoro::add_method(methods, "crm_api", "apicrmforce", name, doc, std::move(function));
    };
    method("Lista",
           "GET <base>/<cual>, the filter `where` as query parameter (page and order\n"
           "are not sent). Returns the listed records that have a true id, each with\n"
           "web_url, its page in the web application, added; prints the entity list\n"
           "and returns [] when cual is None. RespuestaDeError for an error answer\n"
           "(an HTTP status from 400), ValueError when the answer is not a list of\n"
           "records; the errors of requests and of the JSON decoding go on.",
           py::cpp_function(&client_lista, self, py::arg("cual") = py::none(), py::arg("page") = py::none(),
                            py::arg("where") = py::none(), py::arg("order") = py::none()));
    method("info",
           "GET <base>/<cual>/<id> (without id the whole collection). Returns the\n"
           "decoded answer (an id the service does not know is answered 400 with a\n"
           "Message; ultimoestado tells); prints the entity list and returns None\n"
           "when cual is None.",
           py::cpp_function(&client_info, self, py::arg("cual") = py::none(), py::arg("id") = py::none()));
    method("update",
           "PUT <base>/accounts/<account_id> with data as JSON body, whatever cual\n"
           "names. Returns the decoded answer; prints the entity list and returns\n"
           "None when cual is None.",
           py::cpp_function(&client_update, self, py::arg("cual") = py::none(), py::arg("account_id") = py::none(),
                            py::arg("data") = py::none()));
    method("nuevo", "POST <base>/<cual> with data as JSON body. Returns the decoded answer.",
           py::cpp_function(&client_nuevo, self, py::arg("cual") = py::none(), py::arg("data") = py::none()));
    method("filtro",
           "The where filter for Lista('accounts', where=...) that finds the accounts\n"
           "with the telephone number ntlf (blanks around it dropped) in phone,\n"
           "phone2 or phone3. Sends nothing. ValueError when ntlf holds anything but\n"
           "digits, blanks and + - . ( ), or no digit.",
           py::cpp_function(&client_filtro, self, py::arg("ntlf")));
    method("listalibres",
           "GET <base>/extrafields/<resource>, page after page as Listacompleta\n"
           "reads them. Returns the list of every extra-field definition of the\n"
           "resource (fieldName, description, type, ...); a first answer that is\n"
           "no list is returned as it came. RespuestaDeError for an error answer.",
           py::cpp_function(&client_listalibres, self, py::arg("resource")));
    method("ListWebHooks",
           "GET <base>/hooks, page as query parameter when given. Returns the decoded\n"
           "listing.",
           py::cpp_function(&client_list_webhooks, self, py::arg("page") = py::none()));
    method("CreateWebHook",
           "POST <base>/hooks with the JSON body {action, entity, name, url} and the\n"
           "further keyword arguments. Returns the decoded answer.",
           py::cpp_function(&client_create_webhook, self, py::arg("action"), py::arg("entity"), py::arg("name"),
                            py::arg("url")));
    method("ListSales",
           "GET <base>/sales with the given page, where and order as query\n"
           "parameters. Returns the decoded listing.",
           py::cpp_function(&client_list_sales, self, py::arg("page") = py::none(), py::arg("where") = py::none(),
                            py::arg("order") = py::none()));
    method("RetrieveSale",
           "GET <base>/sales/<sale_id> (the whole listing when sale_id is false).\n"
           "Returns the decoded answer.",
           py::cpp_function(&client_retrieve_sale, self, py::arg("sale_id")));
    method("ListProducts",
           "GET <base>/products with the given page, where and order as query\n"
           "parameters. Returns the decoded listing.",
           py::cpp_function(&client_list_products, self, py::arg("page") = py::none(),
                            py::arg("where") = py::none(), py::arg("order") = py::none()));
    method("RetrieveProduct",
           "GET <base>/products/<product_id> (the whole listing when product_id is\n"
           "false). Returns the decoded answer.",
           py::cpp_function(&client_retrieve_product, self, py::arg("product_id")));
    method("CreateProduct",
           "POST <base>/products with the JSON body {model} and the further keyword\n"
           "arguments. Returns the decoded answer.",
           py::cpp_function(&client_create_product, self, py::arg("model")));
}

}  // namespace crm_api
