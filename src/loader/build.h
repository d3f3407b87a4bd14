/*
 * build.h --
 *
 *	Turns what the reader reads into the interpreter's own structures:
 *	precompiled ByteCode objects, procbody objects with their Proc and
 *	compiled locals, literal objects and aux data items. Each ByteCode is
 *	handed to the instruction verifier before anything can run it.
 */
#ifndef MERVANE_BUILD_H
#define MERVANE_BUILD_H

#include "loader/loader.h"
#include "loader/reader.h"
#include "common/holders.h"
#include "common/tcl_internal.h"

#include <new>
#include <stdexcept>

namespace mervane {

/* The signature's Tcl version must be the running interpreter's
 * "major.minor"; TCL_ERROR with a MERVANE VERSION error otherwise. */
int CheckTclVersion(Tcl_Interp *interp, const Signature &signature);

/*
 * The same as LoadImageText (loader.h) for the text held by textObj,
 * which mervane::bceval receives: every image inside the top level is
 * read and checked but deferred (pending_image.h) with its decoded items,
 * and keeps a reference to textObj until it is built or freed only while
 * keepLoadedTexts is set.
 */
int LoadImageObj(Tcl_Interp *interp, Tcl_Obj *textObj, Tcl_Obj **objPtrPtr);

/*
 * Builds a deferred image, verified (a procedure body for procPtr's
 * locals); out receives its bytecode object. TCL_ERROR leaves the MERVANE
 * error that loading the image at once would have left. The image is
 * built from the items decoded when the file loaded
 * (BuildPendingImageFromItems), or by buildPendingInstead while that is
 * set.
 */
struct PendingImage;
int BuildPendingImage(Tcl_Interp *interp, const PendingImage &pending, Proc *procPtr,
	dremlin::ObjRef &out);

/* The two ways of building it: replaying its decoded items, and reading
 * its text again (what the items stand for; for tests that compare the
 * two, verify/rules_only/both_ways.h). */
int BuildPendingImageFromItems(Tcl_Interp *interp, const PendingImage &pending,
	Proc *procPtr, dremlin::ObjRef &out);
int BuildPendingImageFromText(Tcl_Interp *interp, const PendingImage &pending,
	Proc *procPtr, dremlin::ObjRef &out);
using PendingBuild = int (*)(Tcl_Interp *interp, const PendingImage &pending,
	Proc *procPtr, dremlin::ObjRef &out);
extern PendingBuild buildPendingInstead;

/* Whether the texts loaded from now on are kept while their images wait
 * (false: only their items are), which reading an image again needs. */
extern bool keepLoadedTexts;

/* What LoadImageText (loader.h) builds, from the records of an image,
 * handed to the builder as the reader would hand their items. */
int BuildScriptObj(Tcl_Interp *interp, const ImageRecord &image,
	Tcl_Obj **objPtrPtr);

/*
 * A new procbody object with a Proc of its own that shares the body's
 * ByteCode and copies the compiled locals. A Proc that already backs a
 * command cannot back a second one: Tcl keeps only the last command in
 * the Proc and would run the first with a dangling one once the second
 * is gone.
 */
Tcl_Obj *CopyProcBodyObj(Proc *procPtr);

/*
 * WithoutExceptions --
 *
 *	Runs one of the loader's steps (a callable returning a Tcl code) so
 *	that no C++ exception reaches Tcl, whose C frames cannot pass one
 *	on: memory exhausted inside a container (std::bad_alloc,
 *	std::length_error) becomes TCL_ERROR with the -errorcode MERVANE
 *	MEMORY; anything else, MERVANE INTERNAL. What the step built is
 *	freed by its holders as the exception unwinds.
 */
void SetExceptionError(Tcl_Interp *interp, bool outOfMemory) noexcept;

template <typename Step>
int WithoutExceptions(Tcl_Interp *interp, Step &&step) noexcept
{
    try {
	return step();
    } catch (const std::bad_alloc &) {
	SetExceptionError(interp, true);
    } catch (const std::length_error &) {
	SetExceptionError(interp, true);
    } catch (...) {
	SetExceptionError(interp, false);
    }
    return TCL_ERROR;
}

/* A loader error "bytecode image, line N: message" with the -errorcode
 * {MERVANE kind N}. */
void SetLoaderError(Tcl_Interp *interp, const char *kind, int line,
	const std::string &message);

} // namespace mervane

#endif /* MERVANE_BUILD_H */
