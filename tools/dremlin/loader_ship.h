/*
 * loader_ship.h --
 *
 *	Shipping the loader inside the application's tree: with
 *	--with-loader the loader package is copied to DIR/lib/mervane1.4, and
 *	every compiled file puts DIR/lib, found from its own place, at the
 *	front of auto_path before it requires the loader.
 */
#ifndef DREMLIN_TOOL_LOADER_SHIP_H
#define DREMLIN_TOOL_LOADER_SHIP_H

#include "options.h"

#include <string>

namespace dremlin::tool {

/* The loader package's directory below -o DIR: "lib/mervane1.4". */
std::string LoaderPackagePath();

/*
 * The directory of the loader package to ship: --loader-dir, or the one
 * beside this program (its build tree or its installation). Empty, with
 * the reason in error, when there is none.
 */
std::string FindLoaderPackage(const Options &options, std::string &error);

/* The preamble line of a compiled file depth directories below -o DIR
 * that adds DIR/lib to auto_path, once, where it can. */
std::string LoaderPathLine(int depth);

/*
 * The preamble line of a compiled package index that requires the loader
 * once, before the compiled file's own request, and not again from the
 * package search that request starts (see loader_ship.cpp).
 */
std::string IndexLoaderGuardLine();

/*
 * The message dremlin's outputs raise when the loader cannot be loaded:
 * the compiler's built-in message followed by the reason that the
 * package request gave (which names the package and what failed).
 */
std::string ToolLoaderError();

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_LOADER_SHIP_H */
