// The store's choices and locks: the account picked for a number several
// accounts share (elecciones), and the named locks of the desk's processes
// (cerrojos).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// Their part of each schema step, a list of statements a step (store/schema.h
// assembles the steps).
const std::vector<std::vector<const char*>>& choices_and_locks_schema_parts();

// The account kept as the choice for a number (its key), or None.
py::object kept_choice(py::handle store, const std::string& key);
void keep_choice(py::handle store, const std::string& key, py::handle account);
// Whether there was one to forget.
bool forget_choice(py::handle store, const std::string& key);
// How many numbers have a choice kept.
long long choice_count(py::handle store);

// A lock of the store's by name, across the desk's processes: taken at
// construction (waiting while another live process holds it, at most
// `longest_wait` seconds, then TimeoutError), given up when the scope ends.
// A holder that died leaves it free.
class NamedStoreLock {
public:
    NamedStoreLock(const std::string& name, double longest_wait);
    ~NamedStoreLock();
    NamedStoreLock(const NamedStoreLock&) = delete;
    NamedStoreLock& operator=(const NamedStoreLock&) = delete;

private:
    std::string name_;
};

}  // namespace crm_api
