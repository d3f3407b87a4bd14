/*
 * any_namespace.h --
 *
 *	namespace eval with a namespace word that is no literal ("namespace
 *	eval $name {...}", as a procedure makes one namespace per connection
 *	or service). Its script is compiled for a namespace of its own that
 *	holds nothing, so that every name resolves as in a namespace that the
 *	file has not yet filled: its commands compile as they would for a
 *	literal name of a namespace that does not exist when the file
 *	compiles. What the code then takes for Tcl's own in the namespace it
 *	runs in is what it compiled inline by a name that is not absolute; the
 *	compiler gives those names to the loader as one word more, and the
 *	loader checks, before the script runs, that each of them resolves
 *	there to the global command, as it did for the compiler.
 */
#ifndef DREMLIN_PROCS_ANY_NAMESPACE_H
#define DREMLIN_PROCS_ANY_NAMESPACE_H

#include <tcl.h>

#include <string>

namespace dremlin {

/* The namespace such a script compiles for: made for the compilation and
 * removed after it (NamespaceFrame). */
extern const char kAnyNamespace[];

/*
 * The names, as a Tcl list in *names, of the commands of a script (at any
 * depth, procedure bodies included) that are not absolute and name a
 * global command that compiles inline now: those the loader checks. False
 * when the script nests deeper than it is read.
 */
bool NamesTakenForGlobal(Tcl_Interp *interp, const char *script, std::string *names);

} // namespace dremlin

#endif /* DREMLIN_PROCS_ANY_NAMESPACE_H */
