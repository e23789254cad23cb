/* Preloaded into a program, makes libheif look absent: its opening fails
   as on a system without the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
    static void* (*real)(const char*, int);
    if (!real) real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    if (file && strstr(file, "libheif")) return NULL;
    return real(file, mode);
}
