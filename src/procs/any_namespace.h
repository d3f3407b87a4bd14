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
 *
 *	The names are those that Tcl looks up from that namespace while it
 *	compiles the script and the procedure bodies that go there: a
 *	command resolver of the namespace hears each lookup. Words that are
 *	data, the scripts of other namespaces inside it and the bodies of
 *	procedures defined elsewhere are not code of that namespace and give
 *	no name.
 *
 *	The body of a procedure that a method body defines by a relative
 *	name, in its object's namespace, compiles the same way, its names
 *	given to mervane::bcproc (CompileProcBodies).
 */
#ifndef DREMLIN_PROCS_ANY_NAMESPACE_H
#define DREMLIN_PROCS_ANY_NAMESPACE_H

#include <tcl.h>

#include <set>
#include <string>

namespace dremlin {

/* The namespace such a script compiles for: made for the compilation and
 * removed after it (NamespaceFrame). */
extern const char kAnyNamespace[];

/*
 * The names looked up from that namespace while one such script compiles,
 * from construction to destruction (the innermost one of the thread while
 * they nest), that are not absolute and name a global command that
 * compiles inline at that time: those the loader checks.
 */
class AnyNamespaceNames {
public:
    explicit AnyNamespaceNames(Tcl_Interp *interp);
    AnyNamespaceNames(const AnyNamespaceNames &) = delete;
    AnyNamespaceNames &operator=(const AnyNamespaceNames &) = delete;
    ~AnyNamespaceNames();

    /* The names heard so far, as a Tcl list. */
    std::string List() const;

    /* Called with the namespace as the current one, before a script of
     * it compiles: its lookups are heard from then on. */
    static void Listen(Tcl_Interp *interp);

private:
    friend int HearLookup(Tcl_Interp *, const char *, Tcl_Namespace *, int, Tcl_Command *);

    Tcl_Interp *interp_;
    AnyNamespaceNames *outer_;
    std::set<std::string> names_;
};

} // namespace dremlin

#endif /* DREMLIN_PROCS_ANY_NAMESPACE_H */
