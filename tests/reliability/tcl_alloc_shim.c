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
