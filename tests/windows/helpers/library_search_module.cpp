// A module that, like the web control end with its HTTP library, needs a DLL of its own: loading
// it shows which copy of vq_search_dependency.dll the loader found.

extern "C" __declspec(dllimport) const char* vq_search_dependency_origin();

extern "C" __declspec(dllexport) const char* vq_module_dependency_origin() {
    return vq_search_dependency_origin();
}
