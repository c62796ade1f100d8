// LeakSanitizer's suppressions for the plug-in's test programs.
//
// The tests of the user's locale load a locale made into a folder of their own
// (LOCPATH, CommaLocale.h). The C library's newlocale splits that path into a
// list it never frees; the block is the C library's own and named by its
// function alone (its name carries the C library's underscores or not, as the
// installed symbols give it), since the library has no frame pointers to
// unwind through.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }
