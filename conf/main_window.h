// The main configuration window, shared by its two files: the preparation and
// layout (main_window_layout.cpp) and the events and saving
// (main_window_events.cpp).
#pragma once

#include "conf/conf_module.h"

namespace conf_module {

// Keys of the elements that raise events or are read.
const char* const kLinksSummary = "-RES-";
const char* const kAndroidToggle = "-ANDROID-";
const char* const kApiKeyInput = "api_key";
const char* const kPrivateKeyInput = "private_key";
const char* const kAutoCloseSlider = "-tiempo-";
const char* const kLinkFieldsButton = "-CAMPOS-";
const char* const kGetApiButton = "-proceso-";
const char* const kWindowsCompanionButton = "-win-";
const char* const kAndroidAppButton = "-remote-";
const char* const kCloseButton = "Quit";
const char* const kSaveButton = "Ok";  // keyless: its event is its text
const char* const kLanguageButtonSuffix = "-I-";

// What survives the rebuilds of the window after a change of language.
struct MainWindowState {
    py::object language_code;
    bool android_app_in_use = false;
    bool finished = false;
};

// The free-field data, the stored links and, for a new installation, the
// set-up guidance: done once per opening, before the window is first built.
void prepare_main_window(py::handle self);

// The state the window opens with, from the settings file.
MainWindowState initial_main_window_state(py::handle self);

// The menu, the layout and the window, in the language installed now.
py::object build_main_window(py::handle self, const MainWindowState& state);

// The toggle picture for the Android flag.
const char* android_toggle_image(bool in_use);

}  // namespace conf_module
