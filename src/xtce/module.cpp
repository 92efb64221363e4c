// PyInit for bitrove_xtce._native: the compiled-layout engine and the float formats that
// bitrove itself refuses. The Python package bitrove_xtce re-exports what it needs.
#include "xtce/parts.hpp"

namespace {

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "bitrove_xtce._native",
    "Native part of bitrove_xtce: compiled packet layouts and the non-IEEE float formats.", -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) {
    PyObject* module = PyModule_Create(&native_module);
    if (module == nullptr) return nullptr;
    if (bitrove::xtce::add_float_functions(module) < 0 || bitrove::xtce::add_layout_type(module) < 0 ||
        bitrove::xtce::add_stream_functions(module) < 0 ||
        bitrove::xtce::add_calibration_types(module) < 0 ||
        bitrove::xtce::add_checksum_functions(module) < 0 ||
        bitrove::xtce::add_table_text_functions(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
