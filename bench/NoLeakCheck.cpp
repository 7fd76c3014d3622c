// Linked into every benchmark of a sanitizer build. A benchmark's figures are
// printed as it goes; a leak report at exit would end the process before buffered
// output reaches a pipe, losing them, and leaks are not what a benchmark measures.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
