// What leak checking (sanitized builds) is told about GTK in our process:
// the font configuration and the accessibility bridge that GTK's libraries
// set up once keep their memory for the life of the process by design.
// Their allocations are recognised by the library or function that made
// them, which needs full stacks: glib is built without frame pointers, so
// the fast unwinder would stop inside it. Linked into the program and the
// shell's tests only, never into a library.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:atk_bridge_adaptor_init\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
