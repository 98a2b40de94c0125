// The pages the windows open in the user's browser, the support telephone
// and the company whose directory record shows which fields can be linked.
#pragma once

namespace conf_module {

// The product's own help and the vendor's home page.
const char* const kHelpPage = "https://www.telvoro.es/ayuda/centralita-crm/";
const char* const kVendorSite = "https://www.telvoro.es/";
const char* const kSupportTelephone = "910 555 120";

// Where ForceManager users find their API key and private key.
const char* const kForceManagerSettingsPage = "https://fmapp.forcemanager.com/views/settings.aspx";
const char* const kForceManagerIntegrationsPage = "https://www.forcemanager.com/es/es/construir/integraciones";

// The Android phone bridge and its Windows companion.
const char* const kRemotePhoneStorePage =
    "https://play.google.com/store/apps/details?id=justPhone.remotePhoneTrial";
const char* const kCompanionInstaller = "https://descargas.telvoro.es/v6.10/CallCenter.msi";
const char* const kSetUpVideo = "https://www.youtube.com/watch?v=T3lv0r0Rph1";
const char* const kTutorialVideo = "https://www.youtube.com/watch?v=T3lv0rApiFm";

// A company the directory lists under one name only, so its lookup goes
// straight to its record and opens no choice window.
const char* const kSampleCompany = "Mercadona";

}  // namespace conf_module
