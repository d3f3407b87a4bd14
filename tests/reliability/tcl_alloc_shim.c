/*
 * tcl_alloc_shim.c --
 *
 *	Preloaded into the sanitizer build's test processes. Tcl keeps freed
 *	blocks of its allocator in per-thread caches and hands them out
 *	again, so AddressSanitizer would never see a block of Tcl's memory
 *	freed, and a use after free of a Proc, a ByteCode or an aux data
 *	record would go unnoticed. Tcl's exported allocation functions are
 *	called through the dynamic linker, inside libtcl as well as from the
 *	packages' stubs tables, so defining them here sends every such block
 *	straight to the sanitizer's malloc and free. Tcl_Obj storage keeps
 *	its own cache; objects are checked through their reference counts.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void __lsan_disable(void) __attribute__((weak));

static int StartsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/*
 * The preload reaches every program that a test starts, with the
 * environment. It belongs in the processes that run the packages' code:
 * tclsh and the build's own programs. Shells and the programs that only
 * run another (env, timeout, ...) keep it, with leak checks off, since
 * they may start tclsh in turn. Any other program
 * (apt-get, cmake, cp, ...) runs itself again without it: its memory is
 * not the project's, and some hang under the sanitizer's runtime. glibc
 * passes argv to the constructors of shared libraries.
 */
__attribute__((constructor)) static void KeepToProjectProcesses(int argc,
	char **argv, char **envp)
{
    static const char *const kLaunchers[] = {"sh", "bash", "dash", "env",
	"timeout", "nice", "nohup", "setsid", "stdbuf", "xargs", NULL};
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    (void) argc;
    (void) envp;
    if (n <= 0) {
	return;
    }
    exe[n] = '\0';
    const char *base = strrchr(exe, '/');
    base = base != NULL ? base + 1 : exe;
    const char *build = getenv("DREMLIN_BUILD_DIR");
    if (StartsWith(base, "tclsh") || (build != NULL && StartsWith(exe, build))) {
	return;
    }
    for (int i = 0; kLaunchers[i] != NULL; i++) {
	if (strcmp(base, kLaunchers[i]) == 0) {
	    if (__lsan_disable != NULL) {
		__lsan_disable();
	    }
	    return;
	}
    }
    const char *preload = getenv("LD_PRELOAD");
    if (preload == NULL || argv == NULL) {
	return;
    }
    char *saved = strdup(preload);
    unsetenv("LD_PRELOAD");
    execv(exe, argv);
    setenv("LD_PRELOAD", saved, 1);	/* exec failed: go on as we are */
    free(saved);
    if (__lsan_disable != NULL) {
	__lsan_disable();
    }
}

static void *Checked(void *ptr, unsigned int size)
{
    if (ptr == NULL && size != 0) {
	fprintf(stderr, "unable to alloc %u bytes\n", size);
	abort();
    }
    return ptr;
}

char *Tcl_Alloc(unsigned int size) { return Checked(malloc(size), size); }
char *Tcl_AttemptAlloc(unsigned int size) { return malloc(size); }
void Tcl_Free(char *ptr) { free(ptr); }

char *Tcl_Realloc(char *ptr, unsigned int size)
{
    return Checked(realloc(ptr, size), size);
}

char *Tcl_AttemptRealloc(char *ptr, unsigned int size)
{
    return realloc(ptr, size);
}

char *TclpAlloc(unsigned int size) { return Checked(malloc(size), size); }
void TclpFree(char *ptr) { free(ptr); }

char *TclpRealloc(char *ptr, unsigned int size)
{
    return Checked(realloc(ptr, size), size);
}
