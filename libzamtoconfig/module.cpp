/*
 * Builds the Python module: binds the shared namespace, places the standard modules in it, then
 * publishes two functions that both work on the caller's configuration object. The first completes
 * its parser in place and the second reads that parser, so defaults show up in the settings only
 * when they are called in that order.
 */
#include "common/documented_function.h"
#include "common/module_start.h"
#include "libzamtoconfig/libzamtoconfig.h"

namespace libzamtoconfig {

// The single definition behind the header's extern; a second one in another source file would
// break the link.
telvoro::ModuleNamespace module_namespace;

}  // namespace libzamtoconfig

TELVORO_MODULE(libzamtoconfig, module) {
    using namespace libzamtoconfig;
    module_namespace.bind(module);
    // A failed import throws here, so importing libzamtoconfig fails as a whole.
    module.attr("os") = py::module_::import("os");
    module.attr("locale") = py::module_::import("locale");

    module.doc() =
        "The configuration object's companion: completes config.ini from the\n"
        "object's model and derives the run-time settings from it.";
    module.attr("manejoini") =
        telvoro::documented_function("libzamtoconfig", "manejoini",
                                     "Adds to obj.configparser every section and key of obj.modelo it lacks,\n"
                                     "with the model's default (the configuration object writes them once its\n"
                                     "construction has succeeded). Returns True when the file did not exist or\n"
                                     "had no [api] section.",
                                     py::cpp_function(&manejoini, py::arg("obj")));
    // Being a new dict, an earlier result doesn't follow later changes to the parser.
    module.attr("actualizar_variables") =
        telvoro::documented_function("libzamtoconfig", "actualizar_variables",
                                     "Returns a new dict of every key of the [api] and [windows] sections of\n"
                                     "obj.configparser, values as text; a missing section adds nothing. A value\n"
                                     "with a malformed % is configparser's interpolation error, naming the file.",
                                     py::cpp_function(&actualizar_variables, py::arg("obj")));
}
