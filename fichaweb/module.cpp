#include "common/documented_function.h"
#include "common/module_start.h"
#include "fichaweb/fichaweb.h"

namespace fichaweb {

telvoro::ModuleNamespace module_namespace;

namespace {

const char* const kModuleDoc =
    "Looks a company up by name in the company directory on the web.\n\n"
    "fichaweb(que) searches the directory (TELVORO_DIRECTORY_URL replaces its\n"
    "address), lets the user pick one hit in a window when there are several,\n"
    "and returns the company's data as a dict; get_request(url) fetches one page.";
const char* const kGetRequestDoc =
    "Fetches url (GET, redirects followed) with a requests_html session of its\n"
    "own, closed before returning. Returns the response, its html parsed, or\n"
    "None when the final answer is not 200. With render true, runs the page's\n"
    "JavaScript first. requests' errors (Timeout after TELVORO_HTTP_TIMEOUT\n"
    "seconds) go on.";
// The lookup's docstring, word for word: part of what hosts read of the module.
const char* const kLookupDoc =
    "\n"
    "\n"
    "    :param que: lo que busco\n"
    "    :return: {} diccionario\n";

}  // namespace

}  // namespace fichaweb

TELVORO_MODULE(fichaweb, module) {
    using namespace fichaweb;
    module_namespace.bind(module);
    module.doc() = kModuleDoc;
    // requests, configparser, datetime, timedelta and __test__ are read by no
    // code here; they stay because finding them in the module is part of its
    // contract with hosts (and their imports failing is what makes `import
    // fichaweb` fail).
    module.attr("requests") = py::module_::import("requests");
    module.attr("configparser") = py::module_::import("configparser");
    py::module_ datetime_module = py::module_::import("datetime");
    module.attr("datetime") = datetime_module.attr("datetime");
    module.attr("timedelta") = datetime_module.attr("timedelta");
    module.attr("BeautifulSoup") = py::module_::import("bs4").attr("BeautifulSoup");
    module.attr("requests_html") = py::module_::import("requests_html");
    module.attr("sg") = telvoro::import_toolkit();
    module.attr("webbrowser") = py::module_::import("webbrowser");

    module.attr("get_request") =
        telvoro::documented_function("fichaweb", "get_request", kGetRequestDoc,
                                     py::cpp_function(&get_request, py::arg("url"), py::arg("render") = false));
    module.attr("fichaweb") = telvoro::documented_function("fichaweb", "fichaweb", kLookupDoc,
                                                           py::cpp_function(&lookup, py::arg("que")));
    module.attr("__test__") = py::dict();
}
