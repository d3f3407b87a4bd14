/*
 * tcl_internal.h --
 *
 *	The one place that includes Tcl's internal headers. They are C headers
 *	written without C++ in mind, so they are wrapped in extern "C" and a
 *	few of their warnings are silenced here rather than in every file.
 */
#ifndef DREMLIN_TCL_INTERNAL_H
#define DREMLIN_TCL_INTERNAL_H

#include <tcl.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
extern "C" {
#include <tclInt.h>
#include <tclCompile.h>
}
#pragma GCC diagnostic pop

#endif /* DREMLIN_TCL_INTERNAL_H */
