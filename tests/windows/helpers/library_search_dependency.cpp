// A DLL that library_search_module.dll needs, built twice under the one name: the copy meant to
// be found (beside the module) and a decoy (in the current folder or on PATH). It says which it is.

#ifndef VQ_SEARCH_DEPENDENCY_ORIGIN
#error "VQ_SEARCH_DEPENDENCY_ORIGIN names this copy"
#endif

extern "C" __declspec(dllexport) const char* vq_search_dependency_origin() {
    return VQ_SEARCH_DEPENDENCY_ORIGIN;
}
