// A damaged local store: moved aside, and the calls it still reads carried
// into a new one.
#pragma once

#include <functional>

namespace crm_api {

// Moves the damaged store aside as telvoro.sqlite3.damaged-<UTC stamp>
// (with its -wal), carries the calls it still reads into a new store, and
// says both names in a RuntimeWarning. This process's connections to it are
// closed first; when it cannot be moved (on Windows, while another process
// holds it open) it stays in place: false, and a RuntimeWarning says so.
bool set_damaged_store_aside();

// Runs `work`; when it finds the store damaged, sets it aside and runs it
// once more on the new one (the store's error again when it stays in place).
void with_damage_repaired(const std::function<void()>& work);

}  // namespace crm_api
