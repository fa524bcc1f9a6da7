// libxlsxwriter 1.1.4 never frees its copy of a list validation's range formula (a few bytes for each
// drop-down fed from the "Picklists" sheet). The leak is inside the library, so the leak checker of
// sanitizer builds is told to pass over that library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libxlsxwriter.so\n";
}
