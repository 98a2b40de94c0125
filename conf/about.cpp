// The about box: the support web site and the support telephone.
#include "conf/conf_module.h"
#include "conf/web_addresses.h"

namespace conf_module {

using namespace pybind11::literals;

void Acercade() {
    browser().attr("open")(kVendorSite, "new"_a = 2, "autoraise"_a = true);
    toolkit().attr("popup")(telvoro::translate("Necesita soporte Telefono ") + py::str(kSupportTelephone),
                            "keep_on_top"_a = true);
}

}  // namespace conf_module
