// The main configuration window: its events, the linked actions and saving.
#include "common/window_toolkit.h"
#include "conf/main_window.h"
#include "conf/web_addresses.h"

namespace conf_module {

namespace {

using namespace pybind11::literals;
using telvoro::NextStep;
using telvoro::translate;
using telvoro::WindowEvent;

const int kInformationPopupSeconds = 2;
const char* const kAboutEntry = "About...";

void information_popup(py::handle first, py::handle second) {
    py::object sg = toolkit();
    sg.attr("popup_auto_close")(first, second, "keep_on_top"_a = true,
                                "icon"_a = sg.attr("SYSTEM_TRAY_MESSAGE_ICON_INFORMATION"),
                                "auto_close_duration"_a = kInformationPopupSeconds);
}

bool is_language_button(const WindowEvent& read) {
    return PyUnicode_Check(read.event.ptr()) &&
           telvoro::truthy(read.event.attr("endswith")(kLanguageButtonSuffix));
}

// The menu entry, by its own label or by the translated one the menu shows
// (without the accelerator mark, as the toolkit reports it).
bool is_about_entry(const WindowEvent& read) {
    py::object shown = translate(kAboutEntry);
    return read.is(kAboutEntry) || read.is(shown) || read.is(shown.attr("replace")("&", "", 1));
}

void link_free_fields(py::handle self, py::handle window) {
    window[py::str(kLinksSummary)].attr("update")(self.attr("unircamposlibre")());
}

void switch_android_app(py::handle window, MainWindowState& state) {
    state.android_app_in_use = !state.android_app_in_use;
    window[py::str(kAndroidToggle)].attr("update")("image_data"_a =
                                                       android_toggle_image(state.android_app_in_use));
}

void change_language(const WindowEvent& read, MainWindowState& state) {
    state.language_code = read.event[py::slice(0, 2, 1)];
    module_namespace.global("idioma")(state.language_code);
}

void show_api_guidance() {
    open_in_browser(kForceManagerIntegrationsPage, 1);
    browser().attr("open_new")(kTutorialVideo);
}

void show_windows_companion_download() {
    information_popup(translate("Proceso Descarga"),
                      translate("Ejecute callcenter.msi para unir Terminal Android con Windows"));
    open_in_browser(kCompanionInstaller, 2);
}

void show_android_app_download() {
    information_popup(translate("Enlace Google Play "), translate("Instalación necesarias en Terminal Android."));
    open_in_browser(kSetUpVideo, 2);
    open_in_browser(kRemotePhoneStorePage, 2);
}

// Blanks count as content: only an empty credential is refused.
bool credentials_given(const WindowEvent& read) {
    if (py::len(read.value(kApiKeyInput)) > 0 && py::len(read.value(kPrivateKeyInput)) > 0) {
        return true;
    }
    toolkit().attr("popup_error")(translate("Error"),
                                  translate("No se puede dejar vació Datos API") + py::str("\n") +
                                      translate("Necesita soporte Telefono ") + py::str(kSupportTelephone),
                                  "keep_on_top"_a = true);
    return false;
}

// "Ok": every setting of the window into config.ini, then the run-time
// settings derived again as the constructor derives them. False when nothing
// could be saved; the window then stays open.
bool save_window_settings(py::handle self, const WindowEvent& read, const MainWindowState& state) {
    if (!credentials_given(read)) {
        return false;
    }
    py::object minutes = py::str(py::int_(read.value(kAutoCloseSlider)));
    set_setting(self, "api", "api_key", read.value(kApiKeyInput));
    set_setting(self, "api", "private_key", read.value(kPrivateKeyInput));
    set_setting(self, "windows", "idioma", state.language_code);
    set_setting(self, "windows", "autocierre_tiempo", minutes);
    set_setting(self, "windows", "appandroid", py::str(state.android_app_in_use ? "Si" : "No"));
    set_setting(self, "api", "camposlibres", self.attr("cvariables")["camposlibres"]);
    if (!save_settings_file(self)) {
        return false;
    }
    self.attr("cvariables") = module_namespace.global("libzamtoconfig").attr("actualizar_variables")(self);
    if (!adjust_run_time_settings(self.attr("cvariables"))) {
        self.attr("app") = py::none();
    }
    return true;
}

NextStep handle_main_window_event(py::handle self, py::handle window, MainWindowState& state,
                                  const WindowEvent& read) {
    if (read.window_closed(toolkit()) || read.is(kCloseButton)) {
        state.finished = true;
        return NextStep::StopReading;
    } else if (read.is(kLinkFieldsButton)) {
        link_free_fields(self, window);
    } else if (read.is(kAndroidToggle)) {
        switch_android_app(window, state);
    } else if (is_language_button(read)) {
        // The window is built again in the new language; saved by a later "Ok".
        change_language(read, state);
        return NextStep::StopReading;
    } else if (read.is(kGetApiButton)) {
        show_api_guidance();
    } else if (read.is(kWindowsCompanionButton)) {
        show_windows_companion_download();
    } else if (read.is(kAndroidAppButton)) {
        show_android_app_download();
    } else if (is_about_entry(read)) {
        open_in_browser(kVendorSite, 2);
    } else if (read.is(kSaveButton)) {
        if (save_window_settings(self, read, state)) {
            state.finished = true;
            return NextStep::StopReading;
        }
    }
    return NextStep::KeepReading;
}

}  // namespace

void inicioconfig(py::object self) {
    prepare_main_window(self);
    MainWindowState state = initial_main_window_state(self);
    while (!state.finished) {
        py::object window = build_main_window(self, state);
        telvoro::run_event_loop(
            window, [&](const WindowEvent& read) { return handle_main_window_event(self, window, state, read); });
    }
}

}  // namespace conf_module
