// The about box: the support web site and the support telephone.
#include "conf/conf_module.h"
#include "conf/web_addresses.h"

namespace conf_module {

using namespace pybind11::literals;

void Acercade() {
    open_in_browser(kVendorSite, 2);
    toolkit().attr("popup")(telvoro::translate("Necesita soporte Telefono ") + py::str(kSupportTelephone),
                            "keep_on_top"_a = true);
}

}  // namespace conf_module
